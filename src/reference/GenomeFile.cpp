// The packed genome file (see GenomeFile.h).  Writing checks every write;
// reading trusts nothing: every read is checked, every size is checked
// against what remains of the file before anything is allocated, and the
// index and table must agree with each other and with the stored bases.
#include "reference/GenomeFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "reference/CompactIndex.h"
#include "reference/Genome.h"
#include "reference/Vastrel.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"
#include "settings/ThreadParts.h"

static_assert(std::endian::native == std::endian::little, "the packed genome file is little-endian");

namespace {

constexpr size_t kHeaderLineLimit = 4096;
constexpr size_t kRecordBytes = 12;   // u64 key, u32 count

// Reads one line through its line feed (not kept).  False at the end of the
// file before a line feed, or for a line longer than limit.
bool read_text_line(std::FILE* file, std::string& line, size_t limit) {
    line.clear();
    int ch;
    while ((ch = std::getc(file)) != EOF) {
        if (ch == '\n') return true;
        if (line.size() >= limit) return false;
        line.push_back(static_cast<char>(ch));
    }
    return false;
}

// Whether text is blank apart from an optional decimal integer first.
bool optional_integer(const std::string& text, int& value) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (end != s) {
        if (errno != 0) return false;
        value = static_cast<int>(v);
        s = end;
    }
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r') return false;
    return true;
}

[[noreturn]] void fail_damaged(const std::string& path, const std::string& what) {
    throw Exception("Damaged genome file " + path + ": " + what);
}

// The stored bases begin at the window's start: with the whole genome stored
// that is its first base, and a window cannot end before it begins.
void check_window(const GenomeFileHeader& header, const std::string& path) {
    const std::string window = std::to_string(header.start) + " " + std::to_string(header.end);
    if (header.read_all && header.start != 0)
        fail_damaged(path, "the start,end line " + window + " does not begin at 0 for the whole genome");
    if (!header.read_all && header.start > header.end)
        fail_damaged(path, "the start,end line " + window + " begins after its end");
}

// Reads a section from the file, keeping count of what remains of it.
class SectionReader {
public:
    SectionReader(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {
        const off_t here = ftello(file_);
        if (here < 0 || fseeko(file_, 0, SEEK_END) != 0) fail("it cannot be read as a regular file");
        const off_t end = ftello(file_);
        if (end < here || fseeko(file_, here, SEEK_SET) != 0) fail("it cannot be read as a regular file");
        end_ = static_cast<uint64_t>(end);
        remaining_ = static_cast<uint64_t>(end - here);
    }

    uint64_t remaining() const { return remaining_; }

    // Reads n bytes `ahead` bytes past where the next read starts, leaving
    // the position alone; several threads may do so at once.  False when
    // the file gives fewer.
    bool bytes_ahead(void* into, uint64_t ahead, uint64_t n) const {
        if (ahead > remaining_ || n > remaining_ - ahead) return false;
        auto* to = static_cast<char*>(into);
        off_t at = static_cast<off_t>(end_ - remaining_ + ahead);
        while (n > 0) {
            const ssize_t got = pread(fileno(file_), to, n, at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            to += got;
            at += got;
            n -= static_cast<uint64_t>(got);
        }
        return true;
    }

    // Moves past n bytes that bytes_ahead() has read.
    void skip(uint64_t n) {
        if (fseeko(file_, static_cast<off_t>(end_ - remaining_ + n), SEEK_SET) != 0)
            fail("it cannot be read as a regular file");
        remaining_ -= n;
    }

    void bytes(void* into, uint64_t n, const std::string& what) {
        if (n > remaining_ || std::fread(into, 1, n, file_) != n) fail("it is cut short in " + what);
        remaining_ -= n;
    }

    template <typename T>
    T value(const std::string& what) {
        T v;
        bytes(&v, sizeof v, what);
        return v;
    }

    // Puts back the last n bytes read.
    void unread(uint64_t n) {
        if (fseeko(file_, -static_cast<off_t>(n), SEEK_CUR) != 0) fail("it cannot be read as a regular file");
        remaining_ += n;
    }

    // One text line through its line feed; a last line may end the file.
    bool line(std::string& text) {
        text.clear();
        int ch;
        while (remaining_ > 0 && (ch = std::getc(file_)) != EOF) {
            --remaining_;
            if (ch == '\n') return true;
            text.push_back(static_cast<char>(ch));
        }
        return !text.empty();
    }

    [[noreturn]] void fail(const std::string& what) const { fail_damaged(path_, what); }

private:
    std::FILE* file_;
    std::string path_;
    uint64_t end_ = 0;
    uint64_t remaining_ = 0;
};

// Writes a section; every failed write throws, naming the file.
class SectionWriter {
public:
    SectionWriter(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}

    void bytes(const void* from, uint64_t n) {
        if (n != 0 && std::fwrite(from, 1, n, file_) != n) fail();
    }
    template <typename T>
    void value(T v) {
        bytes(&v, sizeof v);
    }
    void text(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        const int written = std::vfprintf(file_, format, args);
        va_end(args);
        if (written < 0) fail();
    }
    void text(const std::string& s) { bytes(s.data(), s.size()); }

    [[noreturn]] void fail() const {
        throw Exception("Could not write Genome save file " + path_ + ": " + std::strerror(errno));
    }

private:
    std::FILE* file_;
    std::string path_;
};

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::FILE* open_regular(const char* path, const char* mode) {
    std::FILE* file = std::fopen(path, mode);
    struct stat info;
    if (file && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

}   // namespace

const char* read_genome_file_header(std::FILE* file, GenomeFileHeader& header) {
    static const char* const kFirstLine = "ERROR:  Improper formatting for saved genome on first line";
    std::string line;
    static const std::string kVersion = "Version 1.";
    if (!read_text_line(file, line, kHeaderLineLimit) || line.compare(0, kVersion.size(), kVersion) != 0 ||
        !optional_integer(line.substr(kVersion.size()), header.minor))
        return kFirstLine;

    int first = 0, second = 0;
    if (!read_text_line(file, line, kHeaderLineLimit) || std::sscanf(line.c_str(), "%*s %d %d", &first, &second) != 2)
        return kFirstLine;
    header.first = first;
    header.second = second;
    std::fprintf(stderr, "%d/%d\n", iproc, nproc);
    // The line holds the process count, then the process index.
    if (gMPI_LARGEMEM) {
        if (first != nproc) return "ERROR:  Invalid number of processors with MPI when reading genome";
        if (second != iproc) return "ERROR:  Invalid processor number with MPI when reading genome";
    } else if (static_cast<unsigned>(second) > 1) {
        return "ERROR:  Invalid number of processors with MPI when reading genome";
    }

    unsigned long start = 0, end = 0;
    if (!read_text_line(file, line, kHeaderLineLimit) || std::sscanf(line.c_str(), "%*s %lu %lu", &start, &end) != 2)
        return "ERROR:  Could not determine genome start or end";
    header.start = start;
    header.end = end;

    int all = 0;
    if (!read_text_line(file, line, kHeaderLineLimit) || std::sscanf(line.c_str(), "%*s %d", &all) != 1)
        return "ERROR: Could not identify read_all flag";
    header.read_all = all != 0;
    return nullptr;
}

// ---------------------------------------------------------------------------
// The whole file

unsigned Genome::saveGen(const char* path) {
    const std::string name = path ? path : "";
    FilePtr file(open_regular(name.c_str(), "wb"));
    if (!file) throw std::string("Could not open Genome save file");
    file_path_ = name;
    SectionWriter out(file.get(), name);
    out.text("Version 1.1\n");
    std::fprintf(stderr, ">> Writing machine information:\n");
    std::fprintf(stderr, "\t%s %d %d\n", "iproc,nproc: ", iproc, nproc);
    std::fprintf(stderr, "\t%s %lu %lu\n", "start,end: ", my_start, my_end);
    std::fprintf(stderr, "\t%s %d\n", "read_all?", static_cast<int>(read_all));
    out.text("%s %d %d\n", "nproc,iproc:", nproc, iproc);
    out.text("%s %lu %lu\n", "start,end:", my_start, my_end);
    out.text("%s %d\n", "read_all:", static_cast<int>(read_all));
    saveHash(file.get(), true);
    saveGenome(file.get(), true);
    const bool failed = std::ferror(file.get()) != 0;
    if (std::fclose(file.release()) != 0 || failed) out.fail();
    return 0;
}

unsigned Genome::readGen(const char* path) {
    const std::string name = path ? path : "";
    FilePtr file(open_regular(name.c_str(), "rb"));
    if (!file) {
        std::printf("Trying to open: >%s<\n", name.c_str());
        std::perror("File wouldn't open");
        throw Exception("Could not open Genome read file");
    }
    GenomeFileHeader header;
    if (const char* problem = read_genome_file_header(file.get(), header)) {
        std::fprintf(stderr, "%s\n", problem);
        std::exit(255);
    }
    check_window(header, name);
    my_start = header.start;
    my_end = header.end;
    read_all = header.read_all;
    file_path_ = name;
    readHash(file.get(), false);
    readGenome(file.get(), false);
    check_loaded_index();
    return 0;
}

// ---------------------------------------------------------------------------
// Genome section

void Genome::saveGenome(FILE* file, bool verbose) {
    SectionWriter out(file, file_path_);
    if (verbose) std::fprintf(stderr, ">> Writing genome out to file...\n\tgenome_size: %lu\n", genome_size);
    out.value<uint64_t>(genome_size);
    if (verbose) std::fprintf(stderr, ">> Finished writing sizes, now writing actual genome\n");
    out.bytes(genome_array.get(), genome_size / GEN_PACK * sizeof(uint32_t));
    if (verbose) std::fprintf(stderr, ">> Writing chromosome names to file...\n");
    out.text("\n%d\n", static_cast<int>(NAMES.size()));
    if (verbose) std::fprintf(stderr, ">> Writing actual chromosomes to file...\n");
    for (const auto& [chromosome, start] : NAMES) {
        out.text(chromosome);
        out.text(" %ld\n", static_cast<long>(start));
    }
}

void Genome::readGenome(FILE* file, bool verbose) {
    SectionReader in(file, file_path_.empty() ? "(genome file)" : file_path_);
    if (verbose) std::fprintf(stderr, ">> Reading genome from file\n");
    const uint64_t size = in.value<uint64_t>("the genome size");
    if (verbose) std::fprintf(stderr, "\tgenome_size: %lu\n", size);
    if (size % GEN_PACK != 0) in.fail("the genome size " + std::to_string(size) + " is not a multiple of 8");
    const uint64_t words = size / GEN_PACK;
    if (words > in.remaining() / sizeof(uint32_t))
        in.fail("the genome size " + std::to_string(size) + " needs more packed bases than the file holds");
    MallocArray<uint32_t> packed(static_cast<uint32_t*>(std::calloc(words ? words : 1, sizeof(uint32_t))));
    if (!packed) throw std::bad_alloc();
    if (verbose) std::fprintf(stderr, ">> Finished reading sizes, now reading actual genome\n");
    in.bytes(packed.get(), words * sizeof(uint32_t), "the packed bases");

    if (verbose) std::fprintf(stderr, ">> Reading chromosome names from file...\n");
    std::string line;
    if (!in.line(line) || !line.empty()) in.fail("no line end follows the packed bases");
    if (!in.line(line)) in.fail("it is cut short before the chromosome table");
    char* end = nullptr;
    errno = 0;
    const long entries = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || *end != '\0' || errno != 0) in.fail("the chromosome table has no entry count");
    if (entries < 1) in.fail("the chromosome table must hold at least the sentinel");
    if (static_cast<uint64_t>(entries) > in.remaining() / 3)
        in.fail("the chromosome table of " + std::to_string(entries) + " entries is longer than the file");

    std::vector<ChromosomeEntry> table;
    table.reserve(static_cast<size_t>(entries));
    for (long i = 0; i < entries; ++i) {
        const std::string where = "chromosome table line " + std::to_string(i + 1);
        if (!in.line(line)) in.fail("it is cut short in " + where);
        // The name is everything before the last blank.
        const size_t blank = line.rfind(' ');
        if (blank == std::string::npos) in.fail(where + " has no start");
        const std::string number = line.substr(blank + 1);
        errno = 0;
        const long long start = std::strtoll(number.c_str(), &end, 10);
        if (number.empty() || *end != '\0' || errno != 0 || start < 0) in.fail(where + " has no valid start");
        const uint64_t at = static_cast<uint64_t>(start);
        // Genome positions count from the first chromosome's first base.
        if (table.empty() && at != 0) in.fail(where + ": the first chromosome starts at " + number + ", not at 0");
        if (!table.empty() && at < table.back().second) in.fail(where + ": the starts decrease");
        if (at > my_start && at - my_start > size) in.fail(where + ": the start lies beyond the stored bases");
        std::string name = line.substr(0, blank);
        // A file saved before tabs in names were replaced may still hold one.
        ReplaceSpaceWithUnderscore(name);
        table.emplace_back(std::move(name), at);
    }
    // The whole genome's last entry ends the stored bases, which fill the
    // packed words but their last one.
    const uint64_t bases = table.back().second;
    if (read_all && (bases + GEN_PACK - 1) / GEN_PACK != words)
        in.fail("the chromosome table's end " + std::to_string(bases) + " does not match the " +
                std::to_string(words) + " packed words");

    install_words(packed.release(), words);
    if (!coverage) throw std::bad_alloc();
    NAMES = std::move(table);
    index_names();
}

void Genome::check_loaded_index() const {}

// ---------------------------------------------------------------------------
// Index section

namespace {

// One k-mer record: its key and its count of positions.
void decode_record(const unsigned char* record, uint64_t& key, uint32_t& count) {
    std::memcpy(&key, record, 8);
    std::memcpy(&count, record + 8, 4);
}

// Whether the count positions from narrow[first] on strictly ascend.
bool positions_rise(const uint32_t* narrow, uint64_t first, uint64_t count) {
    bool rising = true;
    for (uint64_t i = first + 1; i < first + count; ++i) rising &= narrow[i - 1] < narrow[i];
    return rising;
}

// Reads the k-mer records up to the end marker, in chunks, and calls
// f(key, count, first) for each, first being where its positions start;
// what follows the marker is put back for the genome section.  False when
// f refuses a record.
template <typename F>
bool read_records(SectionReader& in, uint64_t total, F&& f) {
    std::vector<unsigned char> chunk(kRecordBytes * 65536);
    uint64_t filled = 0;
    bool hasKey = false;
    uint64_t lastKey = 0;
    while (true) {
        const uint64_t want = std::min<uint64_t>(chunk.size(), in.remaining() / kRecordBytes * kRecordBytes);
        if (want == 0) in.fail("it is cut short in the k-mer records (no end marker)");
        in.bytes(chunk.data(), want, "the k-mer records");
        for (uint64_t at = 0; at < want; at += kRecordBytes) {
            uint64_t key;
            uint32_t count;
            decode_record(chunk.data() + at, key, count);
            if (count == 0) {
                if (at + kRecordBytes < want) in.unread(want - at - kRecordBytes);
                if (filled != total) in.fail("the k-mer counts do not add up to the positions");
                return true;
            }
            if (hasKey && key <= lastKey) in.fail("the k-mer keys do not ascend");
            if (count > total - filled) in.fail("the k-mer counts add up to more than the positions");
            if (!f(key, uint64_t{count}, filled)) return false;
            hasKey = true;
            lastKey = key;
            filled += count;
        }
    }
}

// Writes 32-bit positions as the file's 64-bit ones, a piece at a time.
void write_widened(SectionWriter& out, const uint32_t* positions, uint64_t n) {
    std::vector<uint64_t> piece(65536);
    for (uint64_t at = 0; at < n;) {
        const uint64_t m = std::min<uint64_t>(piece.size(), n - at);
        std::copy(positions + at, positions + at + m, piece.begin());
        out.bytes(piece.data(), m * sizeof(uint64_t));
        at += m;
    }
}

constexpr uint64_t kPiece = 65536;   // numbers or records read at a time

// Reads the 64-bit positions into narrow on several threads, each
// narrowing its range a piece at a time (no wide copy of them).  False,
// with the file not moved, when one is beyond 32 bits.
bool read_narrowed(SectionReader& in, uint32_t* narrow, uint64_t total) {
    const size_t parts = build_threads(total);
    std::vector<char> cut(parts, 0), wide(parts, 0);
    run_ranges(parts, total, 1, [&](size_t t, uint64_t from, uint64_t to) {
        std::vector<uint64_t> piece(std::min(kPiece, to - from));
        for (uint64_t at = from; at < to && !wide[t]; at += piece.size()) {
            const uint64_t n = std::min<uint64_t>(piece.size(), to - at);
            if (!in.bytes_ahead(piece.data(), at * sizeof(uint64_t), n * sizeof(uint64_t))) {
                cut[t] = 1;
                return;
            }
            uint64_t high = 0;
            for (uint64_t i = 0; i < n; ++i) {
                high |= piece[i] >> 32;
                narrow[at + i] = static_cast<uint32_t>(piece[i]);
            }
            wide[t] = high != 0;
        }
    });
    if (std::find(cut.begin(), cut.end(), 1) != cut.end()) in.fail("it is cut short in the k-mer positions");
    return std::find(wide.begin(), wide.end(), 1) == wide.end();
}

// Reads the records [from, to) ahead in the file a piece at a time and
// calls f(key, count) for each until f returns false.
template <typename F>
bool scan_records(const SectionReader& in, uint64_t from, uint64_t to, F&& f) {
    std::vector<unsigned char> piece(kRecordBytes * std::min(kPiece, to - from));
    for (uint64_t at = from; at < to;) {
        const uint64_t n = std::min<uint64_t>(piece.size() / kRecordBytes, to - at);
        if (!in.bytes_ahead(piece.data(), at * kRecordBytes, n * kRecordBytes)) return false;
        for (uint64_t i = 0; i < n; ++i) {
            uint64_t key;
            uint32_t count;
            decode_record(piece.data() + i * kRecordBytes, key, count);
            if (!f(key, count)) return true;
        }
        at += n;
    }
    return true;
}

// One thread's share of the records: those before the end marker, if it
// meets one.
struct RecordRun {
    uint64_t from = 0;
    uint64_t records = 0;
    uint64_t positions = 0;   // their counts added
    uint64_t first_key = 0, last_key = 0;
    bool ends = false;        // the end marker follows them
    bool sound = true;        // read, and their keys ascend
};

RecordRun survey_records(const SectionReader& in, uint64_t from, uint64_t to) {
    RecordRun run;
    run.from = from;
    run.sound = scan_records(in, from, to, [&](uint64_t key, uint32_t count) {
        if (count == 0) {
            run.ends = true;
            return false;
        }
        if (run.records == 0) run.first_key = key;
        run.sound &= run.records == 0 || key > run.last_key;
        run.last_key = key;
        run.positions += count;
        ++run.records;
        return true;
    }) && run.sound;
    return run;
}

// The runs up to the one with the end marker when together they are
// records the compact index takes as they are: keys ascending and of k-mer
// size k, no more than it has room for, counts adding up to the positions.
// Empty otherwise, for the record-by-record reading to judge.
std::vector<RecordRun> fitting_runs(const std::vector<RecordRun>& runs, const CompactIndex& compact, int k,
                                    uint64_t total) {
    std::vector<RecordRun> kept;
    uint64_t records = 0, positions = 0;
    for (const RecordRun& run : runs) {
        if (!run.sound) return {};
        if (run.records != 0 && records != 0 && run.first_key <= kept.back().last_key) return {};
        if (run.records != 0 || kept.empty()) kept.push_back(run);
        records += run.records;
        positions += run.positions;
        if (run.ends) {
            const bool narrow_keys = k == 32 || records == 0 || kept.back().last_key >> (2 * k) == 0;
            if (positions != total || records > compact.key_capacity() || !narrow_keys) return {};
            return kept;
        }
    }
    return {};
}

// Fills the compact index from the runs, one thread each: a run's slots
// begin after the slot of the previous run's last key, which that run
// filled.  Returns whether every key's positions ascend.
bool fill_from_runs(const SectionReader& in, CompactIndex& compact, const std::vector<RecordRun>& runs,
                    uint64_t total) {
    const unsigned shift = static_cast<unsigned>(2 * compact.mer_size()) - compact.prefix_bits();
    std::vector<uint64_t> first_slot(runs.size() + 1, 0), first_key(runs.size() + 1, 0), first(runs.size() + 1, 0);
    for (size_t t = 0; t < runs.size(); ++t) {
        first_slot[t + 1] = (runs[t].last_key >> shift) + 1;
        first_key[t + 1] = first_key[t] + runs[t].records;
        first[t + 1] = first[t] + runs[t].positions;
    }
    first_slot.back() = compact.slot_count();
    const uint32_t* const narrow = compact.positions();
    std::vector<char> ascend(runs.size(), 1);
    run_parts(runs.size(), [&](size_t t) {
        CompactIndex::Filler filler(compact, first_slot[t], first_key[t]);
        uint64_t at = first[t];
        bool rising = true;
        scan_records(in, runs[t].from, runs[t].from + runs[t].records, [&](uint64_t key, uint32_t count) {
            rising &= positions_rise(narrow, at, count);
            filler.add(key, at);
            at += count;
            return true;
        });
        filler.finish(first_slot[t + 1], t + 1 == runs.size() ? total : first[t + 1]);
        ascend[t] = rising;
    });
    return std::find(ascend.begin(), ascend.end(), 0) == ascend.end();
}

// The records read on several threads into the compact index; false, with
// the file not moved, when they are not plainly fit for it.  Past the
// end marker afterwards.
bool read_records_at_once(SectionReader& in, CompactIndex& compact, int k, uint64_t keyCount, uint64_t total,
                          bool& ascend) {
    // A sound file lists at most min(keyCount, total) keys before its marker.
    const uint64_t records = std::min(in.remaining() / kRecordBytes, std::min(keyCount, total) + 1);
    const size_t parts = build_threads(records);
    std::vector<RecordRun> runs(std::max<uint64_t>(1, std::min<uint64_t>(parts, records)));
    run_ranges(parts, records, 1,
               [&](size_t t, uint64_t from, uint64_t to) { runs[t] = survey_records(in, from, to); });
    const std::vector<RecordRun> fitting = fitting_runs(runs, compact, k, total);
    if (fitting.empty()) return false;
    ascend = fill_from_runs(in, compact, fitting, total);
    const uint64_t keys = fitting.back().from + fitting.back().records;
    in.skip((keys + 1) * kRecordBytes);
    compact.seal(keys, keys);
    return true;
}

// The index section's positions and records straight into the compact
// form; null, with the file put back, when they do not fit it.
std::unique_ptr<CompactIndex> read_compact_index(SectionReader& in, uint64_t keyCount, int k, uint64_t total,
                                                 bool& ascend) {
    const uint64_t here = in.remaining();
    auto compact = std::make_unique<CompactIndex>();
    compact->shape(k, std::min(keyCount, total), total);
    uint32_t* const narrow = compact->positions();
    // Beyond 32 bits: the wide form reads the file again.
    if (!read_narrowed(in, narrow, total)) return nullptr;
    std::fill(narrow + total, narrow + total + CompactList::kReadable, 0);
    in.skip(total * sizeof(uint64_t));
    if (read_records_at_once(in, *compact, k, keyCount, total, ascend)) return compact;

    CompactIndex::Filler filler(*compact, 0, 0);
    ascend = true;
    const bool fitted = read_records(in, total, [&](uint64_t key, uint64_t count, uint64_t first) {
        if (filler.added() == compact->key_capacity() || (k < 32 && key >> (2 * k) != 0)) return false;
        ascend = ascend && positions_rise(narrow, first, count);
        filler.add(key, first);
        return true;
    });
    if (!fitted) {
        in.unread(here - in.remaining());
        return nullptr;
    }
    filler.finish(compact->slot_count(), total);
    compact->seal(filler.added(), filler.added());
    return compact;
}

}   // namespace

void Vastrel::saveHash(FILE* file, bool verbose) {
    SectionWriter out(file, file_path_);
    if (verbose)
        std::fprintf(stderr, ">> Writing hash out to file...\n\tMer Size: %d\n\tNum Hash Elements: %lu\n", gMER_SIZE,
                     num_positions);
    out.value<uint64_t>(compact_ ? compact_->key_total() : hash_index.size());
    out.value<int32_t>(gMER_SIZE);
    out.value<uint64_t>(num_positions);
    if (compact_)
        write_widened(out, compact_->position_data(), num_positions);
    else
        out.bytes(location_array.get(), num_positions * sizeof(uint64_t));

    std::vector<unsigned char> records;
    records.reserve(kRecordBytes * 65536);
    bool too_many = false;
    const auto add_record = [&](uint64_t key, uint64_t positions) {
        if (positions == 0) return;
        if (positions > UINT32_MAX) too_many = true;
        const uint32_t count = static_cast<uint32_t>(positions);
        unsigned char record[kRecordBytes];
        std::memcpy(record, &key, 8);
        std::memcpy(record + 8, &count, 4);
        records.insert(records.end(), record, record + kRecordBytes);
        if (records.size() >= kRecordBytes * 65536) {
            out.bytes(records.data(), records.size());
            records.clear();
        }
    };
    if (compact_)
        compact_->for_each_key([&](uint64_t key, const CompactList& list) { add_record(key, list.count); });
    else
        hash_index.for_each([&](uint64_t key, const HashLocation& entry) { add_record(key, entry.count); });
    if (too_many)
        throw Exception("Could not write Genome save file " + file_path_ +
                        ": a k-mer has more positions than the file can record");
    out.bytes(records.data(), records.size());
    if (verbose) std::fprintf(stderr, ">> Writing end marker\n");
    const unsigned char marker[kRecordBytes] = {};
    out.bytes(marker, kRecordBytes);
}

void Vastrel::readHash(FILE* file, bool verbose) {
    SectionReader in(file, file_path_.empty() ? "(genome file)" : file_path_);
    if (verbose) std::fprintf(stderr, ">> Reading hash from file...\n");
    // Also counts emptied keys, which the file does not list.
    const uint64_t keyCount = in.value<uint64_t>("the key count");
    const int32_t k = in.value<int32_t>("the mer size");
    if (k < 1 || k > 32) in.fail("the mer size " + std::to_string(k) + " is not between 1 and 32");
    gMER_SIZE = k;
    if (verbose) std::fprintf(stderr, "\tMer Size: %d\n", gMER_SIZE);
    const uint64_t total = in.value<uint64_t>("the number of positions");
    if (verbose) std::fprintf(stderr, "\tNum Hash Elements: %lu\n", total);
    if (total > in.remaining() / sizeof(uint64_t))
        in.fail("it lists " + std::to_string(total) + " k-mer positions but is shorter than that");

    hash_index.clear();
    positions_ascend_ = false;
    compact_.reset();
    num_positions = 0;
    if (compact_build_ && CompactIndex::fits(0, total)) {
        bool ascend = false;
        if (auto compact = read_compact_index(in, keyCount, k, total, ascend)) {
            if (verbose) std::fprintf(stderr, ">> Reading end marker\n");
            compact_ = std::move(compact);
            num_positions = total;
            positions_ascend_ = ascend;
            return;
        }
    }
    location_array.reset(new_position_array(total));
    in.bytes(location_array.get(), total * sizeof(uint64_t), "the k-mer positions");

    std::vector<uint64_t> keys;
    std::vector<HashLocation> entries;
    bool ascend = true;
    read_records(in, total, [&](uint64_t key, uint64_t count, uint64_t first) {
        const uint64_t* positions = location_array.get() + first;
        for (uint64_t i = 1; i < count && ascend; ++i) ascend = positions[i - 1] < positions[i];
        keys.push_back(key);
        entries.push_back(HashLocation{location_array.get() + first, count});
        return true;
    });
    if (verbose) std::fprintf(stderr, ">> Reading end marker\n");
    hash_index.assign(std::move(keys), std::move(entries), k, total);
    num_positions = total;
    positions_ascend_ = ascend;
}

namespace {

// Whether any of positions [0, n) is bound or more, looked at on several
// threads.
template <typename T>
bool any_reaches(const T* positions, uint64_t n, uint64_t bound) {
    const size_t parts = build_threads(n / kPiece + 1);
    std::vector<char> reaches(parts, 0);
    run_ranges(parts, n, 1, [&](size_t t, uint64_t from, uint64_t to) {
        bool any = false;
        for (uint64_t i = from; i < to; ++i) any |= positions[i] >= bound;
        reaches[t] = any;
    });
    return std::find(reaches.begin(), reaches.end(), 1) != reaches.end();
}

}   // namespace

void Vastrel::check_loaded_index() const {
    const uint64_t bases = NAMES.empty() ? 0 : NAMES.back().second;
    const uint32_t* narrow = compact_ ? compact_->position_data() : nullptr;
    const bool outside = narrow ? any_reaches(narrow, num_positions, bases)
                                : any_reaches(location_array.get(), num_positions, bases);
    if (!outside) return;
    // The first one outside names the damage.
    for (uint64_t i = 0; i < num_positions; ++i) {
        const uint64_t position = narrow ? uint64_t{narrow[i]} : location_array[i];
        if (position >= bases)
            throw Exception("Damaged genome file " + file_path_ + ": k-mer position " + std::to_string(position) +
                            " lies outside the genome");
    }
}
