#include "search/CandidateSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "reference/Genome.h"
#include "reference/Vastrel.h"
#include "settings/Check.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

// ---------------------------------------------------------------------------
// Seed voting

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

    // The shares of the best score so far that dynamicThreshold_ takes;
    // minScore_ is twice the threshold, so a later window must reach 88% of
    // the best, or 98% once the best is a perfect hit.
    static constexpr double kThresholdShare = 0.44;
    static constexpr double kPerfectHitThresholdShare = 0.49;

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
    candidates_.add(*key, v, position, strand_ != 0, pass, detectStart, detectEnd, work_.spareScorers);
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
                dynamicThreshold_ = static_cast<float>(v * kPerfectHitThresholdShare);
            } else {
                ++improvements_;
                dynamicThreshold_ = static_cast<float>(v * kThresholdShare);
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
    const double T = significant_length(gGenSizeBp0, static_cast<double>(text_.size()), gSW_Eval_cutoff, 2.0);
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

    dynamicThreshold_ = static_cast<float>(kThresholdShare * minScore_);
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

void reject_read(uint32_t slot, double outcome, SpareScorers& spare) {
    clearMapAt(slot, spare);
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
        reject_read(slot, kOutcomeUnusableRead, work.spareScorers);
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
        reject_read(slot, kOutcomeNotSearched, work.spareScorers);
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
            reject_read(slot, kOutcomeNotUnique, work.spareScorers);
            work.kmers[1].forget();
            return;
        }
    }
    if (gMATCH_NEG_STRAND) {
        const int hits = align_sequence(genome, candidates, reverse.read, reverse.text, minScore, topScore,
                                        denominator, reverseBest, 1, 0, work);
        if (hits > 1 && gUNIQUE) {
            ++matchedCount;
            reject_read(slot, kOutcomeNotUnique, work.spareScorers);
            return;
        }
    }
    if (!gMATCH_POS_STRAND && !gMATCH_NEG_STRAND) {
        ++unmatchedCount;
        reject_read(slot, kOutcomeNotSearched, work.spareScorers);
        return;
    }
    if (!candidates.empty()) {
        ++matchedCount;
        gReadDenominator[slot] = denominator;
        gTopReadScore[slot] = reverseBest > forwardBest ? reverseBest : forwardBest;
    } else {
        ++unmatchedCount;
        gReadDenominator[slot].clear();
        gTopReadScore[slot] = kOutcomeNoCandidates;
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
            reject_read(first + i, kOutcomeNoCandidates, work.spareScorers);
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
