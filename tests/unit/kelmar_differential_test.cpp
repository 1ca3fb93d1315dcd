// The fast kernels against the plain full-matrix versions of the same
// recurrences, on random reads and windows in every conversion mode.  Scores
// must agree bit for bit and texts exactly; one kernel object is reused
// across calls of every size, with its buffers sometimes filled with junk, so
// a kernel that reads a cell it did not write shows up.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "kernel/kelmar.h"
#include "ReferenceKernels.h"
#include "TestSupport.h"

namespace {

// Compares each kelmar kernel call with its counterpart in the reference namespace on the same
// drawn input. For the parameterised tests a Mode sets the conversion flags once per test, then
// every case draws gap settings, a read and a window and hands them to the check functions. The
// EarlyRows tests keep the default mode and look at RowGains, which row_gains must fill for a read
// before get_align_score can use it to give up a window early. All input comes from Random with
// fixed seeds, so a failing case comes back on the next run, and adding or moving one draw changes
// every case after it.
struct Mode {
    const char* name;
    bool c2t, g2a, a2g, t2c;
};

const Mode kModes[] = {
    {"plain", false, false, false, false}, {"c2t", true, false, false, false}, {"g2a", false, true, false, false},
    {"a2g", false, false, true, false},    {"t2c", false, false, false, true}, {"c2t+a2g", true, false, true, false},
};

// GoogleTest finds this function by argument lookup when it prints a parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

// One engine serves all draws, so the order of the calls decides the data. The distributions are
// left to the standard library's implementation, so another library may draw other cases from the
// same seed.
class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
    float unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(engine_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
    char base() { return "acgt"[range(0, 3)]; }

    // One probability row: certain, spread, even, tied or empty.
    BaseRow row(char base) {
        // The base must be one of a, c, g and t: for another character find gives npos, which is
        // no usable index into the row.
        const int b = static_cast<int>(std::string("acgt").find(base));
        // Of ten rolls one gives an even row, one an empty row, one a tie, three a certain base
        // and the remaining four a spread row.
        switch (range(0, 9)) {
            case 0: return {0.25f, 0.25f, 0.25f, 0.25f};
            case 1: return {0, 0, 0, 0};
            case 2: {
                BaseRow r{0.1f, 0.1f, 0.1f, 0.1f};
                r[b] = 0.4f;
                // Adding 1 to 3 modulo 4 never lands on b itself, so exactly two bases share 0.4
                // and the row still sums to 1. For b = 2 and a draw of 3 the partner is 5 % 4 = 1.
                r[(b + range(1, 3)) % 4] = 0.4f;
                return r;
            }
            case 3: case 4: case 5: {
                BaseRow r{0, 0, 0, 0};
                r[b] = 1;
                return r;
            }
            default: {
                BaseRow r{unit(), unit(), unit(), unit()};
                // The other entries do not exceed 1, so the lead of 1.5 keeps the read's base the
                // most likely one, and the sum cannot be 0 when the row is divided by it.
                r[b] += 1.5f;
                const float sum = ((r[0] + r[1]) + r[2]) + r[3];
                for (float& v : r) v /= sum;
                return r;
            }
        }
    }

    Read read(const std::string& bases) {
        Read read;
        read.name = "r";
        std::vector<BaseRow> rows;
        for (char b : bases) rows.push_back(row(b));
        read.set_rows(std::move(rows));
        // The text holds the drawn bases even where a row is tied, even or empty and so no longer
        // singles out its base.
        read.seq = bases;
        return read;
    }

    std::string bases(size_t n) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += base();
        return text;
    }

    // The read's bases with substitutions, small gaps and n, sometimes an odd
    // byte, trimmed or extended towards `length` characters.
    std::string window_from(const std::string& bases, long length) {
        std::string window;
        for (char b : bases) {
            // Rolls 0 to 3 drop the base. Rolls 4 to 7 pass two tests and add two drawn bases, 8
            // to 13 add one, which may happen to equal b, 14 to 16 add an n, and 17 adds a
            // capital, an x or a byte above 127, which is negative where char is signed. The other
            // 82 of 100 keep b.
            const int roll = range(0, 99);
            if (roll < 4) continue;                                  // deletion from the window
            if (roll < 8) window += base();                          // extra window base
            if (roll < 14) window += base();
            else if (roll < 17) window += 'n';
            else if (roll < 18) window += "ACGTNx\xC8"[range(0, 6)];
            else window += b;
        }
        while (static_cast<long>(window.size()) < length) window += chance(0.1) ? 'n' : base();
        // Together with the loop above this makes the window exactly `length` characters long. The
        // maximum with 0 keeps a negative length from turning into a huge size_t.
        if (static_cast<long>(window.size()) > length) window.resize(static_cast<size_t>(std::max(0L, length)));
        return window;
    }

private:
    std::mt19937 engine_;
};

// Comparing bit patterns tells 0.0 from -0.0 and lets identical NaNs match, neither of which a
// plain float comparison does.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

std::string consensus_of(const Read& read) { return consensus_of_read(read); }

class Differential : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        test_support::talvor_defaults();
        const Mode& mode = GetParam();
        gBISULFITE = mode.c2t;
        gBISULFITE2 = mode.g2a;
        gATOG = mode.a2g;
        gATOG2 = mode.t2c;
        std::ostringstream summary;
        // The function is given no mode, only a stream, so the four flags must be set before this
        // call. Its summary text is dropped.
        apply_conversion_mode(summary);
    }

    // Band and gap settings vary from case to case; the tables stay.
    void vary_settings(Random& random) {
        gMAX_GAP = random.chance(0.6) ? 3 : random.range(0, 6);
        gSEQ_LENGTH = random.chance(0.7) ? 101 : random.range(20, 150);
        // Gaps of 0 or above, and gaps whose multiples round, make the edges of the band matter.
        const float gaps[] = {-1.0f, -1.0f, -1.0f, -0.5f, -2.0f, -0.25f, 0.0f, 0.25f, -0.55f, -0.3f, 0.3f};
        const float localGaps[] = {-2.0f, -2.0f, -1.0f, -0.5f, 0.0f, 0.5f};
        // The bounds 10 and 5 are the last indexes of the two arrays; a value added to either is
        // not drawn until its bound grows too. Repeated entries make the usual gaps more frequent,
        // -1 in 3 of 11 draws here.
        gGAP = gaps[random.range(0, 10)];
        gGAP_SW = localGaps[random.range(0, 5)];
    }

    // One junk value fills the whole score matrix: NaN fails every ordered comparison, 1e30 wins
    // any maximum, and -3 passes for a real score. The sizes stay as they are, so the next call
    // meets the junk in cells left from earlier calls.
    static void spoil(kelmar& kernel, Random& random) {
        const float junk[] = {std::nanf(""), 1e30f, -3.0f};
        std::fill(kernel.score_mat.begin(), kernel.score_mat.end(), junk[random.range(0, 2)]);
        std::fill(kernel.trace_mat.begin(), kernel.trace_mat.end(), "DULS?"[random.range(0, 4)]);
    }

    // Out of 20 rolls 3 give very short reads of 1 to 8 bases, 12 give 9 to 110, 3 give 111 to
    // 160, and 2 give 240 to 260.
    static long read_length(Random& random) {
        const int roll = random.range(0, 19);
        if (roll < 3) return random.range(1, 8);
        if (roll < 15) return random.range(9, 110);
        if (roll < 18) return random.range(111, 160);
        return random.range(240, 260);
    }

    void check_scores(kelmar& kernel, const Read& read, const std::string& window, Random& random) {
        const long L = read.length;
        // The range goes past both edges on purpose: -2 and -1 lie before the first row, and L is
        // the full length of the read.
        const int checkRow = random.range(-2, static_cast<int>(L));
        // With the default tables a certain match scores 0.75, so the bound falls between 0 and a
        // perfect score up to the check row. For row 40 that is at most 30. A bound of -1 is drawn
        // in three of ten cases.
        const float minScore = random.chance(0.3) ? -1.0f : 0.75f * static_cast<float>(std::max(checkRow, 0)) * random.unit();
        EXPECT_EQ(bits(kernel.get_align_score(read, window, 0, checkRow, minScore)),
                  bits(reference::global_score(read, window, checkRow, minScore)))
            << "global, check row " << checkRow << " min " << minScore;
        // Giving up at an early row must change nothing, whatever the bound.
        RowGains gains;
        // The gains depend on the read, the check row and the current gap, so they are computed
        // after vary_settings and serve all the windows and bounds below.
        kernel.row_gains(read, checkRow, gains);
        // In a conversion mode or with a positive gap no early rows are offered. The calls below
        // still pass the gains and must then score just as the plain form does.
        if (GetParam().c2t || GetParam().g2a || GetParam().a2g || GetParam().t2c || gGAP > 0.0f) {
            EXPECT_EQ(gains.count, 0);
        }
        for (int trial = 0; trial < 4; ++trial) {
            // The gains are the same in all four trials while the bound changes, so they must not
            // depend on the bound.
            const float bound = trial == 0 ? minScore : 0.75f * static_cast<float>(std::max(checkRow, 0)) * random.unit();
            EXPECT_EQ(bits(kernel.get_align_score(read, window, 0, checkRow, bound, gains)),
                      bits(reference::global_score(read, window, checkRow, bound)))
                << "global with early rows, check row " << checkRow << " min " << bound;
        }
        // The check row's bound from the gains after it gives up only
        // windows whose whole score stays below the acceptance score.
        const float whole = reference::global_score(read, window, checkRow, -1.0f);
        // The margin grows with the score, and the added 1 keeps it above zero when the score is
        // 0. A score of 74 gives 0.0075.
        const double tiny = 1e-4 * (std::fabs(static_cast<double>(whole)) + 1.0);
        // The acceptance score is tried right at the whole score, just below it, just above it,
        // and anywhere up to one and a half times it, since rounding in the bound would show first
        // near equality.
        for (double accept : {static_cast<double>(whole), whole - tiny, whole + tiny, whole * 1.5 * random.unit()}) {
            // Turns an acceptance score for the whole read into a bound at the check row, using
            // what the rows after it can still gain.
            const float bound = kelmar::check_row_bound(gains, accept);
            const float got = kernel.get_align_score(read, window, 0, checkRow, bound, gains);
            EXPECT_EQ(bits(got), bits(reference::global_score(read, window, checkRow, bound)))
                << "global under the check bound " << bound;
            // This is the promise callers rely on: a window that reaches the acceptance score
            // keeps its exact score. Below it the kernel may give up or not, as long as it agrees
            // with the reference under the same bound.
            if (static_cast<double>(whole) >= accept) {
                EXPECT_EQ(bits(got), bits(whole)) << "given up although " << whole << " reaches " << accept;
            }
            // Expected in the conversion modes too, where no early rows exist: the gain after the
            // check row is known independently of count.
            if (gGAP <= 0.0f) {
                EXPECT_TRUE(gains.afterKnown);
            }
        }
        // A third argument of 1 selects the local score. The reference takes neither check row nor
        // bound, so the values passed here must not affect the result.
        EXPECT_EQ(bits(kernel.get_align_score(read, window, 1, checkRow, minScore)),
                  bits(reference::local_score(read, window)))
            << "local";
        const unsigned end = static_cast<unsigned>(random.range(0, static_cast<int>(L) - 1));
        // Drawn from 0 to end, so begin never passes end and both stay inside the read; begin
        // equal to end is a case as well.
        const unsigned begin = static_cast<unsigned>(random.range(0, static_cast<int>(end)));
        EXPECT_EQ(bits(kernel.get_align_score(read, window, begin, end)),
                  bits(reference::split_score(read, window, begin, end)))
            << "split " << begin << ".." << end;
        EXPECT_EQ(bits(kernel.get_align_score_end(read, window, end)), bits(reference::suffix_score(read, window, end)))
            << "suffix after " << end;
    }

    void check_tracebacks(kelmar& kernel, const Read& read, const std::string& window) {
        const std::string consensus = consensus_of(read);
        // The reference is given the same -7, so an output that a call leaves untouched still
        // compares equal when the reference leaves its own untouched.
        int clip = -7, refStart = -7;
        const AlignmentResult local = kernel.smith_waterman_w_track(read, consensus, window, clip, refStart);
        const auto localRef = reference::local_traceback(read, consensus, window, -7);
        EXPECT_EQ(local.first, localRef.alignment) << "local alignment";
        EXPECT_EQ(local.second, localRef.cigar) << "local cigar";
        EXPECT_EQ(clip, localRef.clip);
        EXPECT_EQ(refStart, localRef.refStart);

        double score = 0;
        const AlignmentResult global = kernel.get_align_score_w_traceback2(read, consensus, window, score);
        const auto globalRef = reference::global_traceback(read, consensus, window, false);
        EXPECT_EQ(global.first, globalRef.alignment) << "global alignment";
        EXPECT_EQ(global.second, globalRef.cigar) << "global cigar";
        EXPECT_EQ(bits(score), bits(globalRef.score)) << score << " vs " << globalRef.score;

        const long L = read.length, W = static_cast<long>(window.size());
        // The variant's band is symmetric and is not stretched to reach the corner, so it is
        // compared only where the length difference lies within the band.
        if (std::abs(W - L) <= reference::band(L + 1, gMAX_GAP)) {
            const AlignmentResult variant = kernel.get_align_score_w_traceback(read, consensus, window);
            const auto variantRef = reference::global_traceback(read, consensus, window, true);
            EXPECT_EQ(variant.first, variantRef.alignment) << "variant alignment";
            EXPECT_EQ(variant.second, variantRef.cigar) << "variant cigar";
        }
    }

    void check_ends(kelmar& kernel, const Read& read, const std::string& bases, Random& random) {
        // A short head or tail of the read against a few more window characters.
        const size_t d = std::min<size_t>(bases.size(), static_cast<size_t>(random.range(1, 30)));
        const bool head = random.chance(0.5);
        // Half of the cases pass the whole read instead of the part; the piece is still cut to d
        // plus 0 to 8 characters, so a long read then meets a short piece. A cut part gets newly
        // drawn rows, not those of the original read.
        Read part = random.chance(0.5) ? random.read(bases.substr(head ? 0 : bases.size() - d, d)) : read;
        const std::string partBases = part.seq;
        const std::string piece = random.chance(0.8) ? random.window_from(partBases, static_cast<long>(d) + random.range(0, 8))
                                                     : random.bases(static_cast<size_t>(random.range(1, 40)));
        if (piece.empty()) return;
        for (int which : {0, 1}) {
            int begin = -9, end = -9;
            kernel.detect_nw_ends(part, piece, begin, end, which);
            const auto ref = reference::detect_ends(part, piece, which);
            EXPECT_EQ(begin, ref.begin) << "which " << which;
            EXPECT_EQ(end, ref.end) << "which " << which;
        }
    }
};

TEST_P(Differential, FastKernelsMatchThePlainRecurrences) {
    // The name's length and the flag weights give each mode its own seed: the sum added is 655 for
    // plain, 400 for c2t, 398 for g2a, 396 for a2g, 393 for t2c and 927 for c2t+a2g.
    Random random(20240611u + static_cast<uint32_t>(std::string(GetParam().name).size() * 131 + GetParam().c2t * 7 +
                                                    GetParam().a2g * 3 + GetParam().g2a * 5));
    kelmar shared;
    const int kCases = 600;
    for (int i = 0; i < kCases; ++i) {
        vary_settings(random);
        const long L = read_length(random);
        const std::string bases = random.bases(static_cast<size_t>(L));
        const Read read = random.read(bases);
        // Nine of ten windows differ from the read by -4 to 8 characters, the rest by -20 to 40.
        // The lower limit of 1 matters for short reads, where L - 20 would be negative.
        const long windowLength = std::max(1L, L + (random.chance(0.9) ? random.range(-4, 8) : random.range(-20, 40)));
        const std::string window = random.chance(0.85) ? random.window_from(bases, windowLength)
                                                       : random.bases(static_cast<size_t>(windowLength));
        SCOPED_TRACE("case " + std::to_string(i) + ": L " + std::to_string(L) + " window " + window + " gap " +
                     std::to_string(gMAX_GAP) + " seq length " + std::to_string(gSEQ_LENGTH));
        if (random.chance(0.1)) spoil(shared, random);
        kelmar fresh;
        // Mixing in a new kernel tells the two kinds of error apart: one that depends on leftovers
        // of earlier calls, and one in the first sizing of the buffers.
        kelmar& kernel = random.chance(0.2) ? fresh : shared;
        check_scores(kernel, read, window, random);
        check_tracebacks(kernel, read, window);
        check_ends(kernel, read, bases, random);
        // Stops at the first failing case, whose trace holds the input; the cases after it would
        // only bury that message.
        if (HasFailure()) break;
    }
}

// A long read against a short window and a short read against a long one:
// bands much wider than the matrix on one side, and bands wider than the
// whole matrix, give the plain recurrences' scores and alignments.
TEST_P(Differential, LopsidedAndOverwideBandsMatchThePlainRecurrences) {
    // The name and t2c do not enter this seed, so plain and t2c run on the same drawn cases.
    Random random(777u + static_cast<uint32_t>(GetParam().c2t * 7 + GetParam().a2g * 3 + GetParam().g2a * 5));
    kelmar kernel;
    for (int i = 0; i < 12; ++i) {
        vary_settings(random);
        // Applies to cases 3, 7 and 11. These are odd, so the wide setting always meets a short
        // read with a long window. It must follow vary_settings, which would overwrite it.
        if (i % 4 == 3) gMAX_GAP = 400 + random.range(0, 100);   // wider than every matrix here
        const bool longRead = i % 2 == 0;
        const long L = longRead ? random.range(2500, 3500) : random.range(20, 60);
        const long windowLength = longRead ? random.range(20, 60) : random.range(2500, 3500);
        const std::string bases = random.bases(static_cast<size_t>(L));
        const Read read = random.read(bases);
        const std::string window = random.chance(0.5) ? random.window_from(bases, windowLength)
                                                      : random.bases(static_cast<size_t>(windowLength));
        SCOPED_TRACE("case " + std::to_string(i) + ": L " + std::to_string(L) + " window " +
                     std::to_string(windowLength) + " gap " + std::to_string(gMAX_GAP));
        if (random.chance(0.5)) spoil(kernel, random);
        check_tracebacks(kernel, read, window);
        if (!longRead) {
            EXPECT_EQ(bits(kernel.get_align_score(read, window, 1, 0, 0.0f)), bits(reference::local_score(read, window)));
        }
        if (HasFailure()) break;
    }
}

// Reads of 100 bases: random windows are given up at an early row, the
// read's own text never; the outcome is the check row's either way.
TEST(EarlyRows, RandomWindowsGiveUpEarlyWithTheCheckRowsOutcome) {
    test_support::talvor_defaults();
    Random random(99);
    kelmar kernel;
    int gaveUp = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string bases = random.bases(100);
        const Read read = random.read(bases);
        RowGains gains;
        kernel.row_gains(read, 50, gains);
        // Has to be an ASSERT, since the next two lines read both entries. For 100 bases and check
        // row 50 the early rows are 14 and 24.
        ASSERT_EQ(gains.count, 2);
        EXPECT_EQ(gains.early[0].row, 14);
        EXPECT_EQ(gains.early[1].row, 24);
        const std::string window = random.chance(0.5) ? random.bases(100) : random.window_from(bases, 100);
        for (float bound : {5.0f, 10.0f, 20.0f, 30.0f}) {
            const float early = kernel.get_align_score(read, window, 0, 50, bound, gains);
            ASSERT_EQ(bits(early), bits(reference::global_score(read, window, 50, bound))) << i << " " << bound;
            // A window that was given up scores 0.
            gaveUp += early == 0.0f;
        }
    }
    // Keeps the test from passing without effect: of the 1200 calls more than 100 must really end
    // in giving up.
    EXPECT_GT(gaveUp, 100);
}

// The windows of one read under its row gains share the read's lanes: calls
// of other kinds and other reads' gains between them, bounds that stop at
// different rows, and reads of other lengths change none of the scores.
TEST(EarlyRows, WindowsOfOneReadShareItsLanesWhateverComesBetween) {
    test_support::talvor_defaults();
    Random random(123);
    kelmar kernel;
    for (int round = 0; round < 40; ++round) {
        const std::string bases = random.bases(static_cast<size_t>(random.chance(0.7) ? 100 : random.range(60, 150)));
        const Read read = random.read(bases);
        const int checkRow = static_cast<int>(bases.size() / 2);
        RowGains gains;
        kernel.row_gains(read, checkRow, gains);
        const std::string otherBases = random.bases(static_cast<size_t>(random.range(30, 140)));
        const Read other = random.read(otherBases);
        RowGains otherGains;
        // Computed after the read's own gains, so the kernel's latest row_gains call concerns
        // another read when the first window is scored.
        kernel.row_gains(other, static_cast<int>(otherBases.size() / 2), otherGains);
        for (int i = 0; i < 25; ++i) {
            const std::string window = random.chance(0.3) ? random.window_from(bases, static_cast<long>(bases.size()))
                                                          : random.bases(bases.size());
            const float bound = static_cast<float>(random.range(0, 60));
            ASSERT_EQ(bits(kernel.get_align_score(read, window, 0, checkRow, bound, gains)),
                      bits(reference::global_score(read, window, checkRow, bound)))
                << "round " << round << " window " << i << " bound " << bound;
            // The results are dropped; these calls only disturb the kernel's state between two
            // windows. They run a split score, a local score, a global score under the other
            // read's gains, and the same read without gains. The fifth roll does nothing, so
            // windows directly after each other are covered too.
            switch (random.range(0, 4)) {
                case 0: kernel.get_align_score(other, otherBases, 0u, static_cast<unsigned>(otherBases.size() - 1)); break;
                case 1: kernel.get_align_score(other, otherBases, 1, 0, 0.0f); break;
                case 2:
                    kernel.get_align_score(other, random.bases(otherBases.size()), 0,
                                           static_cast<int>(otherBases.size() / 2), 10.0f, otherGains);
                    break;
                case 3: kernel.get_align_score(read, window, 0, checkRow, bound); break;
                default: break;
            }
        }
    }
}

TEST(EarlyRows, NoneForScoresThatAreNotFiniteOrAPositiveGap) {
    test_support::talvor_defaults();
    Random random(5);
    kelmar kernel;
    Read read = random.read(random.bases(100));
    RowGains gains;
    kernel.row_gains(read, 50, gains);
    EXPECT_EQ(gains.count, 2);
    // Row 30 lies before the check row, and a single score that is not finite is enough to drop
    // all early rows. The same gains object still holds a count of 2 here, so row_gains must reset
    // it.
    read.pwm[30][2] = std::nanf("");
    kernel.row_gains(read, 50, gains);
    EXPECT_EQ(gains.count, 0);
    // Back to a finite value, so that the positive gap alone accounts for the next count of 0.
    read.pwm[30][2] = 0.0f;
    gGAP = 0.25f;
    kernel.row_gains(read, 50, gains);
    EXPECT_EQ(gains.count, 0);
    // Too short a read for a row before the check row.
    gGAP = -1.0f;
    kernel.row_gains(random.read(random.bases(20)), 10, gains);
    EXPECT_EQ(gains.count, 0);
}

INSTANTIATE_TEST_SUITE_P(AllModes, Differential, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             // GoogleTest allows only letters, digits and underscores in a test
                             // name, so "c2t+a2g" becomes "c2t_a2g". The names must also stay
                             // distinct after the replacement.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '+') ch = '_';
                             return name;
                         });

}  // namespace
