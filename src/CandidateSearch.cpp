#include "CandidateSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "Check.h"
#include "Genome.h"
#include "RunSettings.h"
#include "ScoreTables.h"
#include "Vastrel.h"

// ---------------------------------------------------------------------------
// Exact start counts

namespace {
constexpr uint64_t kNoStart = std::numeric_limits<uint64_t>::max();
constexpr size_t kInitialVoteCells = 2048;

size_t first_cell(uint64_t start, uint64_t mask) {
    return static_cast<size_t>((start * 0x9E3779B97F4A7C15ull) >> 40) & mask;
}
}  // namespace

void StartCounter::clear() {
    for (uint32_t cell : used_) {
        starts_[cell] = kNoStart;
        votes_[cell] = 0;
    }
    used_.clear();
    // Every cell is free again: the next read starts in the first ones.
    if (!starts_.empty()) mask_ = std::min<uint64_t>(mask_, kInitialVoteCells - 1);
}

size_t StartCounter::cell_of(uint64_t start) const {
    size_t cell = first_cell(start, mask_);
    while (starts_[cell] != start && starts_[cell] != kNoStart) cell = (cell + 1) & mask_;
    return cell;
}

void StartCounter::grow() {
    const size_t cells = std::max(kInitialVoteCells, active() * 2);
    // New cells are free; cells past the active ones are always free.
    if (cells > starts_.size()) {
        starts_.resize(cells, kNoStart);
        votes_.resize(cells, 0);
    }
    moving_.clear();
    for (uint32_t cell : used_) {
        moving_.emplace_back(starts_[cell], votes_[cell]);
        starts_[cell] = kNoStart;
        votes_[cell] = 0;
    }
    used_.clear();
    mask_ = cells - 1;
    for (const auto& [start, votes] : moving_) {
        const size_t at = cell_of(start);
        starts_[at] = start;
        votes_[at] = votes;
        used_.push_back(static_cast<uint32_t>(at));
    }
}

void StartCounter::add(const uint64_t* starts, size_t count) {
    while ((used_.size() + count) * 2 > active()) grow();
    // Local copies, so that no store of the loop has to be read back.
    uint64_t* const keys = starts_.data();
    uint32_t* const votes = votes_.data();
    const uint64_t mask = mask_;
    size_t used = used_.size();
    used_.resize(used + count);
    uint32_t* const usedCells = used_.data();
    for (size_t i = 0; i < count; ++i) {
        const uint64_t start = starts[i];
        size_t cell = first_cell(start, mask);
        while (keys[cell] != start && keys[cell] != kNoStart) cell = (cell + 1) & mask;
        // Without a branch: whether a start is new is as good as random.
        const bool fresh = keys[cell] == kNoStart;
        keys[cell] = start;
        usedCells[used] = static_cast<uint32_t>(cell);
        used += fresh ? 1 : 0;
        ++votes[cell];
    }
    used_.resize(used);
}

uint32_t StartCounter::count(uint64_t start) const {
    if (starts_.empty()) return 0;
    const size_t at = cell_of(start);
    return starts_[at] == start ? votes_[at] : 0;
}

uint32_t StartCounter::max_count() const {
    uint32_t best = 0;
    for (uint32_t cell : used_) best = std::max(best, votes_[cell]);
    return best;
}

void StartCounter::starts_at_least(int64_t threshold, std::vector<uint64_t>& out) const {
    out.clear();
    for (uint32_t cell : used_)
        if (static_cast<int64_t>(votes_[cell]) >= threshold) out.push_back(starts_[cell]);
    std::sort(out.begin(), out.end());
}

// ---------------------------------------------------------------------------
// Vote table

namespace {
// A read's votes go into about eight cells per vote, 8192 to 65536 of them:
// a 100-base read on a small genome casts about 1000 votes, whose cells stay
// in the first-level cache; a 150-base read on a repetitive genome some 7000,
// nearly all single, which in fewer cells would crowd each other past the
// floors of the exact counts and be counted one by one after all.
constexpr unsigned kFewestSketchBits = 13;
constexpr unsigned kMostSketchBits = 16;
constexpr uint64_t kSketchMultiplier = 0x9E3779B97F4A7C15ull;
// A cell holds min(votes, 255).  The floors of the exact counts are below
// the fullest cell (at most 254), so a full cell always passes them.
constexpr uint32_t kFullCell = 255;

// The cell of start among 2^bits cells: shift = 64 - bits.
uint32_t sketch_cell(uint64_t start, unsigned shift) { return static_cast<uint32_t>((start * kSketchMultiplier) >> shift); }

// The shift for a read that casts about votes votes.
unsigned sketch_shift(uint64_t votes) {
    unsigned bits = kFewestSketchBits;
    while (bits < kMostSketchBits && (uint64_t{1} << bits) < 8 * votes) ++bits;
    return 64 - bits;
}

// One more vote in a cell; a full cell stays full.
uint32_t add_to_cell(uint8_t& cell) {
    const uint32_t votes = cell + (cell < kFullCell ? 1u : 0u);
    cell = static_cast<uint8_t>(votes);
    return votes;
}
}  // namespace

void VoteTable::clear() {
    // Many votes: clearing every cell is cheaper than finding them.
    const size_t cells = size_t{1} << (64 - shift_);
    if (sketched_ * 16 > cells) std::fill_n(sketch_.begin(), cells, 0);
    else
        for (size_t i = 0; i < sketched_; ++i) sketch_[sketch_cell(votes_[i], shift_)] = 0;
    votes_.clear();
    sketched_ = 0;
    floor_ = 0;
    peak_ = 0;
    exact_.clear();
    found_ = false;
}

template <typename List>
bool VoteTable::find_without_votes(const List* entries, size_t n, uint32_t slack) {
    if (!votes_.empty() || !filter_.find(entries, n, slack, foundMax_, selected_)) return false;
    found_ = true;
    foundThreshold_ = static_cast<int64_t>(foundMax_) - slack;
    return true;
}

namespace {
// The start a hit u of the k-mer at read offset p votes for.
inline uint64_t start_of(uint64_t u, uint64_t p) { return u > p ? u - p : 0; }

// Writes the starts of the positions' votes (k-mer at offset) to out and adds
// them to the sketch; returns the fullest cell's votes, at least peak.
template <typename P>
inline uint32_t sketch_votes(const P* positions, uint64_t count, uint64_t offset, uint64_t* out, uint8_t* sketch,
                             unsigned shift, uint32_t peak) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t start = start_of(positions[i], offset);
        out[i] = start;
        peak = std::max(peak, add_to_cell(sketch[sketch_cell(start, shift)]));
    }
    return peak;
}
}  // namespace

template <typename P>
void VoteTable::vote_hits(const P* positions, uint64_t count, uint64_t offset) {
    const size_t first = votes_.size();
    uint64_t* out = votes_.extend(count);
    // Before the exact counts are built the votes go straight into the
    // sketch, while their positions are at hand.
    if (floor_ != 0 || sketched_ != first) {
        for (uint64_t i = 0; i < count; ++i) out[i] = start_of(positions[i], offset);
        return;
    }
    start_sketch(count);
    peak_ = sketch_votes(positions, count, offset, out, sketch_.data(), shift_, peak_);
    sketched_ = first + count;
}

template void VoteTable::vote_hits(const uint64_t*, uint64_t, uint64_t);
template void VoteTable::vote_hits(const uint32_t*, uint64_t, uint64_t);

template <typename List>
void VoteTable::vote_lists(const List* entries, size_t n) {
    if (floor_ != 0 || sketched_ != votes_.size()) {
        for (size_t p = 0; p < n; ++p) vote_hits(entries[p].positions, entries[p].count, p);
        return;
    }
    // One pass over every list, the votes straight into the sketch.
    uint64_t total = 0;
    for (size_t p = 0; p < n; ++p) total += entries[p].count;
    const size_t first = votes_.size();
    uint64_t* out = votes_.extend(total);
    start_sketch(total);
    uint8_t* const sketch = sketch_.data();
    const unsigned shift = shift_;
    uint32_t peak = peak_;
    for (size_t p = 0; p < n; ++p) {
        peak = sketch_votes(entries[p].positions, entries[p].count, p, out, sketch, shift, peak);
        out += entries[p].count;
    }
    peak_ = peak;
    sketched_ = first + total;
}

template void VoteTable::vote_lists(const HashLocation*, size_t);
template void VoteTable::vote_lists(const CompactList*, size_t);

uint32_t VoteTable::count(uint64_t start) const {
    uint64_t n = 0;
    for (uint64_t vote : votes_) n += vote == start ? 1 : 0;
    return static_cast<uint32_t>(n);
}

void VoteTable::start_sketch(uint64_t expected) {
    if (sketch_.empty()) sketch_.assign(size_t{1} << kMostSketchBits, 0);
    // The cells are chosen while none holds a vote.
    if (sketched_ == 0) shift_ = sketch_shift(expected);
}

void VoteTable::count_cell(uint32_t cell, size_t upTo) {
    heavy_.clear();
    for (size_t i = 0; i < upTo; ++i)
        if (sketch_cell(votes_[i], shift_) == cell) heavy_.push_back(votes_[i]);
    exact_.add(heavy_.data(), heavy_.size());
}

void VoteTable::sketch_new_votes() {
    const size_t n = votes_.size();
    if (sketched_ == n) return;
    start_sketch(n - sketched_);
    uint8_t* const sketch = sketch_.data();
    const uint32_t floor = floor_;
    const unsigned shift = shift_;
    for (size_t i = sketched_; i < n; ++i) {
        const uint32_t cell = sketch_cell(votes_[i], shift);
        const uint32_t before = sketch[cell];
        const uint32_t inCell = add_to_cell(sketch[cell]);
        peak_ = std::max(peak_, inCell);
        if (floor == 0) continue;
        // Keep the exact counts whole: a cell reaching the floor brings in
        // its earlier votes too.
        if (floor == 1 || before >= floor) exact_.add(&votes_[i], 1);
        else if (inCell == floor) count_cell(cell, i + 1);
    }
    sketched_ = n;
}

void VoteTable::count_from(uint32_t floor) {
    exact_.clear();
    if (floor <= 1) {
        floor_ = 1;
        exact_.add(votes_.data(), votes_.size());
        return;
    }
    floor_ = floor;
    heavy_.clear();
    // Local copies: the stores to heavy could otherwise be this table's own fields.
    const size_t n = sketched_;
    uint64_t* const heavy = heavy_.extend(n);
    const uint64_t* const votes = votes_.data();
    const uint8_t* const sketch = sketch_.data();
    const unsigned shift = shift_;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        heavy[kept] = votes[i];
        kept += sketch[sketch_cell(votes[i], shift)] >= floor ? 1 : 0;
    }
    exact_.add(heavy, kept);
}

uint32_t VoteTable::max_votes() {
    if (found_) return foundMax_;
    sketch_new_votes();
    if (votes_.empty()) return 0;
    if (floor_ == 0) {
        // No cell holds two votes: every start has one.
        if (peak_ <= 1) return 1;
        // The fullest cell most often holds the best start alone: counting
        // from one vote below it keeps the best start, and those a vote
        // short of it, exact, and leaves out the many starts of two or
        // three votes a read's short chance matches give.
        count_from(std::max<uint32_t>(2, peak_ - 1));
    }
    uint32_t best = exact_.max_count();
    if (best < floor_ && floor_ > 2) {
        // The fullest cell was crowded by other starts' votes.
        count_from(2);
        best = exact_.max_count();
    }
    // Every start with floor_ (at most 2 here) votes or more is counted:
    // below it, every start has one vote.
    return best < floor_ ? 1 : best;
}

const std::vector<uint64_t>& VoteTable::starts_at_least(int64_t threshold) {
    if (found_) {
        if (threshold != foundThreshold_)
            fail_check("threshold == foundThreshold_", "src/CandidateSearch", __LINE__, __PRETTY_FUNCTION__);
        return selected_;
    }
    max_votes();   // builds the exact counts unless every start has one vote
    if (floor_ == 0 && threshold > 1) {
        selected_.clear();
        return selected_;
    }
    if (floor_ == 0 || static_cast<int64_t>(floor_) > threshold) count_from(threshold <= 1 ? 1 : static_cast<uint32_t>(threshold));
    exact_.starts_at_least(threshold, selected_);
    return selected_;
}

// ---------------------------------------------------------------------------
// Reverse strand

namespace {
// The complement of every byte: a table, since which letter comes next
// is as good as random.
struct ComplementTable {
    char letter[256];
    constexpr ComplementTable() : letter{} {
        for (int c = 0; c < 256; ++c) letter[c] = 'n';
        const char* const from = "ACGTacgt-";
        const char* const to = "TGCAtgca-";
        for (int i = 0; from[i] != 0; ++i) letter[static_cast<unsigned char>(from[i])] = to[i];
    }
};
constexpr ComplementTable kComplement;

char complement_letter(char c) { return kComplement.letter[static_cast<unsigned char>(c)]; }
}  // namespace

void reverse_comp(const std::string& text, std::string& out) {
    out.resize(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) out[i] = complement_letter(text[n - 1 - i]);
}

std::string reverse_comp(const std::string& text) {
    std::string out;
    reverse_comp(text, out);
    return out;
}

void reverse_complement_read(const Read& read, Read& out) {
    const size_t L = std::min<size_t>(read.length, read.pwm.size());
    out.name = read.name;
    out.pwm.resize(L);
    for (size_t j = 0; j < L; ++j) {
        const BaseRow& row = read.pwm[j];
        out.pwm[L - 1 - j] = BaseRow{row[3], row[2], row[1], row[0]};
    }
    out.length = static_cast<uint32_t>(L);
    out.seq.clear();
    // The first q quality letters, last first, in place: assigning from
    // reverse iterators would build a temporary string.
    const size_t q = std::min(L, read.qual.size());
    out.qual.resize(q);
    for (size_t j = 0; j < q; ++j) out.qual[j] = read.qual[q - 1 - j];
}

void build_reverse_strand(const Read& read, const std::string& text, uint32_t slot, ReverseStrand& out) {
    reverse_comp(text, out.text);
    reverse_complement_read(read, out.read);
    out.built = true;
    out.slot = slot;
}

void read_text(const Read& read, std::string& text) {
    const size_t L = std::min<size_t>(read.length, read.pwm.size());
    text.clear();
    // A FASTQ record (it has a quality line) gives a row for every character
    // of its sequence line; a FASTA record none for line breaks and blanks.
    if (!read.qual.empty()) {
        text.assign(read.seq, 0, std::min(L, read.seq.size()));
    } else {
        text.reserve(L);
        for (char c : read.seq) {
            if (text.size() == L) break;
            const bool ignored = c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
            if (!ignored) text += c;
        }
    }
    // Reads without a text, and any row the text does not cover: the consensus.
    for (size_t i = text.size(); i < L; ++i) {
        const BaseRow& r = read.pwm[i];
        text += consensus_letter(r[0], r[1], r[2], r[3]);
    }
}

std::string read_text(const Read& read) {
    std::string text;
    read_text(read, text);
    return text;
}

// ---------------------------------------------------------------------------
// Seed voting

namespace {

constexpr uint64_t kNoKey = ~uint64_t{0};

// Every cache line of an entry's positions.  Most lists span one or two:
// their first and last lines are asked for without a loop, whose length
// would be as good as random.
// An empty list (no positions, or none) gets two harmless hints: whether a
// k-mer has hits is not worth a branch either.
template <typename List>
void prefetch_lines_of(const List& hit) {
    constexpr uintptr_t kLine = 64;
    constexpr uint64_t kPerLine = kLine / sizeof(*hit.positions);
    const uintptr_t first = reinterpret_cast<uintptr_t>(hit.positions);
    const uintptr_t last = first + (hit.count - 1) * sizeof(*hit.positions);   // wraps when empty
    __builtin_prefetch(reinterpret_cast<const void*>(first));
    __builtin_prefetch(reinterpret_cast<const void*>(last));
    if (hit.count > kPerLine)
        for (uintptr_t line = (first & ~(kLine - 1)) + kLine; line < (last & ~(kLine - 1)); line += kLine)
            __builtin_prefetch(reinterpret_cast<const void*>(line));
}

// Calls f(p, key) for every k-mer start p of the text letter(0 .. n - 1)
// that has a key.  Rolling keys, as kelmar::get_hash forms them: 2 bits per
// base, the first base most significant; a k-mer with another letter has
// no key.
template <typename Letter, typename F>
void for_each_key(size_t n, Letter letter, F&& f) {
    const int k = gMER_SIZE;
    if (k <= 0 || k > 32 || n < static_cast<size_t>(k)) return;
    const uint64_t mask = k == 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * k)) - 1;
    uint64_t key = 0;
    int valid = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t code = bs_code(letter(i));
        if (code > 3) {
            valid = 0;
        } else {
            key = ((key << 2) | code) & mask;
            ++valid;
        }
        if (i + 1 >= static_cast<size_t>(k) && valid >= k) f(i + 1 - k, key);
    }
}

template <typename F>
void for_each_key(const std::string& text, F&& f) {
    for_each_key(text.size(), [&](size_t i) { return text[i]; }, f);
}

// Starts loading the index entry of key, in the compact form when the
// index has it (a hint only).
[[gnu::always_inline]] inline void prefetch_entry(const Vastrel& genome, const CompactIndex* compact, uint64_t key) {
    if (compact) compact->prefetch(key);
    else genome.prefetch_key(key);
}

}  // namespace

template <typename List, typename Find>
void KmerLookups::look_up_keys(std::vector<List>& hits, Find&& find) {
    // Copies of the entries, so that the voting reads them from one block.
    hits.assign(keys_.size(), List{nullptr, 0});
    for (size_t p = 0; p < keys_.size(); ++p) {
        if (keys_[p] == kNoKey) continue;
        const List hit = find(keys_[p]);
        hits[p] = hit;
        prefetch_lines_of(hit);
    }
}

void KmerLookups::look_up_all(const Vastrel& genome, const std::string& text) {
    batch_ = nullptr;
    const int k = gMER_SIZE;
    if (k <= 0 || k > 32 || text.size() < static_cast<size_t>(k)) return;
    const CompactIndex* compact = genome.compact_index();
    keys_.assign(text.size() - k + 1, kNoKey);
    for_each_key(text, [&](size_t p, uint64_t key) {
        keys_[p] = key;
        prefetch_entry(genome, compact, key);
    });
    compact_ = compact != nullptr;
    if (compact) {
        look_up_keys(compactHits_, [&](uint64_t key) { return compact->find(key); });
    } else {
        look_up_keys(hits_, [&](uint64_t key) {
            const HashLocation* hit = genome.find_key(key);
            return hit ? *hit : HashLocation{nullptr, 0};
        });
    }
    batch_ = &text;
}

void KmerLookups::prefetch_entries(const Vastrel& genome, const std::string& text, bool reverseStrand) {
    const CompactIndex* compact = genome.compact_index();
    const auto prefetch = [&](size_t, uint64_t key) { prefetch_entry(genome, compact, key); };
    if (!reverseStrand) {
        for_each_key(text, prefetch);
        return;
    }
    // The reverse complement's letters, read off text without building it.
    const size_t n = text.size();
    for_each_key(n, [&](size_t i) { return complement_letter(text[n - 1 - i]); }, prefetch);
}

namespace {

// Looks up the k-mer at p and votes with its hits; false when it has none.
bool vote_at(const Vastrel& genome, const std::string& text, uint64_t p, VoteTable& votes, KmerLookups& kmers) {
    return kmers.with_hits(genome, text, p,
                           [&](const auto& list) { votes.vote_hits(list.positions, list.count, p); });
}

}  // namespace

// The reference route, against which the fast ones are checked on real
// data: built with TALVOR_PLAIN_VOTES, every strand goes through the jump
// loop below, one k-mer at a time, each looked up on its own (with a jump
// of 1 it visits every k-mer, as the fast routes do): no batched lookups,
// no seed filter, no one pass over the lists.  The SAM file must not move.
#ifdef TALVOR_PLAIN_VOTES
constexpr bool kPlainVotes = true;
#else
constexpr bool kPlainVotes = false;
#endif

SeedVotes vote_seeds(const Vastrel& genome, const std::string& text, VoteTable& votes, KmerLookups& kmers,
                     bool tryFilter) {
    SeedVotes result;
    votes.clear();
    const uint64_t L = text.size();
    const uint64_t k = static_cast<uint64_t>(gMER_SIZE);
    if (gMER_SIZE <= 0 || L < k) {
        kmers.forget();
        return result;
    }
    const uint64_t N = L - k + 1;
    const uint64_t jump = gJUMP_SIZE == 0 ? 1 : gJUMP_SIZE;
    if (kPlainVotes) kmers.forget();   // the caller's batch too
    const bool fastRoutes = !kPlainVotes && jump == 1;
    // With a jump of 1 every k-mer is visited: look them all up at once
    // (the caller may have done so already).
    if (fastRoutes && !kmers.holds(text)) kmers.look_up_all(genome, text);
    // With every k-mer looked up, a strand that matches somewhere well needs
    // only a few of the votes.
    if (fastRoutes && kmers.holds(text)) {
        const auto find_without_votes = [&](const auto* entries, size_t n) {
            return SeedFilter::worth_trying(entries, n) &&
                   votes.find_without_votes(entries, n, static_cast<uint32_t>(gTOP_K_HASH));
        };
        const bool filtered = tryFilter && gTOP_K_HASH >= 0 && genome.positions_ascend() &&
                              kmers.with_entries(find_without_votes);
        // Else every k-mer votes, in order; the k-mers after the last one
        // with hits have none, so the last k-mer never adds a vote.
        if (!filtered) kmers.with_entries([&](const auto* entries, size_t n) { votes.vote_lists(entries, n); });
        result.maxVotes = votes.max_votes();
        result.threshold = static_cast<int64_t>(result.maxVotes) - gTOP_K_HASH;
        result.strong = filtered && 2 * uint64_t{result.maxVotes} >= N;
        kmers.forget();
        return result;
    }
    bool anyHit = false;
    uint64_t lastVoted = 0;
    uint64_t p = 0;
    while (true) {
        if (!vote_at(genome, text, p, votes, kmers)) {
            if (p == N - 1) break;
            ++p;
            continue;
        }
        anyHit = true;
        lastVoted = p;
        p += jump;
        if (p >= N) break;
    }
    // The threshold is taken before the last k-mer votes.
    result.threshold = static_cast<int64_t>(votes.max_votes()) - gTOP_K_HASH;

    // One k-mer near the read's end, when the step jumped over it.
    const uint64_t m = lastVoted + 1;
    if (anyHit && m < N && m < L - k) {
        for (uint64_t s = L - k; s > m; --s)
            if (vote_at(genome, text, s, votes, kmers)) break;
    }
    result.maxVotes = votes.max_votes();
    kmers.forget();
    return result;
}

// ---------------------------------------------------------------------------
// One strand's search

namespace {

enum class LoopEnd { Finished, ReturnNow };

class StrandSearch {
public:
    StrandSearch(Vastrel& genome, CandidateMap& candidates, const Read& read, const std::string& text,
                 double minScore, double topScore, ExpScoreSum& denominator, int strand, WorkerScratch& work)
        : genome_(genome), candidates_(candidates), read_(read), text_(text), topScore_(topScore),
          denominator_(denominator), strand_(strand), work_(work), minScore_(minScore) {}

    int run(double& bestScore, int pass);

private:
    LoopEnd candidate_loop(int pass);
    void accept(uint64_t start, const std::string& window, double v, int pass);
    bool edge_differs(const std::string& window, size_t from, size_t to) const;
    // The read's row gains towards checkRow, computed at the first window.
    const RowGains& row_gains(int checkRow);
    // The check row's give-up bound: only windows that cannot reach
    // minScore_ are given up there.
    float check_bound(int checkRow);
    uint32_t soft_clip_length() const;

    Vastrel& genome_;
    CandidateMap& candidates_;
    const Read& read_;
    const std::string& text_;
    const double topScore_;
    ExpScoreSum& denominator_;
    const int strand_;
    WorkerScratch& work_;

    double minScore_;
    double bestScore_ = 0;
    float dynamicThreshold_ = 0;
    int perfectHits_ = 0;
    uint64_t improvements_ = 0;   // 64 bits: each perfect hit adds 5 x gMAX_MATCHES
    SeedVotes votes_;
    bool gainsKnown_ = false;   // work_.gains are read_'s
    double boundFor_ = 0;       // the minScore_ that checkBound_ was computed for
    float checkBound_ = 0;
    bool boundKnown_ = false;
};

// Whether text and window differ, under the k-mer codes, anywhere in the
// index range [from, to) of both.
bool StrandSearch::edge_differs(const std::string& window, size_t from, size_t to) const {
    to = std::min({to, text_.size(), window.size()});
    for (size_t i = from; i < to; ++i)
        if (bs_code(text_[i]) != bs_code(window[i])) return true;
    return false;
}

const RowGains& StrandSearch::row_gains(int checkRow) {
    if (!gainsKnown_) {
        work_.scorer.kernel.row_gains(read_, checkRow, work_.gains);
        gainsKnown_ = true;
    }
    return work_.gains;
}

float StrandSearch::check_bound(int checkRow) {
    if (!boundKnown_ || boundFor_ != minScore_) {
        checkBound_ = kelmar::check_row_bound(row_gains(checkRow), minScore_);
        boundFor_ = minScore_;
        boundKnown_ = true;
    }
    return checkBound_;
}

void StrandSearch::accept(uint64_t start, const std::string& window, double v, int pass) {
    const uint64_t L = text_.size();
    const uint64_t g = static_cast<uint64_t>(std::max(gMAX_GAP, 0));
    const std::string* key = &window;
    std::string widened;
    uint64_t position = start;
    bool detectStart = false, detectEnd = false;

    const bool considered = pass == 0 && start > g && start + L + g < gGenSizeBp;
    if (considered) {
        const bool startDiffers = edge_differs(window, 0, g);
        const bool endDiffers = edge_differs(window, L > g ? L - g : 0, L);
        if (startDiffers || endDiffers) {
            const uint64_t from = startDiffers ? start - g : start;
            const uint64_t length = L + (startDiffers ? g : 0) + (endDiffers ? g : 0);
            widened = genome_.GetString(from, static_cast<unsigned>(length));
            if (!widened.empty()) {
                key = &widened;
                position = from;
                detectStart = startDiffers;
                detectEnd = endDiffers;
            }
        }
    }

    const GenomeHit hit{position, strand_};
    if (ScoredSeq* found = candidates_.find(*key)) {
        if (found->positions.insert(hit)) denominator_.add(v);
        return;
    }
    candidates_.add(*key, v, position, strand_ != 0, pass, detectStart, detectEnd);
    denominator_.add(v);
}

LoopEnd StrandSearch::candidate_loop(int pass) {
    const unsigned L = static_cast<unsigned>(text_.size());
    const int checkRow = static_cast<int>(0.5 * L);
    const uint64_t improvementLimit = static_cast<uint64_t>(gMAX_PRE_MATCHES_HALF);
    kelmar& kernel = work_.scorer.kernel;
    const std::vector<uint64_t>& starts = work_.votes.starts_at_least(votes_.threshold);
    // The reference text of the window two candidates ahead loads while
    // this one is scored.
    constexpr size_t kWindowsAhead = 2;
    const auto prefetch_window = [&](size_t i) {
        if (i >= starts.size()) return;
        genome_.prefetch_text(starts[i]);
        genome_.prefetch_text(starts[i] + L - 1);
    };
    for (size_t i = 0; i < kWindowsAhead; ++i) prefetch_window(i);
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint64_t start = starts[i];
        prefetch_window(i + kWindowsAhead);
        if (improvements_ > improvementLimit) break;
        std::string& window = work_.window;
        if (!genome_.text_into(start, L, false, window)) continue;
        const double v = pass == 0 ? kernel.get_align_score(read_, window, 0, checkRow, check_bound(checkRow),
                                                            row_gains(checkRow))
                                   : kernel.get_align_score(read_, window, pass, checkRow, dynamicThreshold_);
        if (v >= bestScore_) {
            bestScore_ = v;
            if (v >= topScore_) {
                ++perfectHits_;
                improvements_ += 5 * static_cast<uint64_t>(gMAX_MATCHES);
                if (perfectHits_ > gMAX_MATCHES || (gUNIQUE && perfectHits_ != 1)) return LoopEnd::ReturnNow;
                dynamicThreshold_ = static_cast<float>(v * 0.49);
            } else {
                ++improvements_;
                dynamicThreshold_ = static_cast<float>(v * 0.44);
            }
            minScore_ = 2.0 * static_cast<double>(dynamicThreshold_);
        }
        if (v >= minScore_) {
            accept(start, window, v, pass);
            if (pass == 1) break;
        }
    }
    return LoopEnd::Finished;
}

// The shortest read whose local alignment is significant.
uint32_t StrandSearch::soft_clip_length() const {
    const float divisor = gMATCH * gEvalLambda / gADJUST;
    const double L = static_cast<double>(text_.size());
    const double T = std::ceil(2.0 * std::log(static_cast<double>(gGenSizeBp0) * 0.711 * L /
                                              static_cast<double>(gSW_Eval_cutoff)) /
                               static_cast<double>(divisor));
    if (!(T > 0)) return 0;
    if (T >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(T);
}

int StrandSearch::run(double& bestScore, int pass) {
    bestScore_ = minScore_;
    bestScore = bestScore_;
    votes_ = vote_seeds(genome_, text_, work_.votes, work_.kmers[strand_ == 1 ? 1 : 0], !work_.strongStrand);
    if (votes_.strong) work_.strongStrand = true;
    if (votes_.maxVotes < 2) return 0;

    dynamicThreshold_ = static_cast<float>(0.44 * minScore_);
    LoopEnd end = candidate_loop(pass);
    if (end == LoopEnd::Finished && pass == 0 && gSOFT_CLIP && improvements_ == 0) {
        const uint32_t T = soft_clip_length();
        if (text_.size() < T) {
            bestScore = 0;
            return perfectHits_;
        }
        bestScore_ = std::max(0.5 * topScore_, static_cast<double>(static_cast<float>(T) * gMATCH));
        improvements_ = 0;
        end = candidate_loop(1);
    }
    if (end == LoopEnd::Finished && improvements_ == 0) bestScore_ = 0;
    bestScore = bestScore_;
    return perfectHits_;
}

void reject_read(uint32_t slot, double outcome) {
    clearMapAt(slot);
    gReadDenominator[slot].clear();
    gTopReadScore[slot] = outcome;
}

}  // namespace

int align_sequence(Vastrel& genome, CandidateMap& candidates, const Read& read, const std::string& text,
                   double minScore, double topScore, ExpScoreSum& denominator, double& bestScore, int strand,
                   int pass, WorkerScratch& work) {
    StrandSearch search(genome, candidates, read, text, minScore, topScore, denominator, strand, work);
    return search.run(bestScore, pass);
}

// ---------------------------------------------------------------------------
// Per read

void set_top_matches(Vastrel& genome, uint32_t slot, const std::string& text, uint32_t& unmatchedCount,
                     uint32_t& matchedCount, WorkerScratch& work) {
    ReverseStrand& reverse = work.reverse;
    reverse.built = false;
    work.strongStrand = false;
    work.kmers[0].forget();
    work.kmers[1].forget();
    const Read* stored = gReadArray[slot].get();
    const uint32_t L = stored ? stored->length : 0;
    // The text must cover every row (read_text makes it so).
    if (stored == nullptr || L < gMinReadL || L < static_cast<uint32_t>(gMER_SIZE) || text.size() != L ||
        stored->pwm.size() < L) {
        ++unmatchedCount;
        reject_read(slot, -2);
        return;
    }
    const Read& read = *stored;
    CandidateMap& candidates = gReadLocs[slot];

    // Both strands' k-mers are looked up before the self-score and either
    // search, so that the loads of their positions overlap that work.
    if (gMATCH_NEG_STRAND) build_reverse_strand(read, text, slot, reverse);
    if (gJUMP_SIZE <= 1) {
        if (gMATCH_POS_STRAND) work.kmers[0].look_up_all(genome, text);
        if (gMATCH_NEG_STRAND) work.kmers[1].look_up_all(genome, reverse.text);
    }

    const double self = work.scorer.kernel.get_align_score(read, text, 0u, L - 1);
    if (static_cast<double>(gCUTOFF_SCORE) > self) {
        ++unmatchedCount;
        reject_read(slot, -3);
        return;
    }
    const double minScore = perc ? static_cast<double>(gALIGN_SCORE) * self : static_cast<double>(gALIGN_SCORE);
    const double topScore = self - 1e-5;

    ExpScoreSum denominator;
    double forwardBest = 0, reverseBest = 0;
    if (gMATCH_POS_STRAND) {
        const int hits = align_sequence(genome, candidates, read, text, minScore, topScore, denominator,
                                        forwardBest, 0, 0, work);
        if (hits > 1 && gUNIQUE) {
            ++matchedCount;
            reject_read(slot, 999999);
            work.kmers[1].forget();
            return;
        }
    }
    if (gMATCH_NEG_STRAND) {
        const int hits = align_sequence(genome, candidates, reverse.read, reverse.text, minScore, topScore,
                                        denominator, reverseBest, 1, 0, work);
        if (hits > 1 && gUNIQUE) {
            ++matchedCount;
            reject_read(slot, 999999);
            return;
        }
    }
    if (!gMATCH_POS_STRAND && !gMATCH_NEG_STRAND) {
        ++unmatchedCount;
        reject_read(slot, -3);
        return;
    }
    if (!candidates.empty()) {
        ++matchedCount;
        gReadDenominator[slot] = denominator;
        gTopReadScore[slot] = reverseBest > forwardBest ? reverseBest : forwardBest;
    } else {
        ++unmatchedCount;
        gReadDenominator[slot].clear();
        gTopReadScore[slot] = 0;
    }
}

void set_top_matches_of_batch(Vastrel& genome, uint32_t first, uint32_t count, std::vector<std::string>& texts,
                              uint32_t& unmatchedCount, uint32_t& matchedCount, WorkerScratch& work,
                              const std::function<void(uint32_t)>& afterEach,
                              const std::function<void(uint32_t)>& outOfMemory) {
    if (count == 0) return;
    read_text(*gReadArray[first], texts[0]);
    for (uint32_t i = 0; i < count; ++i) {
        // The index entries of the next read's seeds load while this read
        // is searched.
        if (i + 1 < count) {
            read_text(*gReadArray[first + i + 1], texts[i + 1]);
            if (gJUMP_SIZE <= 1) {
                if (gMATCH_POS_STRAND) KmerLookups::prefetch_entries(genome, texts[i + 1], false);
                if (gMATCH_NEG_STRAND) KmerLookups::prefetch_entries(genome, texts[i + 1], true);
            }
        }
        const uint32_t matchedBefore = matchedCount, unmatchedBefore = unmatchedCount;
        // One read too large for memory must not end the run.
        const auto gave_up = [&] {
            if (!outOfMemory) return false;
            matchedCount = matchedBefore;
            unmatchedCount = unmatchedBefore + 1;
            reject_read(first + i, 0);
            outOfMemory(i);
            return true;
        };
        try {
            set_top_matches(genome, first + i, texts[i], unmatchedCount, matchedCount, work);
            if (afterEach) afterEach(i);
        } catch (const std::bad_alloc&) {
            if (!gave_up()) throw;
        } catch (const std::length_error&) {   // a matrix too large to count its cells
            if (!gave_up()) throw;
        }
    }
}
