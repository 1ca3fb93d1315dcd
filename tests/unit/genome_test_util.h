// Helpers of the reference genome tests: files in a per-test scratch
// folder, and genomes built from FASTA text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reference/Vastrel.h"
#include "TestSupport.h"

namespace genome_test {

// A fresh folder for the running test, removed again at its end.
class Scratch {
public:
    Scratch() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("talvor_genome_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~Scratch() { std::filesystem::remove_all(dir_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        return test_support::write_file(path(name), text);
    }

private:
    std::filesystem::path dir_;
};

// Default settings of the aligner's genome build: k = 10, stride 1.
inline void index_defaults(int k = 10) {
    test_support::talvor_defaults();
    gMER_SIZE = k;
    gGEN_SKIP = 1;
}

// A genome built with the index from a comma-separated file list; the
// messages of the build are swallowed.
inline std::unique_ptr<Vastrel> build_indexed(const std::string& files) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto genome = std::make_unique<Vastrel>();
    genome->use(files.c_str());
    genome->index_flag = true;
    try {
        genome->hash_and_store();
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        throw;
    }
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return genome;
}

// The positions of a k-mer text, empty for no entry.
inline std::vector<uint64_t> positions_of(const Vastrel& genome, const std::string& kmer) {
    const HashLocation* hit = genome.GetMatches(kmer);
    if (hit == nullptr) return {};
    return std::vector<uint64_t>(hit->positions, hit->positions + hit->count);
}

// The whole genome as text, record by record.
inline std::string genome_text(const Genome& genome) {
    const uint64_t total = genome.NAMES.empty() ? 0 : genome.NAMES.back().second;
    std::string text;
    for (size_t r = 0; r + 1 < genome.NAMES.size(); ++r) {
        const uint64_t start = genome.NAMES[r].second;
        const uint64_t end = genome.NAMES[r + 1].second;
        text += genome.GetString(start, static_cast<unsigned>(end - start));
    }
    EXPECT_EQ(text.size(), total);
    return text;
}

}   // namespace genome_test
