// The per-position output files written at the end of a pileup run: the
// coverage file (.sgr), the pileup file (.zrp, with SNP calls in SNP mode)
// and the VCF file (.vcf).  Every writer walks the records of the
// chromosome table in steps of gGEN_SIZE.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <vector>

#include "reference/Genome.h"
#include "settings/FixedDecimal.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"
#include "settings/ThreadParts.h"

namespace {

// Serves both as the stdio buffer of an output file and as the block of a LineBlock that writes to
// a file, so each takes 1 MiB.
constexpr size_t kOutputBuffer = size_t{1} << 20;

// One output file written through a large buffer; close() reports a failed
// write or close.
class OutputFile {
public:
    // An open failure leaves file_ null instead of throwing, so callers test the object before
    // they use get() or close(). The buffer has to be handed over here, because setvbuf is only
    // allowed before the first other operation on the stream.
    OutputFile(std::string name, bool append) : name_(std::move(name)) {
        file_ = std::fopen(name_.c_str(), append ? "a" : "w");
        if (file_) {
            buffer_ = std::make_unique<char[]>(kOutputBuffer);
            std::setvbuf(file_, buffer_.get(), _IOFBF, kOutputBuffer);
        }
    }
    // Covers the paths that leave without close(), such as an exception. The stream is closed in
    // the destructor body, while buffer_ still exists, because fclose flushes out of that buffer.
    ~OutputFile() {
        if (file_) std::fclose(file_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    explicit operator bool() const { return file_ != nullptr; }
    // Ownership stays with this object: the pointer must not be closed by the caller, and it is
    // null after close().
    FILE* get() const { return file_; }
    const std::string& name() const { return name_; }

    // Needs an open file. The error flag is read first because the stream no longer exists after
    // fclose. The flag is sticky, so a failed fwrite anywhere earlier is still noticed here and
    // the writers need not check each call.
    bool close() {
        const bool failed = std::ferror(file_) != 0;
        // Kept because fclose may change errno before the message is built.
        const int saved = errno;
        // Buffered bytes may reach the system only now, so a full disk can show up here for the
        // first time.
        const bool closed = std::fclose(file_) == 0;
        // Keeps the destructor from closing the same stream a second time.
        file_ = nullptr;
        if (failed || !closed) {
            std::fprintf(stderr, "Could not write %s: %s\n", name_.c_str(), std::strerror(failed ? saved : errno));
            return false;
        }
        return true;
    }

private:
    std::string name_;
    FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;
};

// Output lines built with printf's number formats but without printf,
// gathered in a large block that goes out in one piece (to the file, or
// appended to a text) when it is nearly full, and at flush() (before
// anything else writes to the file).
class LineBlock {
public:
    // Exactly one of file_ and text_ is set, by the constructor used, and put_out chooses its
    // target by that. The block starts uninitialised, which is fine because only the first used_
    // bytes are ever read.
    explicit LineBlock(FILE* file)
        : file_(file), capacity_(kOutputBuffer), block_(std::make_unique_for_overwrite<char[]>(capacity_)) {}
    // Keeps a pointer to the text, which must outlive this object.
    explicit LineBlock(std::string& text)
        : text_(&text), capacity_(kTextBlock), block_(std::make_unique_for_overwrite<char[]>(capacity_)) {}
    LineBlock(const LineBlock&) = delete;
    LineBlock& operator=(const LineBlock&) = delete;

    // "%s\t%ld" starting a line.
    void start(const std::string& name, long position) {
        // The name may have any length, so add() does its own room check. The number then needs a
        // second one, since the name may have filled the block.
        add(name.data(), name.size());
        room(kNumberMax);
        block_[used_++] = '\t';
        // to_chars returns the end of the digits, and the distance from the block's start becomes
        // the new fill level. It cannot run out of space after the room() call above.
        used_ = size_t(std::to_chars(block_.get() + used_, block_.get() + capacity_, position).ptr - block_.get());
    }
    // "\t%.<digits>f".
    void add_fixed(double value, int digits) {
        // The extra byte is for the tab.
        room(kFixedTextMax + 1);
        block_[used_++] = '\t';
        used_ = size_t(put_fixed(block_.get() + used_, value, digits) - block_.get());
    }
    void end_line() {
        room(1);
        block_[used_++] = '\n';
    }
    // Must be called before the object goes away, as there is no destructor that would write the
    // rest. For a file the bytes only move into the stdio buffer, not necessarily to the disk.
    void flush() {
        put_out(block_.get(), used_);
        used_ = 0;
    }

private:
    // Enough for the tab and a 64-bit number, which takes at most 20 characters with its sign.
    static constexpr size_t kNumberMax = 24;
    static constexpr size_t kTextBlock = size_t{1} << 16;

    // Requests must not exceed the capacity, except from add(), which handles that case itself:
    // flushing empties the block but does not enlarge it.
    void room(size_t bytes) {
        if (used_ + bytes > capacity_) flush();
    }
    void add(const char* text, size_t bytes) {
        room(bytes);
        // A text larger than the whole block bypasses it. The room() call has already flushed what
        // came before, so the order of the output is kept.
        if (bytes > capacity_) {
            put_out(text, bytes);
            return;
        }
        std::memcpy(block_.get() + used_, text, bytes);
        used_ += bytes;
    }
    void put_out(const char* bytes, size_t count) {
        if (count == 0) return;
        if (file_)
            std::fwrite(bytes, 1, count, file_);
        else
            text_->append(bytes, count);
    }

    FILE* file_ = nullptr;
    std::string* text_ = nullptr;
    size_t capacity_;
    std::unique_ptr<char[]> block_;
    size_t used_ = 0;
};

// The system error after the writer's own text, as perror writes it.
void report_open_failure(const char* what) { std::perror(what); }

// A bin size of 0 counts as 1, otherwise the walks would never advance and the bin count would
// divide by zero.
uint64_t bin_width() { return gGEN_SIZE ? gGEN_SIZE : 1; }

// The reference letter the conversion flags select for the pileup file,
// 0 for none at all and 1 for every position.
char converted_letter() {
    // The order of the tests matters: a bisulfite flag combined with an A-to-G flag yields 0, so
    // the pileup gets no lines at all, while an A-to-G flag alone selects its own letter.
    const bool atog = gATOG || gATOG2;
    if (gBISULFITE) return atog ? 0 : 'c';
    if (gBISULFITE2) return atog ? 0 : 'g';
    if (gATOG) return 'a';
    if (gATOG2) return 't';
    return 1;
}

}   // namespace

// Calls visit(r, p) for each bin start in the window, in ascending order. The last entry of NAMES
// only marks the end of the genome, hence r + 1 < NAMES.size(). begin(r) runs for each record,
// even one without any visited bin.
template <typename Begin, typename Visit, typename WindowEnd>
void Genome::walk_positions(Begin&& begin, Visit&& visit, WindowEnd&& window_end) const {
    const uint64_t step = bin_width();
    // p is not reset per record: the bins form one grid over the whole genome. With a step of 8
    // and a record starting at 20, the first bin visited in it is 24, which is position 5 of the
    // record.
    uint64_t p = 0;
    for (size_t r = 0; r + 1 < NAMES.size(); ++r) {
        begin(r);
        const uint64_t next = NAMES[r + 1].second;
        // Rounds up to the first grid point at or after my_start, staying on multiples of the
        // step: with my_start 10 and step 4, p goes from 0 to 12. A p beyond this record just
        // leaves the loop below empty.
        if (!read_all && p < my_start) p += (my_start - p + step - 1) / step * step;
        for (; p < next; p += step) {
            // my_end itself still belongs to the window. As p stays where it is after the break,
            // each later record that reaches beyond p gets here at once and reports window_end
            // too.
            if (!read_all && p > my_end) {
                window_end(r);
                break;
            }
            visit(r, p);
        }
    }
}

bool Genome::PrintFinal(const char* base) { return PrintFinal(base, false); }

bool Genome::AppendFinal(const char* base) { return PrintFinal(base, true); }

// The flags can be set together, so the order decides: VCF wins over SNP, SNP over the conversion
// modes, and coverage is what remains.
Genome::FinalFile Genome::final_file() {
    if (gPRINT_VCF) return FinalFile::Vcf;
    if (gSNP) return FinalFile::SnpPileup;
    if (gBISULFITE || gBISULFITE2 || gATOG || gATOG2) return FinalFile::ConversionPileup;
    return FinalFile::Coverage;
}

// The writers append their suffixes themselves rather than calling this, so a changed suffix must
// be changed in both places. A null base gives the bare suffix.
std::string Genome::FinalFileName(const char* base) {
    const std::string name = base ? base : "";
    switch (final_file()) {
        case FinalFile::Vcf: return name + ".vcf";
        case FinalFile::SnpPileup:
        case FinalFile::ConversionPileup: return name + ".zrp";
        case FinalFile::Coverage: break;
    }
    return name + ".sgr";
}

bool Genome::PrintFinal(const char* base, bool append) {
    switch (final_file()) {
        case FinalFile::Vcf: return PrintFinalVCF(base, append);
        case FinalFile::SnpPileup: return PrintFinalSNP(base, append);
        case FinalFile::ConversionPileup: return PrintFinalBisulfite(base, append);
        case FinalFile::Coverage: break;
    }
    return PrintFinalSGR(base, append);
}

namespace {

// Bins whose .sgr lines one thread formats at a time.
constexpr uint64_t kSgrChunkBins = uint64_t{1} << 14;

// The .sgr line of position p of record r: "%s\t%ld\t%.5f\n", for a
// coverage above 0.001 only.
void add_sgr_line(const Genome& genome, size_t r, uint64_t p, LineBlock& lines) {
    const float cover = genome.GetScore(p);
    // Written as a negated comparison so that a NaN coverage is dropped as well.
    if (!(static_cast<double>(cover) > 0.001)) return;
    // Positions in the output are relative to the record and start at 1.
    lines.start(genome.NAMES[r].first, static_cast<long>(p - genome.NAMES[r].second + 1));
    lines.add_fixed(cover, 5);
    lines.end_line();
}

// The .sgr lines of bins [first, end) of a whole stored genome, in the
// order of the serial walk: every bin start p, with the record whose
// positions hold it.
void add_sgr_lines(const Genome& genome, uint64_t first, uint64_t end, std::string& text) {
    const auto& names = genome.NAMES;
    const uint64_t step = bin_width();
    LineBlock lines(text);
    // Chunks are given in bins and p is a genome position, so the grid is the same as the one
    // walk_positions follows from 0.
    uint64_t p = first * step;
    // The first record whose successor starts after p.
    size_t r = size_t(std::upper_bound(names.begin() + 1, names.end(), p,
                                       [](uint64_t at, const ChromosomeEntry& e) { return at < e.second; }) -
                      names.begin()) - 1;
    // A record may be shorter than a bin, so moving to the next p can pass several records at
    // once. For that reason the step to the next record is a loop.
    for (uint64_t bin = first; bin < end; ++bin, p += step) {
        while (r + 1 < names.size() && p >= names[r + 1].second) ++r;
        // r has reached the end marker, so no record holds p.
        if (r + 1 >= names.size()) break;
        add_sgr_line(genome, r, p, lines);
    }
    // The block would otherwise be dropped with its last lines still in it.
    lines.flush();
}

// The .sgr lines of a whole stored genome, formatted in chunks by up to
// gNUM_THREADS threads at a time and written in order.
void write_sgr_lines_in_chunks(const Genome& genome, FILE* file) {
    const auto& names = genome.NAMES;
    // Without at least one record and the end marker there is nothing to write.
    if (names.size() < 2) return;
    const uint64_t step = bin_width();
    // Rounded up so that a partial last bin counts: an end of 100 with step 8 gives 13 bins, the
    // last starting at 96.
    const uint64_t bins = (names.back().second + step - 1) / step;
    const size_t team = size_t(std::max<int32_t>(1, gNUM_THREADS));
    std::vector<std::string> texts(team);
    std::vector<std::exception_ptr> failures(team);
    // Each round gives every part one chunk. With a team of 3 the first round covers bins 0 to
    // 49151, and part 1 formats 16384 to 32767. The texts are reused, so memory is bounded by the
    // team size and not by the genome.
    for (uint64_t round = 0; round < bins; round += team * kSgrChunkBins) {
        const auto format = [&](size_t t) {
            // Clipped to the bin count, so in the last round parts beyond the end get an empty
            // range and an empty text.
            const uint64_t first = std::min(bins, round + t * kSgrChunkBins);
            texts[t].clear();
            try {
                add_sgr_lines(genome, first, std::min(bins, first + kSgrChunkBins), texts[t]);
            } catch (...) {
                // Kept per part and rethrown by the calling thread after run_parts returns.
                failures[t] = std::current_exception();
            }
        };
        run_parts(team, format);
        // Writing in order of t, after the whole team is done, gives the same line order as a
        // serial walk. Chunks before a failed one are still written.
        for (size_t t = 0; t < team; ++t) {
            if (failures[t]) std::rethrow_exception(failures[t]);
            std::fwrite(texts[t].data(), 1, texts[t].size(), file);
        }
    }
}

}  // namespace

bool Genome::PrintFinalSGR(const char* base, bool append) {
    OutputFile out(std::string(base ? base : "") + ".sgr", append);
    if (!out) {
        report_open_failure("Could not open .sgr file");
        return false;
    }
    // The chunked form ignores my_start and my_end, so it may only be used when the whole genome
    // is stored. A window goes through the serial walk.
    if (read_all) {
        write_sgr_lines_in_chunks(*this, out.get());
    } else {
        LineBlock lines(out.get());
        walk_positions([](size_t) {}, [&](size_t r, uint64_t p) { add_sgr_line(*this, r, p, lines); },
                       [](size_t) {});
        lines.flush();
    }
    if (!out.close()) return false;
    std::printf("Finished printing to %s\n", out.name().c_str());
    return true;
}

bool Genome::PrintFinalSNP(const char* base, bool append) {
    OutputFile out(std::string(base ? base : "") + ".zrp", append);
    std::fprintf(stderr, "SNP File is: %s\n", out.name().c_str());
    if (!out) {
        report_open_failure("Could not open .zrp file");
        return false;
    }
    if (gVERBOSE > 1) std::fprintf(stderr, "NAMES: %ld\n", static_cast<long>(NAMES.size()));
    FILE* f = out.get();
    LineBlock lines(f);
    walk_positions(
        [&](size_t r) {
            if (gVERBOSE > 1)
                std::fprintf(stderr, "\t[%d]: %s  %lu\n", static_cast<int>(r + 1), NAMES[r + 1].first.c_str(),
                             NAMES[r + 1].second);
        },
        [&](size_t r, uint64_t p) {
            const float cover = GetScore(p);
            if (!(static_cast<double>(cover) > 0.001)) return;
            float values[5];
            read_base_values(p, values);
            // "%s\t%ld\t%.5f", then "\t%.5f" for each value
            lines.start(NAMES[r].first, static_cast<long>(p - NAMES[r].second + 1));
            lines.add_fixed(cover, 5);
            for (float v : values) lines.add_fixed(v, 5);
            // Without this the call text would land ahead of its own line's start. Since it
            // happens for every line, nothing is left to flush after the walk.
            lines.flush();   // the call text is written to the file directly
            PrintSNPCall(p, f);
            std::fputc('\n', f);
        },
        [](size_t) {});
    return out.close();
}

bool Genome::PrintFinalBisulfite(const char* base, bool append) {
    OutputFile out(std::string(base ? base : "") + ".zrp", append);
    if (gBISULFITE || gBISULFITE2) std::printf("Bisulfite File is: %s\n", out.name().c_str());
    if (gATOG || gATOG2) std::printf("RNA edit File is: %s\n", out.name().c_str());
    if (!out) {
        report_open_failure("Could not open .zrp file");
        return false;
    }
    if (gVERBOSE > 1)
        std::fprintf(stderr, "Size of NAMES: %ld, size of gGEN_SIZE:%d\n", static_cast<long>(NAMES.size()),
                     static_cast<int>(gGEN_SIZE));
    // Fixed for the run, so the flags are evaluated once instead of at each position.
    const char wanted = converted_letter();
    LineBlock lines(out.get());
    walk_positions(
        [&](size_t r) {
            if (gVERBOSE > 1)
                std::fprintf(stderr, "\t[%d/%lu]: %s\n", static_cast<int>(r), NAMES.size(), NAMES[r].first.c_str());
        },
        [&](size_t r, uint64_t p) {
            if (wanted == 0) return;
            if (wanted != 1 && GetChar(p) != wanted) return;
            const float cover = GetScore(p);
            // Any positive coverage counts here and is printed with six decimals, unlike the 0.001
            // threshold and five decimals of the SNP pileup.
            if (!(cover > 0)) return;
            float values[5];
            read_base_values(p, values);
            // "%s\t%ld\t%f", then "\t%.5f" for each value
            lines.start(NAMES[r].first, static_cast<long>(p - NAMES[r].second + 1));
            lines.add_fixed(cover, 6);
            for (float v : values) lines.add_fixed(v, 5);
            lines.end_line();
        },
        [](size_t) {});
    lines.flush();
    return out.close();
}

namespace {

// Declarations of the contigs and INFO keys the records use, without which
// VCF readers refuse the file.
void write_vcf_declarations(FILE* f, const std::vector<ChromosomeEntry>& names) {
    // The last entry is only the end marker and gets no contig line. A record's length is the
    // distance to the next record's start.
    for (size_t r = 0; r + 1 < names.size(); ++r)
        std::fprintf(f, "##contig=<ID=%s,length=%lu>\n", names[r].first.c_str(),
                     static_cast<unsigned long>(names[r + 1].second - names[r].second));
    std::fputs("##INFO=<ID=Monoploid,Number=0,Type=Flag,Description=\"One base called\">\n"
               "##INFO=<ID=Diploid,Number=0,Type=Flag,Description=\"Two bases called\">\n"
               "##INFO=<ID=pval,Number=1,Type=Float,Description=\"P-value of the SNP test\">\n"
               "##INFO=<ID=coverage,Number=1,Type=Float,Description=\"Coverage at the position\">\n"
               "##INFO=<ID=ratio,Number=1,Type=Float,Description=\"Evidence of the second base over the best\">\n",
               f);
}

// The ALT field of a call: those of its bases (second -1 for none) that
// differ from the reference, comma-separated.
std::string alt_alleles(int reference, int best, int second) {
    std::string alt;
    for (int base : {best, second}) {
        if (base < 0 || base == reference) continue;
        if (!alt.empty()) alt += ',';
        alt += gINT2BASE[base];
    }
    return alt;
}

}  // namespace

bool Genome::PrintFinalVCF(const char* base, bool append) {
    OutputFile out(std::string(base ? base : "") + ".vcf", append);
    std::fprintf(stderr, "VCF file is %s\n", out.name().c_str());
    // Only a new file gets the header. An appending call adds records alone, since a second header
    // in the middle would break the format.
    if (!append) {
        std::fprintf(stderr, "Just opened vcf file %s.  Successful?%c\n", out.name().c_str(), out ? 'Y' : 'N');
        if (out) {
            const std::time_t now = std::time(nullptr);
            char date[64] = "";
            ctime_r(&now, date);
            // The text from ctime_r already ends in a newline, so the format has none after the
            // date.
            std::fprintf(out.get(), "##fileformat=VCFv4.0\n##fileDate=%s##source=TALVOR v3.1.0 BETA\n", date);
            write_vcf_declarations(out.get(), NAMES);
            std::fputs("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n", out.get());
            std::fprintf(stderr, "Finished writing header to VCF file\n");
        }
    }
    if (!out) {
        report_open_failure("Could not open .vcf file!");
        return false;
    }
    FILE* f = out.get();
    uint64_t snp = 0;
    walk_positions(
        [&](size_t r) {
            std::fprintf(stderr, "Printing out for name %s (my_start=%lu,my_end=%lu,read_all=%c)\n",
                         NAMES[r].first.c_str(), my_start, my_end, read_all ? 'y' : 'n');
        },
        [&](size_t r, uint64_t p) {
            const float cover = GetScore(p);
            if (!(cover > 0)) return;
            const char ref = GetChar(p);
            float values[5];
            read_base_values(p, values);
            int best = 0, second = -1;
            bool diploid = false;
            const double pval = is_snp(values, best, second, diploid);
            // Positions whose p-value is not below the limit are left out, and so is a NaN.
            if (!(pval < static_cast<double>(gSNP_PVAL))) return;
            // Brings the reference letter into the same numbering as best and second, so that they
            // can be compared.
            const int reference = gen_code(ref);
            const char* name = NAMES[r].first.c_str();
            const uint64_t at = p - NAMES[r].second + 1;
            // A two-base call is written even if one of its bases equals the reference;
            // alt_alleles leaves that one out of the ALT field.
            if (diploid) {
                std::fprintf(f, "%s\t%lu\tsnp%lu\t%c\t%s\t.\t.\tDiploid;pval=%.5f;coverage=%.5f;ratio=%.2f\n", name,
                             at, snp, ref, alt_alleles(reference, best, second).c_str(), pval, cover,
                             values[second] / values[best]);
            } else if (best != reference) {
                std::fprintf(f, "%s\t%lu\tsnp%lu\t%c\t%s\t.\t.\tMonoploid;pval=%.5f;coverage=%.5f\n", name, at, snp,
                             ref, alt_alleles(reference, best, -1).c_str(), pval, cover);
            } else {
                // A single called base that equals the reference is no variant. Returning here
                // also skips the counter, so the snp numbers have no gaps.
                return;
            }
            ++snp;
        },
        [](size_t) { std::fprintf(stderr, "\t...skipping\n"); });
    return out.close();
}
