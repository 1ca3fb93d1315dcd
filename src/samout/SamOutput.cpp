/*
 * Turns the scored candidates of one read into SAM text and queues that text for the output
 * stream. create_match_output() first scores every candidate into a fresh denominator, then has
 * get_SAM2() fill records for the best ones, which append_sam_line() prints. Under gPRINT_ALL_SAM
 * each candidate is printed as soon as it is scored, against the denominator left by the search.
 * Workers share gTopReadOutput: they append finished lines under its lock, while a single thread
 * drains it.
 */
#include "samout/SamOutput.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "reference/Genome.h"
#include "reference/Vastrel.h"
#include "scorers/ScoredSeq.h"
#include "search/ReadSlots.h"
#include "settings/FixedDecimal.h"
#include "settings/RunSettings.h"

SamOutputQueue gTopReadOutput;

// ---------------------------------------------------------------------------
// Output queue

void SamOutputQueue::append(std::string_view lines) {
    if (lines.empty()) return;
    // One append is one critical section, so the lines passed together stay together and are not
    // mixed with those of another worker.
    std::lock_guard<std::mutex> hold(write_lock);
    pending_.append(lines);
}

// Swaps the filled buffer with the empty one, so that appending workers wait for the swap and not
// for the stream. writing_ is used outside the lock, so two simultaneous callers would race on it.
void SamOutputQueue::write_to(std::ostream& out) {
    {
        std::lock_guard<std::mutex> hold(write_lock);
        pending_.swap(writing_);
    }
    // Only worker 0 writes, so the bytes can go out after the lock is given back.
    out.write(writing_.data(), static_cast<std::streamsize>(writing_.size()));
    // This buffer becomes pending_ again at the next swap; left uncleared, its lines would be
    // written twice.
    writing_.clear();
}

// Looks at pending_ alone: bytes that write_to() has already swapped out do not count, and the
// answer can be outdated as soon as the lock is released.
bool SamOutputQueue::empty() {
    std::lock_guard<std::mutex> hold(write_lock);
    return pending_.empty();
}

void single_write_cond_wait(std::ostream& out) { gTopReadOutput.write_to(out); }

// ---------------------------------------------------------------------------
// Record fields

void str2qual(const Read& read, std::string& qual) {
    if (!read.qual.empty()) {
        qual = read.qual;
        return;
    }
    // Without a stored quality, one character is made per matrix row from the row's largest value.
    // The lesser of length and row count keeps the loop inside pwm.
    const size_t rows = std::min<size_t>(read.length, read.pwm.size());
    qual.assign(rows, 'I');
    for (size_t i = 0; i < rows; ++i) {
        const BaseRow& r = read.pwm[i];
        const float m = std::max({r[0], r[1], r[2], r[3]});
        // For m = 1 the logarithm below would be infinite, which has no int value. At the cut-off
        // the formula gives about 40, and 33 + 40 is the 'I' already in place.
        if (static_cast<double>(m) > 0.9999) continue;
        // Phred scale, -10 * log10(1 - m), plus 33 and cut to an integer: m = 0.5 gives 3.01 + 33
        // = 36.01, hence character 36, '$'.
        const float scaled = logf(1 - m) * -10;
        qual[i] = static_cast<char>(static_cast<int>(static_cast<double>(scaled) / std::log(10.0) + 33));
    }
}

std::string str2qual(const Read& read) {
    std::string qual;
    str2qual(read, qual);
    return qual;
}

// Phred-scaled chance that the placement is wrong, capped at 30: 0.5 gives 3, 0.99 gives 20, and
// 0.9999 would give 40 but returns 30. The negated comparison also sends a NaN to 30, before the
// cast to an integer.
int32_t mapping_quality(double posterior) {
    if (posterior >= 1) return 30;
    const double q = std::round(-10 * std::log(1 - posterior) / std::log(10.0));
    if (!(q < 31)) return 30;
    return static_cast<int32_t>(q);
}

namespace {

// The read name up to its first white space: SAM allows no blank in QNAME.
std::string_view query_name(const std::string& name) {
    // One pass over the name (find_first_of searches the set once per character).
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    // The result is a view into name, so it must not outlive or survive a change of that string.
    const auto end = std::find_if(name.begin(), name.end(), blank);
    return std::string_view(name.data(), static_cast<size_t>(end - name.begin()));
}

void append_text(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_text(std::string& out, const char* format, ...) {
    char buffer[64];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so a longer text is cut to the
    // 63 characters that fit in front of the terminator.
    if (n > 0) out.append(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1)));
}

// The numbers of a SAM line, the bytes of printf's "%d", "%llu", "%.0f"
// and "%.Ne" without parsing a format per field.
template <typename Integer>
void append_integer(std::string& out, Integer value) {
    // A 64-bit integer needs at most 20 characters with its sign, so to_chars cannot run out of
    // room and its error code is not looked at.
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void append_whole(std::string& out, double value) {
    char buffer[kFixedTextMax];
    out.append(buffer, put_fixed(buffer, value, 0));
}

void append_scientific(std::string& out, double value, int digits) {
    char buffer[kScientificTextMax];
    out.append(buffer, put_scientific(buffer, value, digits));
}

// A number beyond the range of a double, given by its natural logarithm, in
// the "%.3e" form.
void append_scientific_from_log(std::string& out, double naturalLog) {
    const double decimal = naturalLog / std::log(10.0);
    // Splits the decimal logarithm into a whole exponent and a mantissa from 1 up to 10. For
    // naturalLog = 1000, decimal is 434.294, so the exponent is 434, the mantissa 1.970 and the
    // text "1.970e+434".
    double exponent = std::floor(decimal);
    double mantissa = std::pow(10.0, decimal - exponent);
    // A mantissa such as 9.9996 would print as "10.000"; it is carried into the exponent and
    // prints as "1.000" with the exponent one higher.
    if (std::round(mantissa * 1000) >= 10000) {
        mantissa /= 10;
        exponent += 1;
    }
    append_text(out, "%.3fe%c%02.0f", mantissa, exponent < 0 ? '-' : '+', std::fabs(exponent));
}

int sam_flag(const TopReadOutput& record) {
    if (record.mapq < 0) return 512;
    // Indexed by strandCode as get_SAM2() sets it: bit 16 marks the reverse strand and bit 256 a
    // secondary record, so code 3 gives 272.
    static constexpr int kFlags[4] = {0, 256, 16, 272};
    return (record.strandCode >= 0 && record.strandCode < 4) ? kFlags[record.strandCode] : 0;
}

}  // namespace

void append_sam_line(const TopReadOutput& record, std::string& out) {
    // A read without a name (such as a name line of "@" alone) gets SAM's "*".
    out += record.name.empty() ? std::string_view("*") : std::string_view(record.name);
    out += '\t';
    append_integer(out, sam_flag(record));
    out += '\t';
    out += record.chrom;
    out += '\t';
    append_integer(out, static_cast<unsigned long long>(record.pos));
    out += '\t';
    // SAM uses 255 for an unavailable mapping quality; the same negative mapq makes sam_flag()
    // return 512.
    append_integer(out, record.mapq < 0 ? 255 : record.mapq);
    out += '\t';
    out += record.cigar;
    out += "\t*\t0\t0\t";
    out += record.seq;
    out += '\t';
    out += record.qual;
    out += "\tAS:i:";
    // The score is given in quarter units, rounded to the nearest with halves going up: 12.3 * 4 +
    // 0.5 = 49.7 prints as 49.
    append_whole(out, std::floor(static_cast<double>(record.score) * 4 + 0.5));
    out += "\tXP:f:";
    append_scientific(out, static_cast<double>(record.posterior), 5);
    out += "\tX0:i:";
    append_integer(out, record.x0);
    out += "\tXD:f:";
    // A sum too large for a double is infinite here, so its text is made from the logarithm stored
    // beside it.
    if (std::isfinite(record.denominator))
        append_scientific(out, record.denominator, 3);
    else
        append_scientific_from_log(out, record.denominatorLog);
    out += "\tXS:Z:";
    out += gNtConvFlag;
    out += "\tPG:Z:tvr\n";
}

// ---------------------------------------------------------------------------
// One candidate's records

void ScoredSeq::get_SAM2(const ExpScoreSum& denominator, const Read& read, const std::string& text,
                         const std::string& qual, Genome& genome, uint32_t slot, int& counter,
                         SeenPositions& seenPositions, RecordList& out) const {
    if (positions.empty()) return;
    double posterior = score_ratio(logScore, expScore, denominator);
    int32_t mapq;
    if (posterior >= 1) {
        posterior = 1;
        mapq = 30;
    } else {
        mapq = mapping_quality(posterior);
    }
    // A negative counter on entry lifts the match limit for this whole call; the value is kept
    // because counter changes in the loop.
    const int atEntry = counter;
    const int32_t primary = strand == 1 ? 2 : 0;
    const int32_t secondary = strand == 1 ? 3 : 1;
    const std::string_view qname = query_name(read.name);

    for (const GenomeHit& hit : positions) {
        // The key is the shifted start, so hit 1000 with offset 5 and hit 1003 with offset 2 share
        // key 1005. A zero mark means there is nothing left to report at that key.
        const uint64_t key = hit.position + static_cast<int64_t>(offset);
        uint32_t& seen = seenPositions[key];
        if (seen == 0) continue;
        const auto place = genome.GetPosPair(hit.position);
        counter += 1;
        // The break leaves counter one above the limit, which the caller's checks can see, and
        // comes before the mark is cleared, so the refused position still counts as unreported.
        if (atEntry >= 0 && counter > gMAX_MATCHES) break;
        seen = 0;

        TopReadOutput& record = out.next();
        record.name.assign(qname);
        record.chrom = place.first;
        // SAM positions start at 1, hence the added one.
        record.pos = place.second + static_cast<int64_t>(offset) + 1;
        // primaryGiven lives in the record list, not in this call, so a later candidate of the
        // same read gets the secondary code.
        record.strandCode = out.primaryGiven ? secondary : primary;
        out.primaryGiven = true;
        record.mapq = mapq;
        record.score = static_cast<float>(logScore);
        record.posterior = static_cast<float>(posterior);
        // Counts all positions of this candidate, including those skipped as already reported or
        // cut by the limit.
        record.x0 = static_cast<int32_t>(positions.size());
        record.denominator = denominator.value();
        record.denominatorLog = denominator.log();
        record.cigar = cigar;
        record.readIndex = static_cast<int32_t>(slot);
        record.seq = text;
        record.qual = qual;
        record.refSpan = 0;
    }
}

// ---------------------------------------------------------------------------
// Per read

namespace {

// The read of one strand with its text and quality text (made when first
// needed).
struct StrandView {
    const Read* read = nullptr;
    const std::string* text = nullptr;
    std::string* qual = nullptr;   // a worker buffer
    bool qualReady = false;

    const std::string& quality() {
        if (!qualReady) {
            // The quality text is cut to the rows, like the read text.
            str2qual(*read, *qual);
            if (qual->size() > text->size()) qual->resize(text->size());
            qualReady = true;
        }
        return *qual;
    }
};

void append_records(const RecordList& records, std::string& lines) {
    for (size_t i = 0; i < records.size(); ++i) append_sam_line(records[i], lines);
}

}  // namespace

// Gathers the whole read in the worker's own buffer, so the shared queue is locked once per read
// at most.
void create_match_output(Vastrel& genome, uint32_t slot, const std::string& text, WorkerScratch& work) {
    work.lines.clear();
    create_match_output(genome, slot, text, work, work.lines);
    gTopReadOutput.append(work.lines);
}

void create_match_output(Vastrel& genome, uint32_t slot, const std::string& text, WorkerScratch& work,
                         std::string& lines) {
    CandidateMap& candidates = gReadLocs[slot];
    // The search left the read's reverse strand built, unless another read
    // was searched since.
    ReverseStrand& reverse = work.reverse;
    const Read* stored = gReadArray[slot].get();
    if (candidates.empty() || stored == nullptr) {
        clearMapAt(slot, work.spareScorers);
        // The cached strand is looked up by slot number, so it must be invalidated before the slot
        // takes another read.
        if (reverse.holds(slot)) reverse.built = false;
        return;
    }
    const Read& read = *stored;
    // Candidates on the forward strand never touch strands[1], so the reverse strand is built only
    // if one candidate needs it.
    const bool anyReverse = std::any_of(candidates.begin(), candidates.end(),
                                        [](const auto& c) { return c->strand == 1; });
    if (anyReverse && !reverse.holds(slot)) build_reverse_strand(read, text, slot, reverse);
    StrandView strands[2];
    strands[0].read = &read;
    strands[0].text = &text;
    strands[0].qual = &work.quals[0];
    strands[1].read = &reverse.read;
    strands[1].text = &reverse.text;
    strands[1].qual = &work.quals[1];

    SeenPositions& seen = work.seen;
    seen.clear();
    RecordList& records = work.records;
    records.start_read();
    ExpScoreSum total;
    double best = 0;
    int counters[2] = {0, 0};
    // Starting at -1 frees the first candidate that writes a record from the match limit; after it
    // the count is 0 or more and the limit applies.
    int shared = -1;
    // Taken as a copy because the slot's entry is replaced by total after the scoring loop.
    const ExpScoreSum searchDenominator = gReadDenominator[slot];

    for (const auto& candidate : candidates) {
        StrandView& view = strands[candidate->strand == 1 ? 1 : 0];
        candidate->score(searchDenominator, genome, static_cast<unsigned>(text.size()), *view.read, seen, total,
                         lock, work.scorer);
        if (gPRINT_ALL_SAM) {
            // Each candidate's records are printed at once, so the earlier ones must go or they
            // would be printed again.
            records.clear();
            candidate->get_SAM2(searchDenominator, *view.read, *view.text, view.quality(), genome, slot, shared,
                                seen, records);
            append_records(records, lines);
        }
        best = std::max(best, candidate->logScore);
    }
    gReadDenominator[slot] = total;
    gTopReadScore[slot] = best;

    if (!gPRINT_ALL_SAM) {
        // In 64 bits: twice a limit of 2^30 or more does not fit an int.
        const int64_t limit = (gMATCH_POS_STRAND && gMATCH_NEG_STRAND) ? 2 * int64_t{gMAX_MATCHES} : gMAX_MATCHES;
        // Scores within 1e-5 of the best count as ties: with a best of 12, 11.999995 is reported
        // and 11.9 is not. This needs the finished first loop, as does total.
        const double threshold = best - 1e-5;
        bool dropped = false;
        for (const auto& candidate : candidates) {
            if (candidate->logScore < threshold) continue;
            // Tested before each candidate, over both strands. gSKIP_TOO_MANY_REP decides whether
            // the read loses all its lines or keeps the records made so far.
            if (int64_t{counters[0]} + counters[1] > limit) {
                dropped = gSKIP_TOO_MANY_REP;
                break;
            }
            // Stops early once two positions are counted; records added by the last candidate are
            // caught by the size test after the loop.
            if (gUNIQUE && counters[0] + counters[1] > 1) {
                dropped = true;
                break;
            }
            const int s = candidate->strand == 1 ? 1 : 0;
            StrandView& view = strands[s];
            candidate->get_SAM2(total, *view.read, *view.text, view.quality(), genome, slot, counters[s], seen,
                                records);
        }
        // -u reports only reads that map to one genome position.
        if (gUNIQUE && records.size() > 1) dropped = true;
        if (!dropped) append_records(records, lines);
    }
    // Must follow both loops, since candidates refers to the entry at this slot.
    clearMapAt(slot, work.spareScorers);
    if (reverse.holds(slot)) reverse.built = false;
}
