// The build pass over the reference files: chromosome table, packing and
// the k-mer index, against the worked cases and against a plain parse of
// the FASTA text that knows nothing of blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <sstream>

#include "genome_test_util.h"
#include "kernel/kelmar.h"
#include "reference/ReferencePass.h"
#include "settings/ScoreTables.h"

using genome_test::build_indexed;
using genome_test::index_defaults;
using genome_test::positions_of;
using genome_test::Scratch;

namespace {

using Table = std::vector<ChromosomeEntry>;

// N takes a place like any other base, with code 4, so c2 starts at 5 and not at 4. The second
// file has no header and is entered under its path at 7. The unused nibbles of the last word are
// 0, the code of A, so only the "end" entry tells where the bases stop.
TEST(GenomeIndex, ChromosomeTableOfTwoFiles) {
    index_defaults();
    Scratch dir;
    const std::string a = dir.write("a.fa", ">c1\nACGTN\n>c2 x\nGG\n");
    const std::string b = dir.write("b.fa", "TTTT\n");
    auto genome = build_indexed(a + "," + b);
    EXPECT_EQ(genome->NAMES, (Table{{"c1", 0}, {"c2_x", 5}, {b, 7}, {"end", 11}}));
    // 11 bases: two words, the last holding its three bases in the top nibbles.
    EXPECT_EQ(genome->size(), 16u);
    EXPECT_EQ(genome->genome_array[0], 0x01234223u);
    EXPECT_EQ(genome->genome_array[1], 0x33300000u);
    EXPECT_EQ(genome_test::genome_text(*genome), "acgtnggtttt");
}

TEST(GenomeIndex, BuildMessagesAndStats) {
    index_defaults(3);
    Scratch dir;
    const std::string a = dir.write("a.fa", ">c1\nACGTN\n>c2 x\nGG\n");
    const std::string b = dir.write("b.fa", "TTTT\n");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The expected numbers follow from the input: four positions of 8 bytes are 32 bytes, three
    // keys share them for an average of 4 / 3, and 11 bases round up to a size of 16.
    Vastrel genome;
    genome.use((a + "," + b).c_str());
    genome.index_flag = true;
    genome.hash_and_store();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "Hashing Genome...\n");
    // ACG at 0, CGT at 1, TTT at 7 and 8; nothing crosses a header or a file.
    EXPECT_EQ(err,
              "# Using STL genome type: unsigned int\n"
              "Size of genome: 11\n"
              "[0/-] Converting to Vector...\n"
              "\t[0/-] Trying to create hash of size 3\n"
              "Trying to create entire array of size 32 (4 total positions of size 8)\n"
              "\t[0/-] Finished create hash.\n"
              "\t[0/-] Stats: Total hashes is 4, Longest hash is 2, shortest is 1, and average is 1.333333\n"
              "\t[0/-] Trying to create a new genome with a size of 16...Success!\n"
              "[0/-] Finished Vector Conversion\n");
    EXPECT_EQ(positions_of(genome, "ACG"), (std::vector<uint64_t>{0}));
    // Lookups ignore case. A k-mer that does not occur and one that contains an N both give a null
    // pointer, not an empty entry.
    EXPECT_EQ(positions_of(genome, "cgt"), (std::vector<uint64_t>{1}));
    EXPECT_EQ(positions_of(genome, "TTT"), (std::vector<uint64_t>{7, 8}));
    EXPECT_EQ(genome.GetMatches(std::string("GGT")), nullptr);
    EXPECT_EQ(genome.GetMatches(std::string("GTN")), nullptr);
}

}   // namespace

// ---------------------------------------------------------------------------
// The pass against a plain parse of the FASTA text on random reference
// files: its records, its bases and every k-mer of every record, whatever
// the block size.

namespace {

struct Expected {
    Table names;
    std::string bases;                                 // letters of all bases, in order
    std::map<uint64_t, std::vector<uint64_t>> index;   // key -> positions
};

// Going through the code and back makes upper and lower case alike, in the form the genome gives
// its text. Characters must have a code that is a base; plain_parse drops those above 4 before it
// calls this.
std::string lower_letters(const std::string& raw) {
    std::string out;
    for (char ch : raw) out += gINT2BASE[gen_code(ch)];
    return out;
}

// Records and bases of the files as a FASTA reader sees them: every ">"
// opens a header through its line feed.
Expected plain_parse(const std::vector<std::string>& paths) {
    // The bases of all files go into one string that is not reset between files, so its length at
    // a header is the record's start in the whole genome. Each file adds at least one record, even
    // an empty file, which gets its path as name and no bases.
    Expected e;
    std::string bases;
    for (const std::string& path : paths) {
        const std::string text = test_support::read_file(path);
        size_t i = 0;
        std::string name = path;
        // A header at the very start replaces the path as the name, instead of adding a second
        // record at the same position. Reading goes on at the line feed itself, which has no base
        // code and is skipped below. Without a line feed the whole file is header.
        if (!text.empty() && text[0] == '>') {
            const size_t lf = text.find('\n');
            name = text.substr(1, std::min<size_t>(200, lf == std::string::npos ? std::string::npos : lf - 1));
            i = lf == std::string::npos ? text.size() : lf;
        }
        Genome::ReplaceSpaceWithUnderscore(name);
        e.names.emplace_back(name, bases.size());
        while (i < text.size()) {
            const char ch = text[i];
            // A header may open in the middle of a line, not only after a line feed. Its name is
            // cut to 200 characters, yet the rest of the line is passed over too, so that no
            // header text is taken for bases.
            if (ch == '>') {
                const size_t lf = text.find('\n', i);
                std::string header =
                    text.substr(i + 1, std::min<size_t>(200, (lf == std::string::npos ? text.size() : lf) - i - 1));
                Genome::ReplaceSpaceWithUnderscore(header);
                e.names.emplace_back(header, bases.size());
                i = lf == std::string::npos ? text.size() : lf + 1;
                continue;
            }
            // Codes up to 4 are kept, N among them; line ends have a higher code and take no
            // position.
            if (gen_code(ch) <= 4) bases += ch;
            ++i;
        }
    }
    e.names.emplace_back("end", bases.size());
    e.bases = lower_letters(bases);
    return e;
}

// Every k-mer of every record at the stride: k A/C/G/T bases in a row, at
// the position of the first.
std::map<uint64_t, std::vector<uint64_t>> plain_kmers(const Expected& e, int k, int stride) {
    std::map<uint64_t, std::vector<uint64_t>> index;
    for (size_t r = 0; r + 1 < e.names.size(); ++r) {
        const uint64_t end = e.names[r + 1].second;
        // The bound is written as a sum because the numbers are unsigned: end - k would wrap
        // around for a record shorter than k. Stopping at the next record's start keeps k-mers
        // from crossing a header or a file. As p only rises, the lists come out ascending and can
        // be compared directly.
        for (uint64_t p = e.names[r].second; p + static_cast<uint64_t>(k) <= end; ++p) {
            const auto [whole, key] = kelmar::get_hash(e.bases.substr(p, static_cast<size_t>(k)));
            // The first value is false when the window holds a letter other than A, C, G or T. The
            // stride is tested on the position in the whole genome, not within the record.
            if (whole && p % static_cast<uint64_t>(stride) == 0) index[key].push_back(p);
        }
    }
    return index;
}

// A reference file of random bases, line breaks and headers.
std::string random_fasta(std::mt19937& rng, bool header_first) {
    static const char kBases[] = "ACGTACGTACGTacgtNnRY ";
    std::string text;
    if (header_first) text += ">first record\n";
    const int n = std::uniform_int_distribution<int>(0, 300)(rng);
    for (int i = 0; i < n; ++i) {
        // Of 100 picks six make a line feed, one a carriage return, two a header and the rest a
        // character from the list, so most blocks hold bases with a few breaks.
        const int pick = std::uniform_int_distribution<int>(0, 99)(rng);
        if (pick < 6)
            text += '\n';
        else if (pick < 7)
            text += '\r';
        else if (pick < 9) {
            // Puts the header on a new line unless the text is empty, so a file may begin with a
            // header even where header_first is false.
            if (!text.empty() && text.back() != '\n') text.push_back('\n');
            text.push_back('>');
            // A pick of 7 allows up to 250 letters, beyond the 200 kept in a name; a pick of 8
            // stays short. The blank added after them checks the change to an underscore.
            const int len = std::uniform_int_distribution<int>(0, pick == 7 ? 250 : 12)(rng);
            for (int c = 0; c < len; ++c) text += static_cast<char>('a' + c % 26);
            text += " x\n";
        } else {
            // Both bounds of the distribution are included and the array ends in a NUL. With 21
            // characters sizeof is 22, so the last index drawn is 20; one more would put a NUL in
            // the file, which the pass refuses.
            text += kBases[std::uniform_int_distribution<int>(0, sizeof kBases - 2)(rng)];
        }
    }
    if (std::uniform_int_distribution<int>(0, 1)(rng)) text += '\n';
    return text;
}

void expect_matches_plain_parse(const std::vector<std::string>& paths, int k, int block, int stride,
                                const std::string& what) {
    // The defaults come first so that they cannot undo the settings below. The filter is switched
    // off because the plain index knows none: an emptied key would differ from it, and
    // num_positions would fall short of the total.
    index_defaults(k);
    gBUFFER_SIZE = block;
    gGEN_SKIP = stride;
    gMAX_HASH_SIZE = 0;
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ",") + p;
    auto genome = build_indexed(list);
    const Expected plain = plain_parse(paths);
    EXPECT_EQ(genome->NAMES, plain.names) << what;
    EXPECT_EQ(genome_test::genome_text(*genome), plain.bases) << what;
    std::map<uint64_t, std::vector<uint64_t>> built;
    genome->hash_index.for_each([&](uint64_t key, const HashLocation& entry) {
        built[key].assign(entry.positions, entry.positions + entry.count);
    });
    const auto index = plain_kmers(plain, k, stride);
    EXPECT_EQ(built, index) << what;
    uint64_t total = 0;
    for (const auto& [key, list_of] : index) total += list_of.size();
    EXPECT_EQ(genome->num_positions, total) << what;
}

TEST(GenomeIndex, MatchesThePlainParseOnRandomFiles) {
    Scratch dir;
    // The fixed seed gives the same series of files on each run, so a failing round can be met
    // again under the number in its message.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 400; ++round) {
        const int files = std::uniform_int_distribution<int>(1, 3)(rng);
        std::vector<std::string> paths;
        for (int f = 0; f < files; ++f) {
            const std::string name = testing::PrintToString(round) + "_" + testing::PrintToString(f) + ".fa";
            paths.push_back(dir.write(name, random_fasta(rng, std::uniform_int_distribution<int>(0, 1)(rng))));
        }
        // Short k-mers use the direct table, long ones the sorted keys.
        const int k = std::uniform_int_distribution<int>(1, 20)(rng);
        // The block must be larger than the k-mer, so the smallest one drawn is k + 1: for k = 20
        // it lies between 21 and 80. Such small blocks put many block ends inside headers and
        // k-mers.
        const int block = k + std::uniform_int_distribution<int>(1, 60)(rng);
        const int stride = std::uniform_int_distribution<int>(1, 3)(rng);
        expect_matches_plain_parse(paths, k, block, stride,
                                   "round " + std::to_string(round) + " k " + std::to_string(k) + " block " +
                                       std::to_string(block) + " stride " + std::to_string(stride));
        // Stops at the first failing round, as the later ones would bury its message.
        if (HasFailure()) return;
    }
}

}   // namespace

// ---------------------------------------------------------------------------
// Worked cases and the mended ones.

namespace {

// An empty list of files is not an error, unlike a path that cannot be read: the table then
// consists of the sentinel at 0 and the index has no keys.
TEST(GenomeIndex, NoReferenceFile) {
    index_defaults();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Vastrel genome;
    genome.use("");
    genome.index_flag = true;
    genome.hash_and_store();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(genome.NAMES, (Table{{"end", 0}}));
    EXPECT_NE(err.find("Size of genome: 0\n"), std::string::npos);
    EXPECT_TRUE(genome.hash_index.empty());
    EXPECT_EQ(genome.size(), 0u);
    EXPECT_NE(genome.coverage, nullptr);   // an empty genome is valid
}

TEST(GenomeIndex, KmersSkipLineBreaksButNotOtherLetters) {
    index_defaults(4);
    Scratch dir;
    // The CR and LF take no position, so the first ACGT is whole across the line break. The N does
    // take one, at 4, which puts the second ACGT at 5 and ends the k-mers that would reach over
    // it.
    auto genome = build_indexed(dir.write("a.fa", ">c\nAC\r\nGTNACGTA\n"));
    EXPECT_EQ(positions_of(*genome, "ACGT"), (std::vector<uint64_t>{0, 5}));
    EXPECT_EQ(genome->GetMatches(std::string("GTNA")), nullptr);
    EXPECT_EQ(genome->GetMatches(std::string("ACGN")), nullptr);
    EXPECT_EQ(genome_test::genome_text(*genome), "acgtnacgta");
}

// Every build names the records alike, the first one of a file too: the
// header text's first 200 characters, blanks, tabs and line ends as "_".
TEST(GenomeIndex, HeaderNames) {
    Scratch dir;
    const std::string long_header(300, 'h');
    const std::string a =
        dir.write("a.fa", ">first\tline keeps all\r\nACGT\n>" + long_header + "\nAC\n>cr\r\nGG\n>tab\there\nTT\n");
    const std::string f(150, 'f'), g(150, 'g');
    const std::string b = dir.write("b.fa", ">" + f + "\t" + g + "\nCC\n");
    // The CR of a CR LF line end belongs to the header text and shows as a final underscore. In
    // the second file 150 + 1 + 49 characters make up the 200 kept. The starts grow by the 4, 2,
    // 2, 2 and 2 bases of the records.
    const Table names{{"first_line_keeps_all_", 0}, {long_header.substr(0, 200), 4}, {"cr_", 6},
                      {"tab_here", 8}, {f + "_" + g.substr(0, 49), 10}, {"end", 12}};
    const std::vector<std::pair<std::string, std::function<void(Vastrel&)>>> builds = {
        {"indexed", [](Vastrel& genome) { genome.index_flag = true, genome.hash_and_store(); }},
        {"brevane's", [](Vastrel& genome) { genome.StoreGenome(); }},
        {"colquist's", [](Vastrel& genome) { genome.StoreGenome(false); }},
        {"count", [](Vastrel& genome) { genome.count(); }},
    };
    for (const auto& [what, build] : builds) {
        // Each way of building starts from the defaults and a new genome, so nothing left by the
        // one before can supply the names.
        index_defaults(4);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Vastrel genome;
        genome.use((a + "," + b).c_str());
        build(genome);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(genome.NAMES, names) << what;
    }
}

TEST(GenomeIndex, LongHeaderAcrossABlockEnd) {
    // A header of 1024 characters or more crossing a block end: no header
    // byte becomes a base and the record is registered.
    index_defaults(4);
    // With blocks of 64 bytes the header of 3000 letters runs through more than 40 of them. The 39
    // bases of c1 come before it, so its record must start at 39, and TTGG is found at 39 + 2 =
    // 41.
    gBUFFER_SIZE = 64;
    Scratch dir;
    const std::string header(3000, 'x');
    const std::string text = ">c1\nACGTACGTACGTACGTACGTACGTACGTACGTACGTACG\n>" + header + "\nTTTTGGGG\n>c3\nCCCC\n";
    auto genome = build_indexed(dir.write("a.fa", text));
    EXPECT_EQ(genome->NAMES, (Table{{"c1", 0}, {header.substr(0, 200), 39}, {"c3", 47}, {"end", 51}}));
    EXPECT_EQ(genome->GetString(39, 8), "ttttgggg");
    EXPECT_EQ(positions_of(*genome, "TTGG"), (std::vector<uint64_t>{41}));
}

TEST(GenomeIndex, HeaderInTheTailOfTheLastBlock) {
    // The last block holds more than its k-mer bound and a short record
    // starts after that bound.
    index_defaults(8);
    // The first line has 38 bases and the second adds two before the ">", so z_q starts at 40. Its
    // four bases are fewer than k = 8 and make no k-mer: the record has to be entered although the
    // k-mer scan has nothing to find there. The file also ends without a line feed.
    gBUFFER_SIZE = 40;
    Scratch dir;
    const std::string text =
        "ACGTACGTACGTACGTACGTACGTACGTACGTACGTAC\n"
        "AC>z q\nGGTT";
    const std::string path = dir.write("a.fa", text);
    auto genome = build_indexed(path + "," + dir.write("b.fa", "CCCC\n"));
    const uint64_t first = 40;   // bases before the header
    EXPECT_EQ(genome->NAMES, (Table{{path, 0}, {"z_q", first}, {dir.path("b.fa"), first + 4}, {"end", first + 8}}));
    // Eight bases are asked for, but with the last argument true the text stops at the end of the
    // record, after four. Without that stop it would run on into the cccc of the second file.
    EXPECT_EQ(genome->GetString(first, 8, 0, true), "ggtt");
    EXPECT_EQ(genome->GetString(first + 4, 4), "cccc");
}

TEST(GenomeIndex, StrideCountsOverTheWholeGenome) {
    index_defaults(3);
    // If the stride began anew with each record, the second file would give 5 and 7 instead of 6.
    gGEN_SKIP = 2;
    Scratch dir;
    const std::string a = dir.write("a.fa", "AAAAA\n");
    auto genome = build_indexed(a + "," + dir.write("b.fa", "AAAAA\n"));
    // Starts of AAA: 0..2 in a, 5..7 in b; only the even ones.
    EXPECT_EQ(positions_of(*genome, "AAA"), (std::vector<uint64_t>{0, 2, 6}));
}

TEST(GenomeIndex, KmersAcrossBlockEndsAreIndexed) {
    // 20 bases on lines with LF and CR LF ends: every 4-mer, whatever the
    // block size (the k-mers across block ends used to be lost, with
    // blocks of 5 to 8 every one).
    Scratch dir;
    const std::string path = dir.write("a.fa", "ACGTT\r\nGCAAC\r\nGTTGCAAC\nAC\n");
    // 20 bases have 20 - 4 + 1 = 17 starts, 0 to 16, and none is lost to an N, as the text has
    // only the four letters.
    std::vector<uint64_t> every(17);
    std::iota(every.begin(), every.end(), 0);
    // The sizes run from 5, one more than k, up to 1000, which takes in the whole file of 28 bytes
    // at once.
    for (const int32_t block : {5, 6, 8, 9, 12, 13, 1000}) {
        index_defaults(4);
        gBUFFER_SIZE = block;
        auto genome = build_indexed(path);
        std::vector<uint64_t> starts;
        genome->hash_index.for_each([&](uint64_t, const HashLocation& entry) {
            starts.insert(starts.end(), entry.positions, entry.positions + entry.count);
        });
        // The walk goes key by key, so the positions come out grouped by k-mer and must be sorted
        // first. Comparing the whole list finds a position entered twice as well as a lost one.
        std::sort(starts.begin(), starts.end());
        EXPECT_EQ(starts, every) << "block " << block;
        EXPECT_EQ(genome_test::genome_text(*genome), "acgttgcaacgttgcaacac") << "block " << block;
    }
}

TEST(GenomeIndex, RepeatFilterKeepsTheKeyEmpty) {
    Scratch dir;
    const std::string path = dir.write("a.fa", std::string(30, 'A') + "CGT\n");
    for (int k : {4, 16}) {   // the direct table and the sorted keys
        index_defaults(k);
        gMAX_HASH_SIZE = 5;
        auto genome = build_indexed(path);
        // The run of 30 A holds 31 - k copies: 27 for k = 4 and 15 for k = 16, both above the
        // limit of 5. The entry stays with a count of 0, so a caller can tell a filtered k-mer
        // from one that does not occur, which gives a null pointer.
        const HashLocation* repeat = genome->GetMatches(std::string(k, 'A'));
        ASSERT_NE(repeat, nullptr) << k;
        EXPECT_EQ(repeat->count, 0u);
        EXPECT_EQ(positions_of(*genome, std::string(k - 1, 'A') + "C"), (std::vector<uint64_t>{uint64_t(31 - k)}));
        gMAX_HASH_SIZE = 0;   // nothing filtered
        // The filter works during the build, so the genome is built again after the limit changes.
        EXPECT_EQ(positions_of(*build_indexed(path), std::string(k, 'A')).size(), size_t(31 - k));
    }
}

TEST(GenomeIndex, StatsOfAnIndexWithoutPositions) {
    index_defaults(4);
    gMAX_HASH_SIZE = 1;
    Scratch dir;
    // Eight A give AAAA five times, above the limit of 1, so the only key is emptied. The average
    // must then be printed as 0 rather than come from a division by no lists, and the shortest
    // keeps its starting value.
    const std::string path = dir.write("a.fa", "AAAAAAAA\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Vastrel genome;
    genome.use(path.c_str());
    genome.index_flag = true;
    genome.hash_and_store();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("Stats: Total hashes is 0, Longest hash is 0, shortest is 18446744073709551615, and average "
                       "is 0.000000\n"),
              std::string::npos)
        << err;
}

TEST(GenomeIndex, LookupsNeverInsertAndInsertingLookupsDo) {
    Scratch dir;
    const std::string path = dir.write("a.fa", "ACGTACGTTT\n");
    // For k = 18 the ten bases hold no k-mer, so the second round starts from an index without
    // keys and the inserted one is its first.
    for (int k : {4, 18}) {
        index_defaults(k);
        auto genome = build_indexed(path);
        const uint64_t keys = genome->hash_index.size();
        EXPECT_EQ(genome->GetMatches(std::string(k, 'G')), nullptr);
        EXPECT_EQ(genome->hash_index.size(), keys);
        // The overload taking a number adds an empty entry when the key is missing; the one taking
        // a string only looks. Key 77 is CATC for k = 4, which the text does not contain. Later
        // lookups must return the same entry and not add another.
        HashLocation* made = genome->GetMatches(77u);
        EXPECT_EQ(made->count, 0u);
        EXPECT_EQ(made->positions, nullptr);
        EXPECT_EQ(genome->hash_index.size(), keys + 1);
        EXPECT_EQ(genome->find_key(77), made);
        EXPECT_EQ(genome->GetMatches(77u), made);
        uint64_t previous = 0, walked = 0;
        genome->hash_index.for_each([&](uint64_t key, const HashLocation&) {
            // The first key has no predecessor to compare with. All later ones must be strictly
            // greater, the inserted key too, so it has to appear in its sorted place in the walk.
            EXPECT_TRUE(walked == 0 || key > previous);
            previous = key;
            ++walked;
        });
        EXPECT_EQ(walked, keys + 1);
    }
}

TEST(GenomeIndex, ConversionModeHashesTheLetterPairAlike) {
    index_defaults(4);
    std::ostringstream summary;
    // The mode has to be applied before the build, as it changes how letters are hashed. C and T
    // then give the same key, and since lookups hash the same way, ATGT and ACGT both find
    // position 0.
    gBISULFITE = 1;
    apply_conversion_mode(summary);
    Scratch dir;
    auto genome = build_indexed(dir.write("a.fa", "ACGTA\n"));
    EXPECT_EQ(positions_of(*genome, "ATGT"), (std::vector<uint64_t>{0}));
    EXPECT_EQ(positions_of(*genome, "ACGT"), (std::vector<uint64_t>{0}));
    EXPECT_EQ(genome->GetString(0, 5), "acgta");   // the stored text is not converted
}

TEST(GenomeIndex, ProgressOutput) {
    index_defaults(4);
    gVERBOSE = 2;
    Scratch dir;
    std::string bases;
    for (int i = 0; i < 100; ++i) bases += "ACGT"[i % 4];
    const std::string path = dir.write("a.fa", ">c1\n" + bases + "\n>c2 x\nAC\n");
    // The distance between dots is the file size divided by 50; for these 9 bytes that is 0, which
    // must mean no dots and not a remainder by zero.
    const std::string small = dir.write("b.fa", "ACGTACGT\n");   // below 50 bytes: no dots
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Vastrel genome;
    genome.use((path + "," + small).c_str());
    genome.index_flag = true;
    genome.hash_and_store();
    testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    // Dots at every position that is a multiple of 113 / 50 = 2.
    EXPECT_EQ(out, "Found:\n\t" + path + "\n\t" + small + "\nHashing Genome...\nReading: c1\n" + std::string(49, '.') +
                       "Found new genome at pos 100: c2 x\n\n\n");
}

TEST(GenomeIndex, UnusableReferenceFiles) {
    index_defaults();
    Scratch dir;
    // The second path joins an empty name to the scratch directory, so it leads to no reference
    // file either. Both are reported by a thrown std::string, not by an Exception.
    for (const std::string& path : {dir.path("missing.fa"), dir.path("")}) {
        try {
            build_indexed(path);
            ADD_FAILURE();
        } catch (const std::string& message) {
            EXPECT_EQ(message, "Bad File: " + path);
        }
    }
}

// A NUL byte used to end its block, and with it, in the last or only
// block, the rest of the file: the file is refused, naming where the byte is.
TEST(GenomeIndex, ReferenceWithANulByteIsRefused) {
    struct Case {
        std::string text;
        uint64_t offset;
    };
    // Made from a count and a character, since the literal "\0" would be taken as an empty string
    // and the cases would contain no NUL.
    const std::string nul(1, '\0');
    const std::string lines = "ACGTACGTAC\nGTACGTACGT\n";   // 22 bytes
    const std::vector<Case> cases = {
        {">c1\nACGT" + nul + "ACGT\n>c2\nACGT\n", 8},                      // in the first block
        {">c1\n" + lines + lines + "AC" + nul + "GT\n>c2\nACGT\n", 50},     // in a later block
        {">c1" + nul + "x\nACGT\n", 3},                                      // in the first header
        {">c1\nACGT\n>" + std::string(40, 'h') + nul + "x\nACGT\n", 50},    // in a header past its block
        {">c1\nACGT\n" + nul, 9},                                            // the last byte
    };
    Scratch dir;
    // A sound file is read first to show that the offset is counted within the damaged file and
    // not over the whole list, and that the message names the right one of the two.
    const std::string clean = dir.write("clean.fa", ">c0\nACGTACGT\n");
    for (const Case& c : cases) {
        index_defaults(4);
        // With 16 bytes to a block, offset 50 lies well past the first one. In the second case
        // that is 4 + 44 + 2, in the fourth 9 + 1 + 40.
        gBUFFER_SIZE = 16;
        const std::string path = dir.write("nul.fa", c.text);
        try {
            build_indexed(clean + "," + path);
            ADD_FAILURE() << c.offset;
        } catch (const std::string& message) {
            EXPECT_EQ(message, "Damaged reference file " + path + ": NUL byte at offset " + std::to_string(c.offset));
        }
    }
}

TEST(GenomeIndex, SettingsThePassCannotWorkWith) {
    Scratch dir;
    const std::string path = dir.write("a.fa", "ACGT\n");
    index_defaults(-3);
    EXPECT_THROW(build_indexed(path), Exception);
    index_defaults(10);
    // A block as long as the k-mer is already refused; it has to be at least one byte longer. A
    // negative mer size is refused in the same way, with an Exception.
    gBUFFER_SIZE = 10;
    EXPECT_THROW(build_indexed(path), Exception);
}

TEST(GenomeIndex, WindowStopsThePassEarly) {
    index_defaults(4);
    Scratch dir;
    std::string bases;
    for (int i = 0; i < 3000; ++i) bases += "ACGT"[(i * 5 + i / 7) % 4];
    const std::string path = dir.write("a.fa", ">c1\n" + bases.substr(0, 2000) + "\n>c2\n" + bases.substr(2000) + "\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Vastrel genome;
    // The window covers the starts from 16 to 100. Record c2 begins at 2000, far beyond it, so the
    // pass stops before its header and the table holds only c1 and the sentinel.
    genome.use(path.c_str(), 16, 100);
    genome.index_flag = true;
    genome.hash_and_store();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(genome.NAMES.size(), 2u);
    EXPECT_EQ(genome.NAMES[0], ChromosomeEntry("c1", 0));
    EXPECT_EQ(genome.NAMES[1].first, "end");
    // Every k-mer starting in [16, 100] is there, none outside.
    uint64_t lowest = UINT64_MAX, highest = 0, total = 0;
    // Both ends of the window belong to it, so 100 - 16 + 1 = 85 starts are expected. Checking the
    // lowest, the highest and the number together shows gaps as well as positions outside.
    genome.hash_index.for_each([&](uint64_t, const HashLocation& entry) {
        for (uint64_t i = 0; i < entry.count; ++i) {
            lowest = std::min(lowest, entry.positions[i]);
            highest = std::max(highest, entry.positions[i]);
            ++total;
        }
    });
    EXPECT_EQ(lowest, 16u);
    EXPECT_EQ(highest, 100u);
    EXPECT_EQ(total, 85u);
    // Positions still count from the start of the genome, not from the start of the window.
    EXPECT_EQ(genome.GetString(16, 8), lower_letters(bases.substr(16, 8)));
}

}   // namespace
