// The .sgr writer of a whole stored genome formats its lines in chunks on
// several threads: the file must read as the plain serial walk writes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "genome_test_util.h"

using genome_test::index_defaults;
using genome_test::Scratch;

namespace {

TEST(OutputChunks, SgrOfAGenomeOfManyChunksWithAnyThreadCount) {
    // Chromosomes across the 16384-bin chunks the writer's threads take,
    // one of them shorter than a bin; every line as the plain walk and
    // printf give it.
    index_defaults();
    Scratch dir;
    const std::vector<std::pair<std::string, size_t>> records = {{"chrA", 70001}, {"chrB", 2}, {"chrC", 70003}};
    std::string fasta;
    for (const auto& [name, length] : records) {
        fasta += ">" + name + "\n";
        for (size_t i = 0; i < length; ++i) fasta += "ACGT"[(i * 7 + length) % 4];
        fasta += "\n";
    }
    const std::string path = dir.write("g.fa", fasta);
    for (unsigned bin : {1u, 3u}) {
        gGEN_SIZE = bin;
        auto genome = genome_test::build_indexed(path);
        const uint64_t total = genome->NAMES.back().second;
        for (uint64_t p = 0; p < total; p += 5) genome->AddScore(p, float(p % 13) * 0.37f);
        std::string expected;
        size_t r = 0;
        for (uint64_t p = 0; p < total; p += bin) {
            while (p >= genome->NAMES[r + 1].second) ++r;
            const float cover = genome->GetScore(p);
            if (!(double(cover) > 0.001)) continue;
            char line[128];
            std::snprintf(line, sizeof line, "%s\t%ld\t%.5f\n", genome->NAMES[r].first.c_str(),
                          long(p - genome->NAMES[r].second + 1), cover);
            expected += line;
        }
        for (int threads : {1, 2, 8}) {
            gNUM_THREADS = threads;
            const std::string base = dir.path("chunks");
            testing::internal::CaptureStdout();
            EXPECT_TRUE(genome->PrintFinalSGR(base.c_str(), false));
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(test_support::read_file(base + ".sgr"), expected) << "bin " << bin << " threads " << threads;
        }
    }
}

}  // namespace
