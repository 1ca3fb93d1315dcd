#include "search/VoteTable.h"

#include <algorithm>

#include "settings/Check.h"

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

template bool VoteTable::find_without_votes(const HashLocation*, size_t, uint32_t);
template bool VoteTable::find_without_votes(const CompactList*, size_t, uint32_t);
