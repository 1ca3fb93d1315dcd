#include "CandidateSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Genome.h"
#include "RunSettings.h"
#include "ScoreTables.h"
#include "Vastrel.h"

// ---------------------------------------------------------------------------
// Vote table: open addressing over the voted start positions.

namespace {
constexpr uint64_t kNoStart = std::numeric_limits<uint64_t>::max();
constexpr size_t kInitialVoteCells = 1024;
}  // namespace

void VoteTable::clear() {
    for (uint32_t cell : used_) cells_[cell].start = kNoStart;
    used_.clear();
}

size_t VoteTable::cell_of(uint64_t start) const {
    size_t cell = static_cast<size_t>((start * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    while (cells_[cell].start != start && cells_[cell].start != kNoStart) cell = (cell + 1) & mask_;
    return cell;
}

void VoteTable::grow() {
    std::vector<Cell> old;
    old.swap(cells_);
    const size_t size = old.empty() ? kInitialVoteCells : old.size() * 2;
    cells_.assign(size, Cell{kNoStart, 0});
    mask_ = size - 1;
    std::vector<uint32_t> oldUsed;
    oldUsed.swap(used_);
    for (uint32_t cell : oldUsed) {
        const size_t at = cell_of(old[cell].start);
        cells_[at] = old[cell];
        used_.push_back(static_cast<uint32_t>(at));
    }
}

uint32_t VoteTable::vote(uint64_t start) {
    if ((used_.size() + 1) * 2 > cells_.size()) grow();
    const size_t at = cell_of(start);
    Cell& cell = cells_[at];
    if (cell.start == kNoStart) {
        cell = Cell{start, 0};
        used_.push_back(static_cast<uint32_t>(at));
    }
    return ++cell.votes;
}

uint32_t VoteTable::count(uint64_t start) const {
    if (cells_.empty()) return 0;
    const Cell& cell = cells_[cell_of(start)];
    return cell.start == start ? cell.votes : 0;
}

const std::vector<uint64_t>& VoteTable::starts_at_least(int64_t threshold) {
    selected_.clear();
    for (uint32_t cell : used_)
        if (static_cast<int64_t>(cells_[cell].votes) >= threshold) selected_.push_back(cells_[cell].start);
    std::sort(selected_.begin(), selected_.end());
    return selected_;
}

// ---------------------------------------------------------------------------
// Reverse strand

namespace {
char complement_letter(char c) {
    switch (c) {
        case 'A': return 'T';
        case 'C': return 'G';
        case 'G': return 'C';
        case 'T': return 'A';
        case 'a': return 't';
        case 'c': return 'g';
        case 'g': return 'c';
        case 't': return 'a';
        case '-': return '-';
        default: return 'n';
    }
}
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
    const size_t q = std::min(L, read.qual.size());
    out.qual.assign(read.qual.rbegin() + (read.qual.size() - q), read.qual.rend());
}

std::string read_text(const Read& read) {
    const size_t L = std::min<size_t>(read.length, read.pwm.size());
    std::string text;
    text.reserve(L);
    // A FASTQ record (it has a quality line) gives a row for every character
    // of its sequence line; a FASTA record none for line breaks and blanks.
    const bool everyCharacterIsARow = !read.qual.empty();
    for (char c : read.seq) {
        if (text.size() == L) break;
        const bool ignored = c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
        if (everyCharacterIsARow || !ignored) text += c;
    }
    // Reads without a text, and any row the text does not cover: the consensus.
    for (size_t i = text.size(); i < L; ++i) {
        const BaseRow& r = read.pwm[i];
        text += consensus_letter(r[0], r[1], r[2], r[3]);
    }
    return text;
}

// ---------------------------------------------------------------------------
// Seed voting

namespace {

// Looks up the k-mer at p and votes with its hits; false when it has none.
bool vote_at(Genome& genome, const std::string& text, uint64_t p, VoteTable& votes, std::string& kmer,
             uint32_t& maxVotes) {
    kmer.assign(text, p, static_cast<size_t>(gMER_SIZE));
    const HashLocation* hits = genome.GetMatches(kmer);
    if (hits == nullptr || hits->count == 0) return false;
    for (uint64_t i = 0; i < hits->count; ++i) {
        const uint64_t u = hits->positions[i];
        maxVotes = std::max(maxVotes, votes.vote(u > p ? u - p : 0));
    }
    return true;
}

}  // namespace

SeedVotes vote_seeds(Genome& genome, const std::string& text, VoteTable& votes, std::string& kmer) {
    SeedVotes result;
    votes.clear();
    const uint64_t L = text.size();
    const uint64_t k = static_cast<uint64_t>(gMER_SIZE);
    if (gMER_SIZE <= 0 || L < k) return result;
    const uint64_t N = L - k + 1;
    const uint64_t jump = gJUMP_SIZE == 0 ? 1 : gJUMP_SIZE;
    bool anyHit = false;
    uint64_t lastVoted = 0;
    uint64_t p = 0;
    while (true) {
        if (!vote_at(genome, text, p, votes, kmer, result.maxVotes)) {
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
    result.threshold = static_cast<int64_t>(result.maxVotes) - gTOP_K_HASH;

    // One k-mer near the read's end, when the step jumped over it.
    const uint64_t m = lastVoted + 1;
    if (anyHit && m < N && m < L - k) {
        for (uint64_t s = L - k; s > m; --s)
            if (vote_at(genome, text, s, votes, kmer, result.maxVotes)) break;
    }
    return result;
}

// ---------------------------------------------------------------------------
// One strand's search

namespace {

enum class LoopEnd { Finished, ReturnNow };

class StrandSearch {
public:
    StrandSearch(Genome& genome, CandidateMap& candidates, const Read& read, const std::string& text,
                 double minScore, double topScore, ExpScoreSum& denominator, int strand, WorkerScratch& work)
        : genome_(genome), candidates_(candidates), read_(read), text_(text), topScore_(topScore),
          denominator_(denominator), strand_(strand), work_(work), minScore_(minScore) {}

    int run(double& bestScore, int pass);

private:
    LoopEnd candidate_loop(int pass);
    void accept(uint64_t start, const std::string& window, double v, int pass);
    bool edge_differs(const std::string& window, size_t from, size_t to) const;
    uint32_t soft_clip_length() const;

    Genome& genome_;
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
    uint32_t improvements_ = 0;
    SeedVotes votes_;
};

// Whether text and window differ, under the k-mer codes, anywhere in the
// index range [from, to) of both.
bool StrandSearch::edge_differs(const std::string& window, size_t from, size_t to) const {
    to = std::min({to, text_.size(), window.size()});
    for (size_t i = from; i < to; ++i)
        if (bs_code(text_[i]) != bs_code(window[i])) return true;
    return false;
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
    const uint32_t improvementLimit = static_cast<uint32_t>(gMAX_PRE_MATCHES_HALF);
    kelmar& kernel = work_.scorer.kernel;
    for (uint64_t start : work_.votes.starts_at_least(votes_.threshold)) {
        if (improvements_ > improvementLimit) break;
        const std::string window = genome_.GetString(start, L);
        if (window.empty()) continue;
        const double v = kernel.get_align_score(read_, window, pass, checkRow, dynamicThreshold_);
        if (v >= bestScore_) {
            bestScore_ = v;
            if (v >= topScore_) {
                ++perfectHits_;
                improvements_ += 5 * static_cast<uint32_t>(gMAX_MATCHES);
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
    votes_ = vote_seeds(genome_, text_, work_.votes, work_.kmer);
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

int align_sequence(Genome& genome, CandidateMap& candidates, const Read& read, const std::string& text,
                   double minScore, double topScore, ExpScoreSum& denominator, double& bestScore, int strand,
                   int pass, WorkerScratch& work) {
    StrandSearch search(genome, candidates, read, text, minScore, topScore, denominator, strand, work);
    return search.run(bestScore, pass);
}

// ---------------------------------------------------------------------------
// Per read

void set_top_matches(Vastrel& genome, uint32_t slot, const std::string& text, uint32_t& unmatchedCount,
                     uint32_t& matchedCount, WorkerScratch& work) {
    ReverseStrand& reverse = gReverseReads[slot];
    reverse.built = false;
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
            return;
        }
    }
    if (gMATCH_NEG_STRAND) {
        reverse_comp(text, reverse.text);
        reverse_complement_read(read, reverse.read);
        reverse.built = true;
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
