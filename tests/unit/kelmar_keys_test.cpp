// K-mer keys: the whole-text key, the streaming scanner over reference
// blocks and the key-to-text helper.
#include <gtest/gtest.h>

#include <string>

#include "kernel/kelmar.h"
#include "TestSupport.h"

namespace {

class KmerKeys : public ::testing::Test {
protected:
    void SetUp() override { test_support::talvor_defaults(); }
};

struct TextKeyCase {
    std::string text;
    bool ok;
    uint64_t key;
};

TEST_F(KmerKeys, TextKeyReadsAtMostThirtyTwoBases) {
    // A key holds two bits per base (a 0, c 1, g 2, t 3) with the first base highest: acgt is 0*64
    // + 1*16 + 2*4 + 3 = 27. The 33 a's followed by n succeed because reading stops before the n,
    // while the n in acgn gives false and key 0.
    const TextKeyCase cases[] = {
        {"acgt", true, 27},
        {"ACGT", true, 27},
        {"acgn", false, 0},
        {"", true, 0},
        {std::string(33, 'a') + "n", true, 0},
        {"caaaagtaa", true, 65712},
        {"atcgccaga", true, 55624},
        {"ttttttttt", true, 262143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kelmar::get_hash(c.text), std::make_pair(c.ok, c.key));
        EXPECT_EQ(kelmar::get_hash(c.text.c_str()), std::make_pair(c.ok, c.key));
    }
}

TEST_F(KmerKeys, BisulfiteModeKeysCytosineAsThymine) {
    gBISULFITE = 1;
    std::ostringstream summary;
    // The mode is applied after the flag is set; c then takes code 3, the code of t, so the two
    // bases share a key.
    apply_conversion_mode(summary);
    EXPECT_EQ(kelmar::get_hash(std::string("c")), std::make_pair(true, uint64_t{3}));
    EXPECT_EQ(kelmar::get_hash(std::string("t")), std::make_pair(true, uint64_t{3}));
}

struct ScanCase {
    const char* name;
    int k;
    std::string bytes;
    int32_t status;
    uint64_t value;
    uint32_t startAfter;
};

TEST_F(KmerKeys, StreamingScanner) {
    // Status 1 means a k-mer was found, 0 none, -1 a NUL and -2 a header mark. A k-mer that ends
    // with the block gives 0, since one more byte must follow it. For ac>x the value is 2, not 1,
    // the key of ac, and start moves to the mark.
    const ScanCase cases[] = {
        {"k-mer with a byte after it", 4, "acgta", 1, 27, 0},
        {"no byte after the k-mer", 4, "acgt", 0, 0, 0},
        {"leading line feeds are skipped", 4, "\n\nacgta", 1, 27, 2},
        {"line feed inside the k-mer", 4, "ac\ngta", 1, 27, 0},
        {"carriage return before the k-mer", 4, "\racgta", 1, 27, 1},
        {"header mark", 4, "ac>x", -2, 2, 2},
        {"NUL byte", 4, std::string("ac\0", 3), -1, 0, 0},
        {"N inside", 4, "acNgt", 0, 0, 0},
        {"eleven bases before an N", 11, "aaaaaaaaaataaaatNtttt", 1, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gMER_SIZE = c.k;
        uint32_t start = 0;
        // start goes in as the offset to scan from and comes back moved past leading line ends; a
        // line feed inside the k-mer leaves it alone. The explicit size lets the block contain a
        // NUL.
        const auto key = kelmar::get_hash(start, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(key.first, c.status);
        EXPECT_EQ(key.second, c.value);
        EXPECT_EQ(start, c.startAfter);
    }
}

TEST_F(KmerKeys, StreamingScannerTextForm) {
    gMER_SIZE = 4;
    const std::string block = "ac\ngta";
    uint32_t start = 0;
    EXPECT_EQ(kelmar::get_hash_str(start, block.data(), static_cast<uint32_t>(block.size())),
              std::make_pair(int32_t{1}, std::string("acgt")));
    const std::string header = "ac>x";
    start = 0;
    EXPECT_EQ(kelmar::get_hash_str(start, header.data(), 4), std::make_pair(int32_t{-2}, std::string("ac")));
    EXPECT_EQ(kelmar::get_hash_str(std::string("acgtacgtacgtacgtacgtacgtacgtacgtacgt")).first, true);
    EXPECT_EQ(kelmar::get_hash_str(std::string("acgn")), std::make_pair(false, std::string()));
}

TEST_F(KmerKeys, KeyToText) {
    // A key does not record its length, so the caller passes the count. Code 0 is a, hence a
    // larger count pads with a on the left: 27 is acgt for 4 and aaacgt for 6.
    const struct {
        uint32_t key;
        int count;
        const char* text;
    } cases[] = {
        {27, 4, "acgt"}, {27, 6, "aaacgt"}, {3, 11, "aaaaaaaaaat"}, {262143, 9, "ttttttttt"}, {0, 9, "aaaaaaaaa"},
    };
    for (const auto& c : cases) EXPECT_EQ(kelmar::hash2str(c.key, c.count), c.text);
}

}  // namespace
