// brevane's accumulation of SAM records into the genome: file lists,
// weights, positions, per-record errors and the mends for records that
// must not reach the kernels or the neighbouring chromosome.
#include <csignal>
#include <cstdio>
#include <string>

#include "samprogs/SamAccumulation.h"
#include "samprogs_test_util.h"
#include "settings/Read.h"

// After the project headers: clang wants their declaration of the assertion
// report to come first.
#include <gtest/gtest.h>

namespace {

using samprogs_test::brevane_defaults;
using samprogs_test::data_path;
using samprogs_test::load_genome;
using samprogs_test::oracle_weight;
using samprogs_test::sam_line;

// Commas, blanks and newlines separate names, and quotes around a name are removed. A run of
// separators yields no empty name, so "a.sam, b.sam" gives two names and a trailing comma adds
// none.
TEST(SplitFileNames, SeparatorsAndEmptyNames) {
    gVERBOSE = 0;
    using Names = std::vector<std::string>;
    EXPECT_EQ(splitFileNames("a.sam,b.sam"), (Names{"a.sam", "b.sam"}));
    EXPECT_EQ(splitFileNames("a.sam b.sam"), (Names{"a.sam", "b.sam"}));
    EXPECT_EQ(splitFileNames("a.sam, b.sam"), (Names{"a.sam", "b.sam"}));
    EXPECT_EQ(splitFileNames("a.sam,"), (Names{"a.sam"}));
    EXPECT_EQ(splitFileNames(",,'a.sam'\n\"b.sam\"  "), (Names{"a.sam", "b.sam"}));
    EXPECT_EQ(splitFileNames(""), Names{});
    EXPECT_EQ(splitFileNames("x\ty"), (Names{"x\ty"}));   // a tab is no separator
}

TEST(SplitFileNames, ListsTheNamesWhenVerbose) {
    gVERBOSE = 2;
    testing::internal::CaptureStdout();
    splitFileNames("a,b");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found:\n\ta\n\tb\n");
    gVERBOSE = 0;
}

// The expected values follow 1 - 10^(-(mapq + 2) / 10): MAPQ 3 gives 1 - 10^-0.5 = 0.684. The
// offset of 2 keeps the weight of MAPQ 0 above zero, at 0.369.
TEST(MapqWeight, WorkedValues) {
    EXPECT_NEAR(mapq_weight(0), 0.369, 5e-4);
    EXPECT_NEAR(mapq_weight(3), 0.684, 5e-4);
    EXPECT_NEAR(mapq_weight(10), 0.937, 5e-4);
    EXPECT_NEAR(mapq_weight(20), 0.994, 5e-4);
    EXPECT_NEAR(mapq_weight(30), 0.999, 5e-4);
    EXPECT_EQ(mapq_weight(0), 1 - std::pow(10.0, -0.2));
    // Large MAPQs stay finite and below or at 1.
    EXPECT_LE(mapq_weight(INT32_MAX), 1.0);
    // A finite logarithm also requires the weight to be above zero. For INT32_MAX, adding the 2 in
    // 32-bit integers would overflow.
    EXPECT_TRUE(std::isfinite(std::log(mapq_weight(INT32_MAX))));
}

// Each of the 64 locks is one bit of the mask, and region r belongs to bit r modulo 64. Both ends
// of the bin range are inclusive, so a range ending on the first bin of a region needs that
// region's lock too.
TEST(RegionLocks, LocksOfTheRegionsABinRangeTouches) {
    constexpr uint64_t region = uint64_t(1) << RegionLocks::kRegionBinsShift;
    constexpr uint64_t all = ~uint64_t{0};
    struct Case {
        uint64_t first, last, locks;
    };
    // The cases step over the limits of a 64-bit mask: 63 regions leave the top bit clear, while
    // 64 or more need every bit. A mask built by shifting 1 by the region count would be undefined
    // at 64.
    const Case cases[] = {
        {0, 0, 1},
        {0, region - 1, 1},
        {region - 1, region, 0b11},                                  // across one boundary
        {5 * region, 5 * region + 99, uint64_t(1) << 5},
        {63 * region, 64 * region, (uint64_t(1) << 63) | 1},          // wraps to the first lock
        {64 * region + 3, 64 * region + 3, 1},                        // regions share locks by number
        {0, 62 * region, all >> 1},                                   // 63 regions
        {0, 63 * region, all},                                        // 64: every lock
        {7, 1000 * region, all},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegionLocks::locks_of(c.first, c.last), c.locks) << c.first << ".." << c.last;
}

class SamAccumulationTest : public ::testing::Test {
protected:
    // With gGEN_SIZE at 1 a bin is one base, so the coverage index is the 0-based position in the
    // whole genome. The flags set here are globals that outlive a test, so every test begins by
    // setting them again.
    void SetUp() override {
        brevane_defaults();
        gGEN_SIZE = 1;
        has_printed_error = false;
        reference = samprogs_test::read_fasta(data_path("two_chrom.fa"));
    }

    // Has to run before run(), which dereferences the genome. gSNP is set first so that the genome
    // is loaded in that mode. A second call replaces the genome, and with it everything added so
    // far.
    void load(bool snp = false) {
        gSNP = snp ? 1 : 0;
        genome = load_genome(data_path("two_chrom.fa"));
    }

    // Returns the number of records added, not the number read. The file is overwritten on each
    // call, but the weights stay in the loaded genome, so two runs without a load() between them
    // add up.
    unsigned run(const std::string& sam, int threads = 1) {
        test_support::write_file(file, sam);
        SamAccumulator accumulator(*genome, threads);
        return accumulator.AddSamtoGenome(file.c_str());
    }

    // Takes a 0-based position counted over all chromosomes: chr1 has 1000 bases, so POS 11 of
    // chr1 is 10 and POS 1 of chr2 is 1000.
    float coverage_at(uint64_t pos) const { return genome->coverage.get()[pos]; }
    float base_at(unsigned row, uint64_t pos) const { return genome->base_counts[row].get()[pos]; }

    std::string chr1(unsigned from, unsigned n) { return reference["chr1"].substr(from, n); }
    std::string chr2(unsigned from, unsigned n) { return reference["chr2"].substr(from, n); }

    std::map<std::string, std::string> reference;
    std::unique_ptr<Vastrel> genome;
    std::string file = "samaccumulation_test.sam";
};

// Record a covers 10 to 29 with weight 0.369 and b covers 20 to 39 with 0.999, so 20 to 29 hold
// the sum, about 1.368. Positions 9 and 40 show that neither span is a base too long.
TEST_F(SamAccumulationTest, RecordAddsItsWeightAtEveryPositionOfItsSpan) {
    load();
    unsigned added = run(sam_line("a", "chr1", 11, 0, "20M", chr1(10, 20)) +
                         sam_line("b", "chr1", 21, 30, "20M", chr1(20, 20)));
    EXPECT_EQ(added, 2u);
    const double w0 = oracle_weight(0), w30 = oracle_weight(30);
    EXPECT_FLOAT_EQ(coverage_at(9), 0);
    EXPECT_NEAR(coverage_at(10), w0, 1e-6);
    EXPECT_NEAR(coverage_at(19), w0, 1e-6);
    EXPECT_NEAR(coverage_at(20), w0 + w30, 1e-6);
    EXPECT_NEAR(coverage_at(29), w0 + w30, 1e-6);
    EXPECT_NEAR(coverage_at(39), w30, 1e-6);
    EXPECT_FLOAT_EQ(coverage_at(40), 0);
}

TEST_F(SamAccumulationTest, SecondChromosomeAddsAtItsAbsolutePositions) {
    load();
    EXPECT_EQ(run(sam_line("c", "chr2", 1, 30, "10M", chr2(0, 10))), 1u);
    // The last base of chr1 must stay empty; an offset wrong by one would put weight here.
    EXPECT_FLOAT_EQ(coverage_at(999), 0);
    EXPECT_NEAR(coverage_at(1000), oracle_weight(30), 1e-6);
    EXPECT_NEAR(coverage_at(1009), oracle_weight(30), 1e-6);
    EXPECT_FLOAT_EQ(coverage_at(1010), 0);
}

TEST_F(SamAccumulationTest, DeletionsCoverTheReferenceAndInsertionsDoNot) {
    load();
    // The read has 40 bases but its span on the reference is 20 + 3 + 20 = 43, from 100 to 142.
    // The deleted positions 120 to 122 get the same weight as the aligned ones.
    std::string seq = chr1(100, 20) + chr1(123, 20);   // 3 bases deleted
    EXPECT_EQ(run(sam_line("d", "chr1", 101, 30, "20M3D20M", seq)), 1u);
    for (uint64_t p = 100; p < 143; ++p) EXPECT_NEAR(coverage_at(p), oracle_weight(30), 1e-6) << p;
    EXPECT_FLOAT_EQ(coverage_at(143), 0);
}

// Records whose CIGARs tell matches ("=") from mismatches (X) add into the
// pileup exactly what the same records with M CIGARs add.
TEST_F(SamAccumulationTest, EqualsAndXCigarsAddLikeTheirMCigars) {
    const std::string sam = test_support::read_file(data_path("match_ops.sam"));
    // Loads a new genome for each text, so both pileups start from zero, and returns copies of the
    // arrays because the next load() destroys the originals. Coverage comes first, followed by the
    // per-base counts.
    const auto pileup = [this](const std::string& text) {
        load(/*snp=*/true);
        EXPECT_EQ(run(text), 6u);
        const uint64_t size = genome->NAMES.back().second;
        std::vector<std::vector<float>> arrays{{genome->coverage.get(), genome->coverage.get() + size}};
        for (const auto& counts : genome->base_counts) arrays.emplace_back(counts.get(), counts.get() + size);
        return arrays;
    };
    // Compared without a tolerance: both runs add the same weights in the same order on one
    // thread, so even the rounding must agree.
    const auto split = pileup(sam);
    EXPECT_EQ(split, pileup(samprogs_test::with_m_cigars(sam)));
    // The whole span of "40=" (e1, alone up to the start of e2) and of
    // "15=1X24=" (e2, alone after the end of e1).
    EXPECT_NEAR(split[0][100], oracle_weight(30), 1e-6);
    EXPECT_NEAR(split[0][119], oracle_weight(30), 1e-6);
    EXPECT_NEAR(split[0][159], oracle_weight(20), 1e-6);
}

// The bad record comes first to show that reading goes on after it, and that only the record that
// was added is counted.
TEST_F(SamAccumulationTest, UnknownChromosomeIsReportedAndSkipped) {
    load();
    testing::internal::CaptureStderr();
    unsigned added = run(sam_line("lost", "chrX", 1, 30, "4M", "ACGT") + sam_line("kept", "chr1", 1, 30, "4M", chr1(0, 4)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(added, 1u);
    EXPECT_NE(err.find("Chromosome is >chrX<\n"
                       "ERRROR with sequence lost: Could not find chromosome in Genome file: chrX\n"
                       " -- Continuing --\n"),
              std::string::npos)
        << err;
}

TEST_F(SamAccumulationTest, RecordsLeavingTheirChromosomeAreReportedNotAddedNextDoor) {
    load();
    testing::internal::CaptureStderr();
    // chr1 has 1000 bases: the first record runs 5 bases past its end, the
    // second starts beyond it, the third before it.
    unsigned added = run(sam_line("over", "chr1", 991, 30, "15M", std::string(15, 'A')) +
                         sam_line("beyond", "chr1", 1005, 30, "4M", "ACGT") +
                         sam_line("before", "chr1", 0, 30, "4M", "ACGT"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(added, 0u);
    // chr2 starts at 1000, so the five surplus bases of the first record would land there. The
    // record is refused whole and not clipped, which is why 990 to 999 must be empty as well.
    for (uint64_t p = 990; p < 1010; ++p) EXPECT_FLOAT_EQ(coverage_at(p), 0) << p;
    EXPECT_NE(err.find("ERRROR with sequence over: POS 991 with 15 reference bases lies outside chromosome chr1 "
                       "(1000 bases)\n -- Continuing --\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("ERRROR with sequence beyond: POS 1005"), std::string::npos) << err;
    EXPECT_NE(err.find("ERRROR with sequence before: POS 0"), std::string::npos) << err;
}

// "*" gives no alignment, and 4S6I uses up ten read bases without covering any reference base.
// These and the one-base read are passed over silently: they are not counted, but they are no
// errors either.
TEST_F(SamAccumulationTest, EmptyWindowsAndOneBaseReadsNeverReachTheKernels) {
    load();
    testing::internal::CaptureStderr();
    unsigned added = run(sam_line("star", "chr1", 1, 30, "*", chr1(0, 10)) +
                         sam_line("clips", "chr1", 1, 30, "4S6I", chr1(0, 10)) +
                         sam_line("short", "chr1", 1, 30, "1M", chr1(0, 1)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(added, 0u);
    EXPECT_EQ(err.find("ERRROR"), std::string::npos);
    EXPECT_FLOAT_EQ(coverage_at(0), 0);
}

TEST_F(SamAccumulationTest, NegativeMapqIsReportedAndSkipped) {
    load();
    testing::internal::CaptureStderr();
    // The weight formula would give 1 - 10^0.3, about -0.995, for MAPQ -5, which would take
    // coverage away instead of adding it.
    EXPECT_EQ(run(sam_line("neg", "chr1", 1, -5, "4M", chr1(0, 4))), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERRROR with sequence neg: Negative mapping quality -5\n -- Continuing --\n"),
              std::string::npos)
        << err;
}

TEST_F(SamAccumulationTest, MissingQualitiesTakeTheBasesAsCertain) {
    load(/*snp=*/true);
    // Ten fields: no QUAL at all; and the SAM placeholder "*".
    std::string ten = "m1\t0\tchr1\t201\t30\t8M\t*\t0\t0\t" + chr1(200, 8) + "\n";
    std::string star = "m2\t0\tchr1\t201\t30\t8M\t*\t0\t0\t" + chr1(200, 8) + "\t*\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(ten + star), 2u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR:  Missing qualities?\n"), std::string::npos);
    // Both records lie on the same eight bases, so each base's own row receives the full weight
    // twice, about 1.999. Any share given to another letter would lower it.
    const double w = 2 * oracle_weight(30);
    for (unsigned i = 0; i < 8; ++i) {
        unsigned row = gen_code(reference["chr1"][200 + i]);
        EXPECT_NEAR(base_at(row, 200 + i), w, 1e-5) << i;   // the read's own base, not another
    }
}

// A file without records is a valid input that adds 0, unlike one that can't be read. Lines
// starting with @ or # are not records.
TEST_F(SamAccumulationTest, EmptyAndHeaderOnlyFilesAddNothing) {
    load();
    EXPECT_EQ(run(""), 0u);
    EXPECT_EQ(run("@HD\tVN:1.0\n#comment\n"), 0u);
}

TEST_F(SamAccumulationTest, UnreadableFilesRaiseTheFileError) {
    load();
    SamAccumulator accumulator(*genome, 1);
    // A directory can often be opened like a file and fails only when it is read, so this pair
    // covers both moments of failure. The accumulator is used again after the first exception.
    for (const char* path : {"no_such_file.sam", "."}) {
        try {
            accumulator.AddSamtoGenome(path);
            FAIL() << path;
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, kSamFileFailure);
        }
    }
}

// The list is worked through in order and nothing is undone on failure: when the exception
// arrives, the first file's weights are already in the genome.
TEST_F(SamAccumulationTest, ListStopsAtAMissingSecondFile) {
    load();
    test_support::write_file(file, sam_line("a", "chr1", 1, 30, "4M", chr1(0, 4)));
    SamAccumulator accumulator(*genome, 1);
    const std::string list = file + ",missing_second.sam";
    EXPECT_THROW(accumulator.ReadAllSam(list.c_str()), Exception);
    EXPECT_NEAR(coverage_at(0), oracle_weight(30), 1e-6);   // the first file was read
}

TEST_F(SamAccumulationTest, FilesOfAListAddUp) {
    load();
    test_support::write_file("samaccumulation_a.sam", sam_line("a", "chr1", 1, 30, "4M", chr1(0, 4)));
    test_support::write_file("samaccumulation_b.sam", sam_line("b", "chr1", 1, 30, "4M", chr1(0, 4)));
    SamAccumulator accumulator(*genome, 2);
    // The blank after the comma must not become part of the second name. The result is the total
    // over both files, and the shared position holds twice 0.999.
    EXPECT_EQ(accumulator.ReadAllSam("samaccumulation_a.sam, samaccumulation_b.sam"), 2u);
    EXPECT_NEAR(coverage_at(0), 2 * oracle_weight(30), 1e-6);
}

TEST_F(SamAccumulationTest, ConversionAndSnpScorersAddAtTheSamePositions) {
    const std::string sam = sam_line("a", "chr1", 51, 20, "30M", chr1(50, 30));
    // Set before load() so that both loading and scoring see the conversion mode.
    gBISULFITE = 1;   // the conversion scorer
    load();
    run(sam);
    // Copied because the second load() replaces this genome.
    std::vector<float> conversion(genome->coverage.get(), genome->coverage.get() + 1000);
    // Called by hand to bring all settings back to the defaults, which is why gBISULFITE has to be
    // set again afterwards.
    SetUp();
    gBISULFITE = 1;   // -b: SNP scorer
    load(/*snp=*/true);
    run(sam);
    std::vector<float> snp(genome->coverage.get(), genome->coverage.get() + 1000);
    // The two scorers may split the bases differently, but the coverage of a position depends only
    // on the record's weight, so all 1000 values of chr1 must be equal.
    EXPECT_EQ(conversion, snp);
    EXPECT_NEAR(snp[50], oracle_weight(20), 1e-6);
    EXPECT_NEAR(snp[79], oracle_weight(20), 1e-6);
}

TEST_F(SamAccumulationTest, ProgressLineAfterTheFirstFullBatch) {
    load();
    gVERBOSE = 1;
    std::string lines;
    const std::string one = sam_line("p", "chr1", 1, 30, "2M", chr1(0, 2));
    lines.reserve(one.size() * (kBrevaneBatchSlots + 1));
    // The loop includes its upper bound, so it writes one record more than a batch holds and the
    // file cannot fit in a single batch.
    for (size_t i = 0; i <= kBrevaneBatchSlots; ++i) lines += one;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(lines, 4), unsigned(kBrevaneBatchSlots + 1));
    std::string err = testing::internal::GetCapturedStderr();
    gVERBOSE = 0;
    const std::string progress = "Read " + std::to_string(kBrevaneBatchSlots) + " SAM, ";
    EXPECT_NE(err.find(progress), std::string::npos) << err;
    EXPECT_EQ(err.find("Read "), err.find(progress));   // none before it
}

// The handler is called directly, so no real signal is needed. The first call only sets HAS_QUIT,
// and run() acts on it when it fills its batch. The last check depends on this order, since a call
// counts as the second signal only after the first; it exits in a child process, so the test
// program goes on.
TEST_F(SamAccumulationTest, FirstSigintHasTheOutputWrittenAtTheNextRefill) {
    load();
    output_file = "samaccumulation_interim";
    // Removes what an earlier run may have left, so that the file read at the end comes from this
    // test.
    std::remove("samaccumulation_interim.sgr");
    testing::internal::CaptureStderr();
    brevane::sig_handler(SIGINT);
    EXPECT_TRUE(brevane::HAS_QUIT.load());
    run(sam_line("a", "chr1", 1, 30, "4M", chr1(0, 4)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Caught signal: 2\n\n\n----- SIGINT -----\nJust received a signal to quit the program "
                       "(likely through Ctrl-C)\n\nIn the event this was an error, TALVOR is printing genome "
                       "output.\nPress Ctrl-C again or issue SIGINT again to kill the program\n"
                       "------------------\n"),
              std::string::npos)
        << err;
    // Written at the first refill, before the record was added: no rows yet.
    EXPECT_EQ(test_support::read_file("samaccumulation_interim.sgr"), "");
    // The second signal quits at once with status 0.
    EXPECT_EXIT(brevane::sig_handler(SIGINT), ::testing::ExitedWithCode(0),
                "Caught signal: 2\n\n\n----- SIGINT -----\nQuitting...\n---------------\n");
}

}  // namespace
