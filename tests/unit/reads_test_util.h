// Helpers of the read-input tests: files written under a per-program name
// and the reads a reader yields.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reads/SeqReader.h"
#include "TestSupport.h"

namespace reads_test {

// Test programs run side by side in one directory, so every file name
// carries the program's own prefix.
inline std::string scratch_file(const std::string& prefix, const std::string& name, const std::string& text) {
    return test_support::write_file(prefix + "_" + name, text);
}

inline std::string fixture(const std::string& name) { return std::string(TALVOR_TEST_DATA) + "/reads/" + name; }

// Every read of a file, after use(name, skip).
inline std::vector<std::unique_ptr<Read>> read_all(SeqReader& reader, const std::string& name, unsigned skip = 0) {
    reader.use(name, skip);
    std::vector<std::unique_ptr<Read>> out;
    while (auto read = reader.GetNextSequence()) out.push_back(std::move(read));
    return out;
}

inline std::vector<std::unique_ptr<Read>> read_all(const std::string& name, unsigned skip = 0) {
    SeqReader reader;
    return read_all(reader, name, skip);
}

// Sizes of the batches that handing out every read of the file loads.
inline std::vector<uint32_t> batch_sizes(const std::string& name) {
    SeqReader reader;
    reader.use(name, 0);
    std::vector<uint32_t> sizes;
    if (reader.num_reads > 0) sizes.push_back(reader.num_reads);
    for (;;) {
        bool refills = reader.next_read >= reader.num_reads;
        auto read = reader.GetNextSequence();
        if (refills && read) sizes.push_back(reader.num_reads);
        if (!read) break;
    }
    return sizes;
}

inline void expect_row(const BaseRow& row, float a, float c, float g, float t) {
    EXPECT_EQ(row[0], a);
    EXPECT_EQ(row[1], c);
    EXPECT_EQ(row[2], g);
    EXPECT_EQ(row[3], t);
}

inline std::string repeat_records(const std::string& record, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += record;
    return text;
}

}  // namespace reads_test
