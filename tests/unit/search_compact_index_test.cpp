// The compact form of the k-mer index that the read search uses: the same
// positions for every key as the wide index, keys emptied by the repeat
// filter without any, the wide form kept where the compact one does not
// suit, and the same SAM records from either form.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reference/CompactIndex.h"
#include "SearchTestGenome.h"

namespace {

using search_test::random_bases;
using test_support::certain_read;

// A genome with repeats: a 700-base segment three times, once with a few
// substitutions, and a run of 60 a.
std::string repeated_genome() {
    const std::string segment = random_bases(700, 51);
    std::string changed = segment;
    for (size_t i = 50; i < changed.size(); i += 97) changed[i] = changed[i] == 'a' ? 'g' : 'a';
    return random_bases(900, 52) + segment + random_bases(400, 53) + changed + std::string(60, 'a') +
           random_bases(500, 54) + segment + random_bases(300, 55);
}

std::vector<uint64_t> wide_positions(const Vastrel& genome, uint64_t key) {
    const HashLocation* hit = genome.find_key(key);
    if (hit == nullptr) return {};
    return std::vector<uint64_t>(hit->positions, hit->positions + hit->count);
}

std::vector<uint64_t> compact_positions(const CompactIndex& index, uint64_t key) {
    const CompactList list = index.find(key);
    return std::vector<uint64_t>(list.positions, list.positions + list.count);
}

class CompactIndexForm : public ::testing::Test {
protected:
    void SetUp() override { search_test::aligner_settings(); }
};

TEST_F(CompactIndexForm, HoldsTheWideIndexsPositionsForEveryKey) {
    gMER_SIZE = 6;
    gMAX_HASH_SIZE = 5;   // the repeats' k-mers and the run of a are emptied
    const std::string chr = repeated_genome();
    const search_test::AlignerGenome wide(">c\n" + chr + "\n", "compact_wide.fa");
    const search_test::AlignerGenome compact(">c\n" + chr + "\n", "compact_form.fa", true);
    const CompactIndex* index = compact.genome->compact_index();
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(wide.genome->compact_index(), nullptr);
    uint64_t emptied = 0, kept = 0;
    for (uint64_t key = 0; key < (uint64_t{1} << 12); ++key) {
        const std::vector<uint64_t> expected = wide_positions(*wide.genome, key);
        const HashLocation* entry = wide.genome->find_key(key);
        if (entry != nullptr && entry->count == 0) ++emptied;
        if (!expected.empty()) ++kept;
        ASSERT_EQ(compact_positions(*index, key), expected) << "key " << key;
    }
    EXPECT_GT(emptied, 0u);
    EXPECT_GT(kept, 1000u);
    EXPECT_TRUE(compact_positions(*index, uint64_t{1} << 12).empty());   // past the last key
    // The wide form is let go: only the search reads the index now.
    EXPECT_EQ(compact.genome->find_key(kept), nullptr);
    EXPECT_EQ(compact.genome->GetMatches(chr.substr(0, 6)), nullptr);
}

TEST_F(CompactIndexForm, PositionsNarrowedInPlaceInSeveralBlocks) {
    // 2.5 million positions: three blocks of the in-place narrowing.
    gMAX_HASH_SIZE = 0;
    const std::string chr = random_bases(2'500'000, 57);
    const search_test::AlignerGenome wide(">c\n" + chr + "\n", "compact_large_wide.fa");
    const search_test::AlignerGenome compact(">c\n" + chr + "\n", "compact_large_form.fa", true);
    const CompactIndex* index = compact.genome->compact_index();
    ASSERT_NE(index, nullptr);
    uint64_t total = 0;
    for (uint64_t key = 0; key < (uint64_t{1} << 20); ++key) {
        const std::vector<uint64_t> expected = wide_positions(*wide.genome, key);
        total += expected.size();
        ASSERT_EQ(compact_positions(*index, key), expected) << "key " << key;
    }
    EXPECT_EQ(total, wide.genome->num_positions);
    EXPECT_GT(total, uint64_t{2} << 20);
}

// No k-mer at all (a reference shorter than k, or all N): an index of
// empty keys, which narrows nothing.
TEST_F(CompactIndexForm, EmptyIndexHasNoPositions) {
    for (const std::string& chr : {std::string("acgtacg"), std::string(50, 'n')}) {
        const search_test::AlignerGenome built(">c\n" + chr + "\n", "compact_empty.fa", true);
        const CompactIndex* index = built.genome->compact_index();
        ASSERT_NE(index, nullptr) << chr;
        EXPECT_EQ(built.genome->num_positions, 0u) << chr;
        for (uint64_t key = 0; key < (uint64_t{1} << (2 * gMER_SIZE)); key += 997)
            EXPECT_EQ(index->find(key).count, 0u) << chr << " key " << key;
    }
}

TEST_F(CompactIndexForm, ASortedTableTakesItToo) {
    gMER_SIZE = 16;   // too many slots for a direct table
    const std::string chr = random_bases(2000, 56);
    const search_test::AlignerGenome built(">c\n" + chr + "\n", "compact_sorted.fa", true);
    const CompactIndex* index = built.genome->compact_index();
    ASSERT_NE(index, nullptr);
    uint64_t key = 0;
    ASSERT_TRUE(Vastrel::key_of(chr.substr(700, 16), key));
    EXPECT_EQ(compact_positions(*index, key), std::vector<uint64_t>{700});
}

// Reads of the genome (substitutions, a deletion or an insertion, an N, either
// strand) and random reads.
std::vector<std::string> test_reads(const std::string& chr, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> reads;
    for (int i = 0; i < 150; ++i) {
        const size_t length = 30 + random() % 90;
        std::string read = chr.substr(random() % (chr.size() - length), length);
        for (int s = random() % 4; s > 0; --s) read[random() % read.size()] = "acgt"[random() % 4];
        if (random() % 4 == 0) read.erase(random() % read.size(), 1);
        if (random() % 4 == 0) read.insert(random() % read.size(), 1, 'c');
        if (random() % 8 == 0) read[random() % read.size()] = 'n';
        if (random() % 2) read = reverse_comp(read);
        reads.push_back(read);
    }
    for (int i = 0; i < 20; ++i) reads.push_back(random_bases(40 + i * 3, 60 + seed + i));
    return reads;
}

TEST_F(CompactIndexForm, MapsEveryReadAsTheWideIndex) {
    const std::string chr = repeated_genome();
    gMAX_HASH_SIZE = 4;
    const search_test::AlignerGenome wide(">c\n" + chr + "\n", "compact_map_wide.fa");
    const search_test::AlignerGenome compact(">c\n" + chr + "\n", "compact_map_form.fa", true);
    ASSERT_NE(compact.genome->compact_index(), nullptr);
    WorkerScratch work;
    // The jump of 1 (seed filter, batched lookups) and a longer one (single
    // lookups); with one vote of slack and with none.
    for (const auto& [jump, slack] : {std::pair{1u, 1}, std::pair{1u, 0}, std::pair{4u, 1}}) {
        gJUMP_SIZE = jump;
        gTOP_K_HASH = slack;
        size_t mapped = 0;
        for (const std::string& bases : test_reads(chr, jump * 10 + slack)) {
            const std::string expected = search_test::map_read(*wide.genome, certain_read(bases), work);
            ASSERT_EQ(search_test::map_read(*compact.genome, certain_read(bases), work), expected)
                << bases << " jump " << jump << " slack " << slack;
            mapped += expected.empty() ? 0 : 1;
        }
        EXPECT_GT(mapped, 100u);
    }
}

// The aligner's own flow: the index compact from the build on, and the
// same read back from its genome file.
std::unique_ptr<Vastrel> built_compact(const std::string& fasta, const std::string& file) {
    test_support::write_file(file, fasta);
    auto genome = std::make_unique<Vastrel>();
    genome->use(file.c_str(), 0, 0);
    genome->build_compact(true);
    testing::internal::CaptureStderr();
    genome->LoadGenome();
    genome->saveGen((file + ".gen").c_str());
    testing::internal::GetCapturedStderr();
    return genome;
}

std::unique_ptr<Vastrel> read_compact(const std::string& path) {
    auto genome = std::make_unique<Vastrel>();
    genome->build_compact(true);
    testing::internal::CaptureStderr();
    genome->readGen(path.c_str());
    testing::internal::GetCapturedStderr();
    return genome;
}

TEST_F(CompactIndexForm, MapsEveryReadAsTheWideIndexAtLongK) {
    const std::string chr = repeated_genome();
    gMAX_HASH_SIZE = 4;
    WorkerScratch work;
    for (const int k : {12, 14, 20}) {
        gMER_SIZE = k;
        const std::string fasta = ">c\n" + chr + "\n";
        const search_test::AlignerGenome wide(fasta, "compact_long_wide.fa");
        ASSERT_EQ(wide.genome->compact_index(), nullptr);
        const auto built = built_compact(fasta, "compact_long_built.fa");
        const auto read = read_compact("compact_long_built.fa.gen");
        ASSERT_NE(built->compact_index(), nullptr);
        ASSERT_NE(read->compact_index(), nullptr);
        size_t mapped = 0;
        for (const std::string& bases : test_reads(chr, 70 + k)) {
            const std::string expected = search_test::map_read(*wide.genome, certain_read(bases), work);
            ASSERT_EQ(search_test::map_read(*built, certain_read(bases), work), expected) << bases << " k " << k;
            ASSERT_EQ(search_test::map_read(*read, certain_read(bases), work), expected) << bases << " k " << k;
            mapped += expected.empty() ? 0 : 1;
        }
        EXPECT_GT(mapped, 100u) << "k " << k;
    }
}

}  // namespace
