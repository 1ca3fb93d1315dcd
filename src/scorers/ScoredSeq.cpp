/*
 * Keeps sums of exp(score) that survive overflow, holds sorted sets of hits and counted positions,
 * and realigns one candidate window against its read. A scorer starts from its search score and a
 * first hit; further hits of the same window join its position set. Scoring then picks local or
 * global alignment, stores the new cigar, offset and score, and takes one of two ways out. In
 * gSAM2ZRP mode it adds weighted columns to the genome pileup under the caller's mutex, and
 * otherwise it adds each newly seen position's score to the running total.
 */
#include "scorers/ScoredSeq.h"

#include <algorithm>
#include <cmath>

#include "reads/ReadStrand.h"
#include "reference/Genome.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

// The lock parameters further down hide this global, so those bodies take the mutex they are
// handed.
std::mutex lock;

// ---------------------------------------------------------------------------
// Sums of exp(score)

ExpScoreSum ExpScoreSum::of_value(double value) {
    ExpScoreSum sum;
    sum.value_ = value;
    // A value of 0 gives a maxLog_ of minus infinity and a scaled_ of 0, so the first finite term
    // added later becomes the maximum with scaled_ 1.
    sum.maxLog_ = std::log(value);
    sum.scaled_ = value > 0 ? 1 : 0;
    return sum;
}

// The sum is held twice: plainly in value_, which can overflow, and as scaled_ * exp(maxLog_),
// which does not. Two terms with log 1000 make value_ infinite, but leave maxLog_ 1000 and scaled_
// 2, so log() gives about 1000.69.
void ExpScoreSum::add(double logTerm, double expTerm) {
    value_ += expTerm;
    if (logTerm > maxLog_) {
        // A new maximum rescales the older terms to it before counting itself as 1; maxLog_ must
        // still hold the old maximum here.
        scaled_ = scaled_ * std::exp(maxLog_ - logTerm) + 1;
        maxLog_ = logTerm;
    } else {
        scaled_ += std::exp(logTerm - maxLog_);
    }
}

void ExpScoreSum::add(double logTerm) { add(logTerm, std::exp(logTerm)); }

double ExpScoreSum::log() const {
    if (scaled_ <= 0) return -std::numeric_limits<double>::infinity();
    return maxLog_ + std::log(scaled_);
}

// Divides directly while both numbers are finite, and otherwise subtracts logs: a term of log 1000
// in a sum of log 1000.69 still gives 0.5.
double score_ratio(double logTerm, double expTerm, const ExpScoreSum& sum) {
    if (!sum.overflowed() && std::isfinite(expTerm)) return expTerm / sum.value();
    return std::exp(logTerm - sum.log());
}

// ---------------------------------------------------------------------------
// Hit sets and seen positions

bool PositionSet::insert(GenomeHit hit) {
    // Hits arrive mostly in ascending order: try the end first.
    if (hits_.empty() || hits_.back() < hit) {
        hits_.push_back(hit);
        return true;
    }
    auto at = std::lower_bound(hits_.begin(), hits_.end(), hit);
    // The false for a duplicate matters to callers: the candidate search adds to its denominator
    // only when a hit is new.
    if (at != hits_.end() && *at == hit) return false;
    hits_.insert(at, hit);
    return true;
}

namespace {
bool key_below(const std::pair<uint64_t, uint32_t>& entry, uint64_t key) { return entry.first < key; }
}  // namespace

uint32_t SeenPositions::count(uint64_t key) const {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), key, key_below);
    return (at != entries_.end() && at->first == key) ? at->second : 0;
}

// Unlike count(), this inserts a zero entry for an unknown key. Use the reference before the next
// insertion, which may move the entries.
uint32_t& SeenPositions::operator[](uint64_t key) {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), key, key_below);
    if (at == entries_.end() || at->first != key) at = entries_.insert(at, {key, 0});
    return at->second;
}

// ---------------------------------------------------------------------------
// The scorer base

ScoredSeq::ScoredSeq(std::string_view window, double logScore, uint64_t position, bool strand, int alignKind,
                     bool detectStart, bool detectEnd) {
    reset(window, logScore, position, strand, alignKind, detectStart, detectEnd);
}

ScoredSeq::ScoredSeq(const ScoredSeq& other) = default;

ScoredSeq::~ScoredSeq() = default;

ScoredSeq& ScoredSeq::operator=(const ScoredSeq& other) {
    // Without this test, clearing positions below would also empty the source.
    if (this == &other) return *this;
    positions.clear();
    window = other.window;
    logScore = other.logScore;
    expScore = other.expScore;
    cigar = other.cigar;
    offset = other.offset;
    alignKind = other.alignKind;
    detectStart = other.detectStart;
    detectEnd = other.detectEnd;
    for (const GenomeHit& hit : other.positions) positions.insert(hit);
    strand = other.strand;
    return *this;
}

void ScoredSeq::reset(std::string_view window_, double logScore_, uint64_t position, bool strand_,
                      int alignKind_, bool detectStart_, bool detectEnd_) {
    strand = strand_ ? 1 : 0;
    window.assign(window_);
    cigar.clear();
    offset = 0;
    logScore = logScore_;
    expScore = std::exp(logScore_);
    alignKind = alignKind_;
    detectStart = detectStart_;
    detectEnd = detectEnd_;
    positions.clear();
    // Uses the member strand, so that must be set first.
    positions.insert({position, strand});
}

namespace {

// Rows first .. first + count - 1 of read, as a read of their own.
void partial_read(const Read& read, size_t first, size_t count, Read& out) {
    // The rows are copied; the caller must ensure that first + count does not exceed the rows of
    // read.pwm.
    out.pwm.assign(read.pwm.begin() + first, read.pwm.begin() + first + count);
    out.length = static_cast<uint32_t>(count);
}

// Whether an alignment column takes no reference base: a read insertion or
// a soft-clipped read base.
bool takes_no_reference(char column) { return column == 'i' || column == 's'; }

size_t reference_columns(const std::string& alignment) {
    return static_cast<size_t>(std::count_if(alignment.begin(), alignment.end(),
                                             [](char c) { return !takes_no_reference(c); }));
}

// Appends the columns of one walk of an alignment, from position first on,
// with their bins.  `mirror` walks the reverse complement, skipping the
// columns that mirror a read insertion or clip of `alignment`.
void plan_walk(const Genome& genome, const std::string& alignment, const std::string& walked, bool mirror,
               uint64_t first, std::vector<Genome::PileupColumn>& plan) {
    const size_t n = alignment.size();
    // k counts reference bases, not columns: with first 100, the columns A, C, i, G land on 100,
    // 101, nowhere and 102. The walked string must be as long as alignment.
    uint64_t k = 0;
    for (size_t column = 0; column < n; ++column) {
        const char source = alignment[mirror ? n - 1 - column : column];
        if (takes_no_reference(source)) continue;
        plan.push_back(genome.pileup_column(first + k, gen_code(walked[column])));
        ++k;
    }
}

// The genome lock is held for well under a microsecond at a time, less than
// putting a waiting thread to sleep and waking it costs: spin a little first.
void take_briefly_held(std::mutex& lock) {
    // Returns with the mutex held, after at most 2000 tries and then a blocking lock; the caller
    // must release it.
    for (int spin = 0; spin < 2000; ++spin) {
        if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
}

}  // namespace

// The mutex guards only the pileup, so seenPositions, total and work must not be shared with
// another running thread.
void ScoredSeq::realign_and_accumulate(const ExpScoreSum& denominator, Genome& genome, const Read& read,
                                       SeenPositions& seenPositions, ExpScoreSum& total, std::mutex& lock,
                                       ScorerWorkspace& work) {
    if (positions.empty()) return;
    const uint32_t L = std::min<uint32_t>(read.length, static_cast<uint32_t>(read.pwm.size()));
    if (L == 0 || window.empty()) return;
    // Kept from before the realignment, because the denominator was summed from search scores and
    // the pileup weight must be a share of that same sum.
    const double searchLog = logScore;
    const double searchExp = expScore;   // weights the pileup
    consensus_of_read(read, work.consensus);
    kelmar& kernel = work.kernel;

    AlignmentResult result;
    if (alignKind == 1) {
        // Local alignment: the record and the pileup start where the local
        // alignment begins in the window; the search score is kept.
        int clip = offset;
        int refStart = 0;
        result = kernel.smith_waterman_w_track(read, work.consensus, window, clip, refStart);
        offset = refStart;
    } else {
        const std::string* target = &window;
        if (!gSAM2ZRP) {
            const int W = static_cast<int>(window.size());
            const int d = static_cast<int>((L + 3) / 4);   // ceil(L * 0.25)
            // With 100 rows, a gMAX_GAP of 3 and a window of 106, d is 25 and e is 28. The start
            // piece is bases 0 to 27, the end piece 77 to 105. A begin of 3 and an end of 25 give
            // offset 3 and last 102, a target of 100 bases.
            const int e = gMAX_GAP + d;
            int last = W - 1;
            offset = 0;
            // End detection aligns d + 1 rows; a one-position read has none.
            if (static_cast<uint32_t>(d) + 1 <= L) {
                int begin = 0, end = 0;
                if (detectStart) {
                    partial_read(read, 0, d + 1, work.partial);
                    work.piece.assign(window, 0, std::min(e, W));
                    kernel.detect_nw_ends(work.partial, work.piece, begin, end, 0);
                    offset = begin;
                }
                if (detectEnd && W > e) {
                    partial_read(read, L - 1 - d, d + 1, work.partial);
                    work.piece.assign(window, last - e, e + 1);
                    kernel.detect_nw_ends(work.partial, work.piece, begin, end, 1);
                    last = last - e + end;
                }
            }
            // Keep the target inside the window and never empty.
            offset = std::clamp(offset, 0, W - 1);
            // An end that falls before the start or past the window falls back to the window's
            // last base.
            if (last < offset || last > W - 1) last = W - 1;
            work.target.assign(window, offset, last - offset + 1);
            target = &work.target;
        }
        result = kernel.get_align_score_w_traceback2(read, work.consensus, *target, logScore);
    }
    cigar = result.second;
    expScore = std::exp(logScore);

    if (gSAM2ZRP) {
        const std::string& alignment = result.first;
        const uint64_t start = static_cast<uint64_t>(offset);
        const uint64_t covered = start + reference_columns(alignment);
        // On the other strand the bases left over after the alignment come first: a window of 106
        // with start 2 and 100 reference columns covers 102, so the mirrored walk starts at 4.
        const uint64_t mirroredStart = window.size() > covered ? window.size() - covered : 0;
        std::vector<Genome::PileupColumn>& plan = work.pileupPlan;
        std::string& reversed = work.reversedAlignment;
        plan.clear();
        reversed.clear();
        for (const GenomeHit& hit : positions) {
            if (hit.strand == strand) {
                plan_walk(genome, alignment, alignment, false, hit.position + start, plan);
                continue;
            }
            // Only the other strand's hits walk the reverse complement.
            if (reversed.empty()) reverse_comp(alignment, reversed);
            plan_walk(genome, alignment, reversed, true, hit.position + mirroredStart, plan);
        }
        const float weight = static_cast<float>(score_ratio(searchLog, searchExp, denominator));
        // The plan is complete by now, so only the additions run under the lock; the adopting
        // guard releases it on leaving.
        take_briefly_held(lock);
        std::lock_guard<std::mutex> hold(lock, std::adopt_lock);
        for (const Genome::PileupColumn& column : plan) genome.AddColumn(column, weight);
        return;
    }

    for (const GenomeHit& hit : positions) {
        const uint64_t key = hit.position + static_cast<int64_t>(offset);
        uint32_t& seen = seenPositions[key];
        // Scorers whose hits realign to the same position, on either strand, add to the total
        // once; later ones only raise the count.
        if (seen == 0) total.add(logScore, expScore);
        seen += 1;
    }
}

// ---------------------------------------------------------------------------
// Plain reads

NormalScoredSeq::NormalScoredSeq(std::string_view window, double logScore, uint64_t position, bool strand,
                                 int alignKind, bool detectStart, bool detectEnd)
    : ScoredSeq(window, logScore, position, strand, alignKind, detectStart, detectEnd) {}

NormalScoredSeq::~NormalScoredSeq() = default;

void NormalScoredSeq::score(const ExpScoreSum& denominator, Genome& genome, unsigned, const Read& read,
                            SeenPositions& seenPositions, ExpScoreSum& total, std::mutex& lock,
                            ScorerWorkspace& work) {
    realign_and_accumulate(denominator, genome, read, seenPositions, total, lock, work);
}
