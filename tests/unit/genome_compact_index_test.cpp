// The compact index built straight from the reference and read straight
// from a genome file, for every k-mer size: the wide index's keys and
// positions, the keys the repeat filter empties counted but without
// positions, and a genome file byte for byte the wide index's.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "genome_test_util.h"
#include "reference/CompactIndex.h"
#include "SearchTestGenome.h"

namespace {

using genome_test::index_defaults;
using Index = std::map<uint64_t, std::vector<uint64_t>>;

// Random bases with repeats: a segment three times (once changed in a few
// places), a run of a and a stretch of n.
std::string repeated_bases(size_t n, uint32_t seed) {
    const std::string segment = search_test::random_bases(n / 8, seed);
    std::string changed = segment;
    for (size_t i = 30; i < changed.size(); i += 89) changed[i] = changed[i] == 'c' ? 't' : 'c';
    return search_test::random_bases(n / 4, seed + 1) + segment + std::string(70, 'a') + changed +
           search_test::random_bases(n / 4, seed + 2) + std::string(40, 'n') + segment +
           search_test::random_bases(n / 8, seed + 3);
}

std::unique_ptr<Vastrel> build(const std::string& file, bool compact) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto genome = std::make_unique<Vastrel>();
    genome->use(file.c_str());
    genome->index_flag = true;
    genome->build_compact(compact);
    genome->hash_and_store();
    // As the aligner hands it to the search (a direct table is narrowed now).
    if (compact) genome->compact_for_search();
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return genome;
}

Index wide_index(const Vastrel& genome) {
    Index index;
    genome.hash_index.for_each([&](uint64_t key, const HashLocation& entry) {
        index[key].assign(entry.positions, entry.positions + entry.count);
    });
    return index;
}

Index compact_index(const CompactIndex& compact) {
    Index index;
    compact.for_each_key([&](uint64_t key, const CompactList& list) {
        index[key].assign(list.positions, list.positions + list.count);
    });
    return index;
}

// The wide index's keys with positions.
Index without_emptied(Index index) {
    std::erase_if(index, [](const auto& entry) { return entry.second.empty(); });
    return index;
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Where the index section begins: after the four header lines.
size_t section_start(const std::string& bytes) {
    size_t at = 0;
    for (int line = 0; line < 4; ++line) at = bytes.find('\n', at) + 1;
    return at;
}

std::string save(Vastrel& genome, const std::string& path) {
    ::testing::internal::CaptureStderr();
    genome.saveGen(path.c_str());
    ::testing::internal::GetCapturedStderr();
    return bytes_of(path);
}

std::unique_ptr<Vastrel> load(const std::string& path, bool compact) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto genome = std::make_unique<Vastrel>();
    genome->build_compact(compact);
    genome->readGen(path.c_str());
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return genome;
}

// Every key the compact index finds and does not find, against the wide one.
void expect_same_lookups(const CompactIndex& compact, const Index& wide, int k) {
    for (const auto& [key, positions] : wide) {
        const CompactList list = compact.find(key);
        ASSERT_EQ(std::vector<uint64_t>(list.positions, list.positions + list.count), positions) << "key " << key;
    }
    // Keys that are not in it: neighbours of those that are, and every key of short k-mers.
    const uint64_t last = k == 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * k)) - 1;
    const auto absent = [&](uint64_t key) {
        if (wide.count(key) == 0) {
            EXPECT_EQ(compact.find(key).count, 0u) << "key " << key;
        }
    };
    for (const auto& entry : wide) {
        if (entry.first > 0) absent(entry.first - 1);
        if (entry.first < last) absent(entry.first + 1);
    }
    if (k <= 6)
        for (uint64_t key = 0; key <= last; ++key) absent(key);
}

struct Case {
    int k;
    size_t bases;
    size_t threads;
};

class CompactIndexBuild : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        index_defaults(GetParam().k);
        gMAX_HASH_SIZE = 3;   // the repeats' k-mers are emptied
        gNUM_THREADS = GetParam().threads;
    }
};

TEST_P(CompactIndexBuild, HoldsTheWideIndexBuiltEitherWay) {
    const int k = GetParam().k;
    const std::string file = "compact_build_" + std::to_string(k) + ".fa";
    test_support::write_file(file, ">a\n" + repeated_bases(GetParam().bases, 70 + k) + "\n>b\nacgtnacgt\n");
    const auto wide = build(file, false);
    const auto built = build(file, true);
    ASSERT_NE(built->compact_index(), nullptr);
    const Index expected = wide_index(*wide);
    const CompactIndex& compact = *built->compact_index();
    EXPECT_EQ(compact.key_total(), wide->hash_index.size());
    EXPECT_EQ(compact.position_count(), wide->num_positions);
    EXPECT_LT(without_emptied(expected).size(), expected.size());   // the filter emptied some
    EXPECT_EQ(compact_index(compact), without_emptied(expected));
    expect_same_lookups(compact, expected, k);
    EXPECT_TRUE(built->positions_ascend());
    // The wide index narrowed for the search holds the same.
    wide->compact_for_search();
    ASSERT_NE(wide->compact_index(), nullptr);
    EXPECT_EQ(compact_index(*wide->compact_index()), without_emptied(expected));
    expect_same_lookups(*wide->compact_index(), expected, k);
}

std::vector<Case> every_k() {
    std::vector<Case> cases;
    for (int k = 1; k <= 32; ++k) cases.push_back(Case{k, 4000, 1});
    // Enough positions for a slot per key at k = 11, on several threads.
    cases.push_back(Case{11, 2600000, 4});
    cases.push_back(Case{14, 600000, 4});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryK, CompactIndexBuild, ::testing::ValuesIn(every_k()), [](const auto& info) {
    std::ostringstream name;
    name << "k" << info.param.k << "_" << info.param.bases;
    return name.str();
});

class CompactIndexFile : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        index_defaults(GetParam());
        gMAX_HASH_SIZE = 3;
    }
};

TEST_P(CompactIndexFile, SavesTheWideIndexsFileAndReadsItBack) {
    const int k = GetParam();
    const std::string file = "compact_file_" + std::to_string(k) + ".fa";
    test_support::write_file(file, ">a\n" + repeated_bases(6000, 90 + k) + "\n");
    const auto wide = build(file, false);
    const auto built = build(file, true);
    const std::string saved = save(*wide, file + ".wide.gen");
    EXPECT_EQ(save(*built, file + ".compact.gen"), saved);

    const auto read = load(file + ".compact.gen", true);
    ASSERT_NE(read->compact_index(), nullptr);
    EXPECT_EQ(gMER_SIZE, k);
    EXPECT_EQ(compact_index(*read->compact_index()), compact_index(*built->compact_index()));
    EXPECT_TRUE(read->positions_ascend());
    EXPECT_EQ(genome_test::genome_text(*read), genome_test::genome_text(*built));
    // Read and saved again: only the key count drops to the keys with positions.
    const std::string again = save(*read, file + ".again.gen");
    const size_t keyCount = section_start(saved);
    ASSERT_EQ(again.size(), saved.size());
    EXPECT_EQ(again.substr(0, keyCount), saved.substr(0, keyCount));
    EXPECT_EQ(again.substr(keyCount + 8), saved.substr(keyCount + 8));
    uint64_t keys = 0;
    std::memcpy(&keys, again.data() + keyCount, 8);
    EXPECT_EQ(keys, read->compact_index()->key_total());
    EXPECT_EQ(keys, compact_index(*built->compact_index()).size());
    EXPECT_EQ(again, save(*load(file + ".compact.gen", false), file + ".wide-again.gen"));
}

// Read on several threads, each taking a share of the positions and the
// records (shares that meet within a prefix slot too): the same index.
TEST_P(CompactIndexFile, ReadsTheSameIndexOnAnyNumberOfThreads) {
    const int k = GetParam();
    const std::string file = "compact_threads_" + std::to_string(k) + ".fa";
    test_support::write_file(file, ">a\n" + repeated_bases(6000, 90 + k) + "\n>b\n" + repeated_bases(900, k) + "\n");
    const auto built = build(file, true);
    save(*built, file + ".gen");
    for (const int32_t threads : {2, 3, 8, 16}) {
        gNUM_THREADS = threads;
        const auto read = load(file + ".gen", true);
        ASSERT_NE(read->compact_index(), nullptr);
        EXPECT_EQ(compact_index(*read->compact_index()), compact_index(*built->compact_index())) << threads;
        EXPECT_TRUE(read->positions_ascend()) << threads;
        EXPECT_EQ(genome_test::genome_text(*read), genome_test::genome_text(*built)) << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(SomeK, CompactIndexFile, ::testing::Values(4, 10, 12, 16, 24, 32));

}  // namespace
