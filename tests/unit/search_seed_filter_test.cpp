// The seed filter: whenever it answers, the highest count and the starts
// within the slack of it are those that counting every vote gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "search/SeedFilter.h"

namespace {

// Position lists of a read strand's k-mers, one per read offset.
struct Lists {
    std::vector<std::vector<uint64_t>> positions;

    std::vector<HashLocation> entries() const {
        std::vector<HashLocation> out;
        for (const auto& list : positions) out.push_back(HashLocation{list.data(), list.size()});
        return out;
    }
};

struct Answer {
    uint32_t maxVotes = 0;
    std::vector<uint64_t> starts;
    bool operator==(const Answer&) const = default;
};

// Every hit u of offset p votes for u - p (0 when u <= p).
Answer plain_answer(const Lists& lists, uint32_t slack) {
    std::map<uint64_t, uint32_t> counts;
    for (size_t p = 0; p < lists.positions.size(); ++p)
        for (uint64_t u : lists.positions[p]) ++counts[u > p ? u - p : 0];
    Answer answer;
    for (const auto& [start, n] : counts) answer.maxVotes = std::max(answer.maxVotes, n);
    for (const auto& [start, n] : counts)
        if (static_cast<int64_t>(n) >= static_cast<int64_t>(answer.maxVotes) - slack) answer.starts.push_back(start);
    return answer;
}

// The filter on the lists as 64-bit positions and as 32-bit ones (the
// compact index's form, read whole when short): both must give the same.
bool filter_answer(SeedFilter& filter, const Lists& lists, uint32_t slack, Answer& answer) {
    const std::vector<HashLocation> entries = lists.entries();
    const bool wide = filter.find(entries.data(), entries.size(), slack, answer.maxVotes, answer.starts);
    // One block with room past its last list, as the index keeps.
    std::vector<uint32_t> block;
    for (const auto& list : lists.positions) block.insert(block.end(), list.begin(), list.end());
    block.resize(block.size() + CompactList::kReadable, 0);
    std::vector<CompactList> compact;
    size_t at = 0;
    for (const auto& list : lists.positions) {
        compact.push_back(CompactList{block.data() + at, list.size()});
        at += list.size();
    }
    Answer narrow;
    EXPECT_EQ(filter.find(compact.data(), compact.size(), slack, narrow.maxVotes, narrow.starts), wide);
    if (wide) {
        EXPECT_EQ(narrow.maxVotes, answer.maxVotes);
        EXPECT_EQ(narrow.starts, answer.starts);
    }
    EXPECT_EQ(SeedFilter::worth_trying(compact.data(), compact.size()),
              SeedFilter::worth_trying(entries.data(), entries.size()));
    return wide;
}

// A read strand of n k-mers: `strong` starts, each held by a share of the
// lists (a read from there with errors), over random hits; some lists long,
// some empty.
Lists random_strand(std::mt19937_64& random, size_t n, const std::vector<std::pair<uint64_t, double>>& strong) {
    std::vector<std::set<uint64_t>> sets(n);
    std::uniform_real_distribution<double> unit(0, 1);
    const uint64_t range = 1 + random() % 2000000;
    for (size_t p = 0; p < n; ++p) {
        for (const auto& [start, share] : strong)
            if (unit(random) < share) sets[p].insert(start + p);
        const double kind = unit(random);
        const size_t noise = kind < 0.2 ? 0 : kind < 0.85 ? random() % 4 : 10 + random() % 60;
        for (size_t i = 0; i < noise; ++i) sets[p].insert(random() % range);
        if (unit(random) < 0.05) sets[p].insert(random() % (p + 1));   // a vote for start 0
        if (unit(random) < 0.1) sets[p].clear();                       // no hits
    }
    Lists lists;
    for (const auto& set : sets) lists.positions.emplace_back(set.begin(), set.end());
    return lists;
}

TEST(SeedFilter, AgreesWithCountingEveryVote) {
    std::mt19937_64 random(5);
    SeedFilter filter;   // reused, as a worker does
    int answered = 0, rounds = 0;
    for (int round = 0; round < 3000; ++round) {
        const size_t n = 1 + random() % 150;
        const uint64_t start = round % 10 == 0 ? 0 : 1 + random() % 1000000;   // start 0: a read at the genome's start
        std::vector<std::pair<uint64_t, double>> strong{{start, 0.5 + 0.5 * (random() % 1000) / 1000.0}};
        if (round % 3 == 0) strong.push_back({start + 1 + random() % 5, 0.9});   // a second start close by
        if (round % 7 == 0) strong.clear();                                      // a strand that matches nowhere
        const Lists lists = random_strand(random, n, strong);
        const uint32_t slack = static_cast<uint32_t>(random() % 4);
        Answer fast;
        ++rounds;
        if (!filter_answer(filter, lists, slack, fast)) continue;
        ++answered;
        ASSERT_EQ(fast, plain_answer(lists, slack)) << "round " << round << " slack " << slack;
    }
    // Most strands with a strong start are answered, so the comparison above
    // covers the filter and not only its refusals.
    EXPECT_GT(answered, rounds / 3);
}

TEST(SeedFilter, WorkedStrands) {
    SeedFilter filter;
    struct Case {
        const char* what;
        Lists lists;
        uint32_t slack;
        bool answered;
        Answer answer;
    };
    const std::vector<Case> cases = {
        // Start 100 holds all four k-mers, 200 three of them.
        {"one best start and one within the slack",
         {{{100, 200, 5000}, {101, 201}, {102, 9000}, {7, 103, 203}}},
         1,
         true,
         {4, {100, 200}}},
        {"no slack", {{{100, 200, 5000}, {101, 201}, {102, 9000}, {7, 103, 203}}}, 0, true, {4, {100}}},
        // Hits at or before their offset all vote for start 0.
        {"a read at the genome's start", {{{0, 50}, {1, 80}, {0, 2}, {3}}}, 0, true, {5, {0}}},
        {"no hits at all", {{{}, {}, {}}}, 0, false, {}},
    };
    for (const Case& c : cases) {
        Answer answer;
        EXPECT_EQ(filter_answer(filter, c.lists, c.slack, answer), c.answered) << c.what;
        if (c.answered) {
            EXPECT_EQ(answer, c.answer) << c.what;
            EXPECT_EQ(answer, plain_answer(c.lists, c.slack)) << c.what;
        }
    }
}

// The guess before the filter: a start of the shortest list found again a
// quarter, a half or three quarters of the read further on.
TEST(SeedFilter, WorthTryingOnlyWhereAStartRecurs) {
    struct Case {
        const char* what;
        Lists lists;
        bool worth;
    };
    // Start 100 at every offset but 1 (an error there), over other hits.
    Lists read;
    for (uint64_t p = 0; p < 8; ++p) read.positions.push_back({100 + p, 7000 + 3 * p});
    read.positions[1] = {5000, 6000, 6001};
    Lists wrongShortest = read;
    read.positions[2] = {102};            // the shortest list holds the start
    wrongShortest.positions[5] = {999};   // the shortest list has only a chance hit
    Lists chance;
    for (uint64_t p = 0; p < 8; ++p) chance.positions.push_back({1000 * p + 17, 50000 + p * p});
    const std::vector<Case> cases = {
        {"a read from start 100 with an error", read, true},
        {"the shortest list misses the start", wrongShortest, false},
        {"chance hits only", chance, false},
        {"no hits at all", {{{}, {}, {}, {}}}, false},
        {"one k-mer", {{{100}}}, false},
    };
    for (const Case& c : cases) {
        const std::vector<HashLocation> entries = c.lists.entries();
        EXPECT_EQ(SeedFilter::worth_trying(entries.data(), entries.size()), c.worth) << c.what;
    }
}

// The guess passes nearly every strand with a strong start.
TEST(SeedFilter, WorthTryingForStrongStrands) {
    std::mt19937_64 random(8);
    int strongPassed = 0, strongTotal = 0;
    for (int round = 0; round < 500; ++round) {
        const uint64_t start = 1 + random() % 1000000;
        const Lists lists = random_strand(random, 40 + random() % 100, {{start, 0.9}});
        const std::vector<HashLocation> entries = lists.entries();
        ++strongTotal;
        strongPassed += SeedFilter::worth_trying(entries.data(), entries.size()) ? 1 : 0;
    }
    EXPECT_GT(strongPassed, strongTotal * 9 / 10);
}

}  // namespace
