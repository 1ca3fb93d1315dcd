// The per-position output files: the walk, the thresholds, the conversion
// modes' selection, the VCF file, and failures to open or write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "genome_test_util.h"

using genome_test::index_defaults;
using genome_test::Scratch;

namespace {

// Collects, newlines included and in file order, the lines that begin with prefix. Each line's end
// is found by its newline, so the text must end with one. No match gives an empty string.
std::string lines_of(const std::string& text, const std::string& prefix) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t lf = text.find('\n', i);
        const std::string line = text.substr(i, lf - i + 1);
        if (line.compare(0, prefix.size(), prefix) == 0) out += line;
        i = lf + 1;
    }
    return out;
}

// chr1 of 1003 bases and chr2 of 40, both repeating "acgt" from their start.
class OutputTest : public ::testing::Test {
protected:
    // The modes and sizes are globals that tests change, so the defaults are set again before each
    // test. 1003 % 4 is 3, so chr2 begins at genome offset 1003 and restarts at "a" there, out of
    // step with chr1's pattern.
    void SetUp() override {
        index_defaults();
        std::string chr1, chr2;
        for (int i = 0; i < 1003; ++i) chr1 += "ACGT"[i % 4];
        for (int i = 0; i < 40; ++i) chr2 += "ACGT"[i % 4];
        fasta = dir.write("g.fa", ">chr1\n" + chr1 + "\n>chr2\n" + chr2 + "\n");
    }
    // Loads and indexes the FASTA file under the settings in force at the call. With extra, the
    // per-base arrays are made too; the evidence that tests add through AddSeqScore and the SNP
    // and VCF records come from builds of this kind.
    void build(bool extra) {
        genome = genome_test::build_indexed(fasta);
        if (extra) {
            testing::internal::CaptureStdout();
            genome->make_extra_arrays();
            testing::internal::GetCapturedStdout();
        }
    }
    // Runs a writer, keeping what it says; returns the file's text.
    std::string run(bool (Genome::*writer)(const char*, bool), const std::string& suffix, bool append = false) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // unique_ptr has no ->* operator, so the member pointer is applied to the raw pointer. ok,
        // out and err are overwritten by each run, so a test must check them before it runs the
        // next writer.
        ok = (genome.get()->*writer)(base.c_str(), append);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        if (std::filesystem::is_symlink(base + suffix)) return "";   // /dev/full reads without end
        // This is the whole file: after an append it holds the earlier text as well.
        return test_support::read_file(base + suffix);
    }
    // Must be declared before base, whose initializer calls dir.path. It is also destroyed after
    // the genome.
    Scratch dir;
    std::string fasta;
    std::unique_ptr<Vastrel> genome;
    std::string base = dir.path("result");
    bool ok = false;
    std::string out, err;
};

// A bin's score is reported at the bin's first base, whichever base it was added to. Offset 1007
// belongs to chr2, yet 1007 / 8 = 125 and 125 * 8 = 1000, which is chr1's position 1001. The next
// bin starts at 1008, and 1008 - 1003 + 1 = 6 in chr2.
TEST_F(OutputTest, WalkVisitsMultiplesOfTheBinSize) {
    build(false);
    genome->AddScore(0, 1.0f);      // chr1 position 1
    genome->AddScore(1007, 2.0f);   // bin 125, walk position 1000: still chr1
    genome->AddScore(1008, 0.5f);   // bin 126: walk position 1008 is chr2's position 6
    const std::string text = run(&Genome::PrintFinalSGR, ".sgr");
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "chr1\t1\t1.00000\nchr1\t1001\t2.00000\nchr2\t6\t0.50000\n");
    EXPECT_EQ(out, "Finished printing to " + base + ".sgr\n");
}

TEST_F(OutputTest, CoverageThreshold) {
    build(true);
    gGEN_SIZE = 8;
    const float at = 0.001f;   // the float nearest 0.001 lies just above it
    // The next float down, so the two scores lie on either side of the threshold with no float
    // between them. Both print as 0.001000, so only the presence of a row tells them apart.
    const float below = std::nextafter(0.001f, 0.0f);
    genome->AddScore(0, at);
    genome->AddScore(8, below);
    // Only the first bin gets a row; the score at offset 8 is just too small. The SNP pileup below
    // applies the same limit.
    EXPECT_EQ(run(&Genome::PrintFinalSGR, ".sgr"), "chr1\t1\t0.00100\n");
    gSNP = 1;
    EXPECT_EQ(run(&Genome::PrintFinalSNP, ".zrp"),
              "chr1\t1\t0.00100\t0.00000\t0.00000\t0.00000\t0.00000\t0.00000\tN\n");
    EXPECT_EQ(err, "SNP File is: " + base + ".zrp\n");
    // The conversion-mode pileup writes any coverage above 0.
    gSNP = 0;
    // Here both bins appear, the second at position 9 because offsets are 0-based and printed
    // positions 1-based.
    EXPECT_EQ(run(&Genome::PrintFinalBisulfite, ".zrp"),
              "chr1\t1\t0.001000\t0.00000\t0.00000\t0.00000\t0.00000\t0.00000\n"
              "chr1\t9\t0.001000\t0.00000\t0.00000\t0.00000\t0.00000\t0.00000\n");
}

TEST_F(OutputTest, SnpPileupRows) {
    gGEN_SIZE = 1;
    gSNP = 1;
    build(true);
    // Position 2 (reference c): ten reads of a.
    genome->AddScore(1, 10.0f);
    // Coverage and per-base evidence are added separately: AddScore fills the third column,
    // AddSeqScore with base 0 the "a" column after it. Without this call the row would have
    // coverage but no base to call.
    genome->AddSeqScore(1, 10.0f, 0);
    const std::string text = run(&Genome::PrintFinalSNP, ".zrp");
    EXPECT_EQ(text, "chr1\t2\t10.00000\t10.00000\t0.00000\t0.00000\t0.00000\t0.00000\tY:c->a p_val=1.40e-08\n");
}

TEST_F(OutputTest, ConversionModesSelectTheReferenceLetter) {
    gGEN_SIZE = 1;
    // One combination of modes, with the reference letters that get a row and the messages
    // expected on stdout.
    struct Case {
        std::vector<int32_t*> flags;
        std::string letters;   // reference letters written, in genome order
        std::string says;
    };
    // A mode and its second flag together select what the first flag selects alone. A bisulfite
    // flag joined with an RNA edit flag prints both messages but selects no letter, and with no
    // mode set all four letters are written.
    const std::vector<Case> cases = {
        {{&gBISULFITE}, "c", "Bisulfite File is: "},
        {{&gBISULFITE, &gBISULFITE2}, "c", "Bisulfite File is: "},
        {{&gBISULFITE, &gATOG}, "", "Bisulfite File is: RNA edit File is: "},
        {{&gBISULFITE2}, "g", "Bisulfite File is: "},
        {{&gBISULFITE2, &gATOG2}, "", "Bisulfite File is: RNA edit File is: "},
        {{&gATOG}, "a", "RNA edit File is: "},
        {{&gATOG, &gATOG2}, "a", "RNA edit File is: "},
        {{&gATOG2}, "t", "RNA edit File is: "},
        {{}, "acgt", ""},
    };
    for (const Case& c : cases) {
        // Clears the flags that the case before switched on; otherwise the modes would pile up
        // from case to case.
        index_defaults();
        gGEN_SIZE = 1;
        for (int32_t* flag : c.flags) *flag = 1;
        build(true);
        // Offsets 0 to 3 are one each of a, c, g and t, so the rows written show directly which
        // letters the mode selects.
        for (uint64_t p = 0; p < 4; ++p) genome->AddScore(p, 1.0f);
        const std::string text = run(&Genome::PrintFinalBisulfite, ".zrp");
        std::string letters;
        // "chr1" and its tab take five characters, so stoi starts at the position and stops at the
        // next tab. Position 2, for example, gives index 1, the letter c. The loop steps from
        // newline to newline and ends when the last one closes the text.
        for (size_t i = 0; i < text.size(); i = text.find('\n', i) + 1)
            letters += "acgt"[std::stoi(text.substr(i + 5)) - 1];
        EXPECT_EQ(letters, c.letters) << c.says;
        std::string said;
        // The messages are looked for in this fixed order, so the expected strings name bisulfite
        // first.
        for (const char* line : {"Bisulfite File is: ", "RNA edit File is: "})
            if (out.find(line) != std::string::npos) said += line;
        EXPECT_EQ(said, c.says);
    }
}

// Evidence planted at 0-based positions of chr1 ("acgt" repeated): counts of
// a, c, g, t with a coverage of their sum.
void plant(Genome& genome, uint64_t position, std::initializer_list<float> counts) {
    // Counts the list's entries even when one is zero, so {5, 0, 5} gives evidence to a and g and
    // none to c. Lists may stop early: {10} is ten of a alone.
    int base = 0;
    float sum = 0;
    for (float count : counts) {
        if (count > 0) genome.AddSeqScore(position, count, base);
        sum += count;
        ++base;
    }
    genome.AddScore(position, sum);
}

// A homozygous site (position 2, c: all a) and heterozygous ones, whose ALT
// lists the called bases that differ from REF: position 5 (a) with a and c,
// position 10 (c) with a and g, position 14 (c) with a and c.
void plant_snps(Genome& genome) {
    // Offsets are one less than the positions named above: 1, 9 and 13 leave 1 when divided by 4
    // and so are c, while 4 leaves 0 and is a.
    plant(genome, 1, {10});
    plant(genome, 4, {5, 5});
    plant(genome, 9, {5, 0, 5});
    plant(genome, 13, {5, 5});
}

// What plant_snps must produce. IDs count the records written, not the positions. A called base
// equal to REF is left out of ALT: at position 5 a and c are called, but only c is listed. The
// ratio is 5 / 5 = 1.00 at the Diploid sites, and the Monoploid site has none.
const char* const kPlantedVcfRecords =
    "chr1\t2\tsnp0\tc\ta\t.\t.\tMonoploid;pval=0.00000;coverage=10.00000\n"
    "chr1\t5\tsnp1\ta\tc\t.\t.\tDiploid;pval=0.00055;coverage=10.00000;ratio=1.00\n"
    "chr1\t10\tsnp2\tc\ta,g\t.\t.\tDiploid;pval=0.00055;coverage=10.00000;ratio=1.00\n"
    "chr1\t14\tsnp3\tc\ta\t.\t.\tDiploid;pval=0.00055;coverage=10.00000;ratio=1.00\n";

TEST_F(OutputTest, VcfFile) {
    gGEN_SIZE = 1;
    gSNP = 1;
    build(true);
    plant_snps(*genome);
    genome->AddScore(6, 3.0f);   // coverage without evidence: p = 1
    const std::string text = run(&Genome::PrintFinalVCF, ".vcf");
    EXPECT_TRUE(ok);
    const std::string name = base + ".vcf";
    EXPECT_EQ(lines_of(text, "##fileformat"), "##fileformat=VCFv4.0\n");
    const std::string date = lines_of(text, "##fileDate=");
    // The date changes with each run, so only its length is compared, with a sample date of the
    // same layout.
    EXPECT_EQ(date.size(), std::string("##fileDate=Wed Jun 30 21:49:08 1993\n").size()) << date;
    // Compares everything from here to the end of the file, so a record for the site with coverage
    // but no evidence would fail the test.
    EXPECT_EQ(text.substr(text.find("##source")),
              "##source=TALVOR v3.1.0 BETA\n"
              "##contig=<ID=chr1,length=1003>\n"
              "##contig=<ID=chr2,length=40>\n"
              "##INFO=<ID=Monoploid,Number=0,Type=Flag,Description=\"One base called\">\n"
              "##INFO=<ID=Diploid,Number=0,Type=Flag,Description=\"Two bases called\">\n"
              "##INFO=<ID=pval,Number=1,Type=Float,Description=\"P-value of the SNP test\">\n"
              "##INFO=<ID=coverage,Number=1,Type=Float,Description=\"Coverage at the position\">\n"
              "##INFO=<ID=ratio,Number=1,Type=Float,Description=\"Evidence of the second base over the best\">\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                  std::string(kPlantedVcfRecords));
    EXPECT_EQ(err, "VCF file is " + name + "\nJust opened vcf file " + name +
                       ".  Successful?Y\nFinished writing header to VCF file\n"
                       "Printing out for name chr1 (my_start=0,my_end=0,read_all=y)\n"
                       "Printing out for name chr2 (my_start=0,my_end=0,read_all=y)\n");
    // Appending writes no header and numbers from 0 again.
    const std::string again = run(&Genome::PrintFinalVCF, ".vcf", true);
    // Cutting off the length of the first text leaves just what the second run added.
    EXPECT_EQ(again.substr(text.size()), kPlantedVcfRecords);
}

// Standard VCF tools read the file: bcftools converts it to BCF and takes
// every record for a SNP, not an insertion.
TEST_F(OutputTest, VcfFileReadsWithBcftools) {
    // The shell returns a nonzero status when the program is not found, and the test is then
    // skipped, not failed.
    if (std::system("bcftools --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "bcftools is not installed";
    gGEN_SIZE = 1;
    gSNP = 1;
    build(true);
    plant_snps(*genome);
    run(&Genome::PrintFinalVCF, ".vcf");
    ASSERT_TRUE(ok);
    const std::string converted = base + ".bcf";
    // Paths are quoted for the shell, and the error output goes to a log that the assertion below
    // shows on failure.
    const std::string convert = "bcftools view -Ob -o '" + converted + "' '" + base + ".vcf' 2>'" + base + ".log'";
    ASSERT_EQ(std::system(convert.c_str()), 0) << test_support::read_file(base + ".log");
    const std::string calls = base + ".calls";
    // The doubled backslash passes \n on as two characters, which bcftools itself turns into a
    // line end after each record.
    const std::string query =
        "bcftools query -f '%CHROM:%POS %REF %ALT %TYPE\\n' '" + converted + "' >'" + calls + "'";
    ASSERT_EQ(std::system(query.c_str()), 0);
    EXPECT_EQ(test_support::read_file(calls), "chr1:2 c a SNP\nchr1:5 a c SNP\nchr1:10 c a,g SNP\nchr1:14 c a SNP\n");
}

// Coverage alone is no ground for a call: the writer still succeeds and writes its header, and
// nothing follows the column line.
TEST_F(OutputTest, VcfWithoutPerBaseArraysWritesNoRecord) {
    build(false);
    genome->AddScore(1, 10.0f);
    const std::string text = run(&Genome::PrintFinalVCF, ".vcf");
    EXPECT_TRUE(ok);
    EXPECT_EQ(text.substr(text.find("#CHROM")), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
}

TEST_F(OutputTest, DispatchFollowsTheModes) {
    build(true);
    genome->AddScore(0, 1.0f);
    struct Case {
        std::function<void()> set;
        std::string suffix;
    };
    // gSNP alone leads to the .zrp pileup; with gPRINT_VCF as well, the same mode leads to the
    // .vcf file.
    const std::vector<Case> cases = {
        {[] {}, ".sgr"},
        {[] { gATOG2 = 1; }, ".zrp"},
        {[] { gSNP = 1; }, ".zrp"},
        {[] {
             gPRINT_VCF = true;
             gSNP = 1;
         },
         ".vcf"},
    };
    for (const Case& c : cases) {
        // Starts each case with an empty folder: two cases in a row expect .zrp, and a file left
        // by the first would let the second pass. The FASTA file goes too, but the genome is
        // already loaded.
        std::filesystem::remove_all(dir.path(""));
        std::filesystem::create_directories(dir.path(""));
        gATOG2 = gSNP = 0;
        gPRINT_VCF = false;
        c.set();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(genome->PrintFinal(base.c_str()));
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::filesystem::exists(base + c.suffix)) << c.suffix;
    }
}

TEST_F(OutputTest, UnopenableFilesAreReported) {
    build(true);
    // The parent folders do not exist, so opening fails for each writer with the same system
    // message.
    base = dir.path("no/such/folder/result");
    struct Case {
        bool (Genome::*writer)(const char*, bool);
        std::string report;
    };
    const std::vector<Case> cases = {
        {&Genome::PrintFinalSGR, "Could not open .sgr file: No such file or directory\n"},
        {&Genome::PrintFinalSNP, "Could not open .zrp file: No such file or directory\n"},
        {&Genome::PrintFinalBisulfite, "Could not open .zrp file: No such file or directory\n"},
        {&Genome::PrintFinalVCF, "Could not open .vcf file!: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        // No file is made, and the returned text is ignored, so the suffix does not matter here.
        run(c.writer, ".none");
        EXPECT_FALSE(ok);
        EXPECT_NE(err.find(c.report), std::string::npos) << err;
    }
    // err still holds the output of the last case, so the VCF writer must stay last in the list.
    EXPECT_NE(err.find("Successful?N"), std::string::npos);
}

TEST_F(OutputTest, FailedWritesAreReported) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    build(true);
    gGEN_SIZE = 1;
    // 1003 + 40 = 1043, so each base of both records has coverage and, with a bin size of 1, a row
    // to write.
    for (uint64_t p = 0; p < 1043; ++p) genome->AddScore(p, 1.0f);
    for (const char* suffix : {".sgr", ".zrp"}) {
        // Opening /dev/full succeeds, but writing to it fails with "No space left on device". The
        // link sits at the name the writer builds, so this tests failing writes apart from failing
        // opens.
        std::filesystem::create_symlink("/dev/full", base + suffix);
        if (std::string(suffix) == ".sgr")
            run(&Genome::PrintFinalSGR, suffix);
        else
            run(&Genome::PrintFinalBisulfite, suffix);
        EXPECT_FALSE(ok) << suffix;
        EXPECT_NE(err.find("Could not write " + base + suffix + ": No space left on device"), std::string::npos) << err;
    }
}

}   // namespace
