// The k-mer index built with several threads is the index built with one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "genome_test_util.h"
#include "settings/RunSettings.h"

namespace {

using genome_test::build_indexed;
using genome_test::index_defaults;
using genome_test::Scratch;

// Two records of random bases (with a few N runs and lower-case stretches)
// and one segment planted many times, so that some keys are long enough for
// the repeat filter.
std::string large_fasta(uint64_t bases) {
    std::mt19937_64 rng(20261227);
    const char kLetters[] = "ACGT";
    std::string segment;
    for (int i = 0; i < 300; ++i) segment += kLetters[rng() % 4];
    std::string text;
    for (int record = 0; record < 2; ++record) {
        text += ">chr" + std::to_string(record + 1) + "\n";
        std::string line;
        for (uint64_t i = 0; i < bases / 2; ++i) {
            const uint64_t pick = rng() % 100000;
            if (pick < 3) {
                line += segment;
            } else if (pick < 4) {
                line += std::string(50, 'N');
            } else {
                const char c = kLetters[rng() % 4];
                line += pick < 500 ? static_cast<char>(c + ('a' - 'A')) : c;
            }
            if (line.size() >= 60) {
                text += line + "\n";
                line.clear();
            }
        }
        text += line + "\n";
    }
    return text;
}

std::map<uint64_t, std::vector<uint64_t>> entries_of(const Vastrel& genome) {
    std::map<uint64_t, std::vector<uint64_t>> entries;
    genome.hash_index.for_each([&](uint64_t key, const HashLocation& entry) {
        entries[key].assign(entry.positions, entry.positions + entry.count);
    });
    return entries;
}

TEST(GenomeIndexThreads, SameIndexWithOneAndWithSeveralThreads) {
    Scratch dir;
    const std::string path = dir.write("large.fa", large_fasta(1500000));
    for (const int k : {4, 10}) {
        std::map<uint64_t, std::vector<uint64_t>> alone;
        uint64_t alonePositions = 0;
        for (const int threads : {1, 4, 7}) {
            index_defaults(k);
            gMAX_HASH_SIZE = k == 10 ? 40 : 0;
            gNUM_THREADS = threads;
            auto genome = build_indexed(path);
            const auto entries = entries_of(*genome);
            if (threads == 1) {
                alone = entries;
                alonePositions = genome->num_positions;
                continue;
            }
            EXPECT_EQ(genome->num_positions, alonePositions) << "k " << k << " threads " << threads;
            EXPECT_TRUE(entries == alone) << "k " << k << " threads " << threads;
        }
        uint64_t total = 0;
        bool emptied = false;
        for (const auto& [key, positions] : alone) {
            total += positions.size();
            emptied = emptied || positions.empty();
            for (size_t i = 1; i < positions.size(); ++i) ASSERT_LT(positions[i - 1], positions[i]) << "key " << key;
        }
        EXPECT_EQ(total, alonePositions);
        if (k == 10) {
            EXPECT_TRUE(emptied) << "the planted segment's keys pass the repeat filter";
        }
    }
}

// Many short records with long header lines, CR LF and LF line ends, blank
// lines, N runs and letters that are no base: with small blocks, headers
// and k-mers fall on every kind of block edge.  A run of 3,000 A gives one
// key more positions than a helper counts on its own.
std::string ragged_fasta(uint64_t records) {
    std::mt19937_64 rng(20261228);
    const char kLetters[] = "ACGTacgtNRY -";
    std::string text = ">polyA\n" + std::string(3000, 'A') + "\n";
    for (uint64_t record = 0; record < records; ++record) {
        text += ">rec" + std::to_string(record) + " " + std::string(rng() % 400, 'x') + "\n";
        const uint64_t bases = 20 + rng() % 6000;
        const uint64_t width = std::vector<uint64_t>{13, 60, 70, 999}[rng() % 4];
        const std::string end = rng() % 2 ? "\n" : "\r\n";
        for (uint64_t i = 0; i < bases; ++i) {
            const uint64_t pick = rng() % 1000;
            text += kLetters[pick < 980 ? pick % 8 : 8 + pick % 5];
            if ((i + 1) % width == 0) text += end;
        }
        text += end;
        if (rng() % 5 == 0) text += "\n\n";
    }
    return text;
}

// The k-mers are found on helper threads block by block while the pass
// counts the next blocks, each block going on from the k-mer the block
// before left unfinished: the index, the genome and the record table must
// not depend on that, nor on the block size.  Blocks of 11 to 17 bytes
// advance by at most 7, fewer than a k-mer's bases.
TEST(GenomeIndexThreads, SameGenomeAndIndexForEveryBlockSize) {
    Scratch dir;
    const std::vector<std::pair<std::string, std::vector<int32_t>>> files = {
        {dir.write("ragged.fa", ragged_fasta(120)), {524288, 40, 333, 4096, 65536}},
        {dir.write("short.fa", ragged_fasta(3)), {524288, 11, 12, 17}},
    };
    for (const auto& [path, buffers] : files) {
        std::map<uint64_t, std::vector<uint64_t>> first;
        std::string firstText;
        std::vector<ChromosomeEntry> firstNames;
        for (const int32_t buffer : buffers) {
            for (const int threads : {1, 6}) {
                index_defaults(10);
                gMAX_HASH_SIZE = 0;
                gBUFFER_SIZE = buffer;
                gNUM_THREADS = threads;
                auto genome = build_indexed(path);
                if (first.empty()) {
                    first = entries_of(*genome);
                    firstText = genome_test::genome_text(*genome);
                    firstNames = genome->NAMES;
                    ASSERT_GT(first.size(), 1000u) << path;
                    ASSERT_GT(first[0].size(), 1000u) << path;
                    continue;
                }
                const std::string what =
                    path + " buffer " + std::to_string(buffer) + " threads " + std::to_string(threads);
                EXPECT_TRUE(entries_of(*genome) == first) << what;
                EXPECT_EQ(genome_test::genome_text(*genome), firstText) << what;
                EXPECT_EQ(genome->NAMES, firstNames) << what;
            }
        }
    }
}

// A start at or past the end reads the whole genome but indexes only the
// k-mers from the start on: the blocks before it hold none.
TEST(GenomeIndexThreads, SameIndexWhenOnlyALaterStretchIsIndexed) {
    Scratch dir;
    const std::string path = dir.write("ragged.fa", ragged_fasta(60));
    std::map<uint64_t, std::vector<uint64_t>> alone;
    for (const int threads : {1, 4}) {
        index_defaults(10);
        gBUFFER_SIZE = 4096;
        gNUM_THREADS = threads;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        Vastrel genome;
        genome.use(path.c_str(), 50000, 10);
        genome.index_flag = true;
        genome.hash_and_store();
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        const auto entries = entries_of(genome);
        if (threads == 1) {
            alone = entries;
            uint64_t first = ~uint64_t{0}, total = 0;
            for (const auto& [key, positions] : alone)
                for (const uint64_t p : positions) {
                    first = std::min(first, p);
                    ++total;
                }
            ASSERT_GT(total, 10000u);
            EXPECT_GE(first, 50000u);
            continue;
        }
        EXPECT_TRUE(entries == alone) << "threads " << threads;
    }
}

}   // namespace
