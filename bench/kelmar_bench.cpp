// Kernel timings: the banded global score (never pruned), the banded local
// score and the global traceback, for reads of 100, 150 and 250 bases
// against a window of read length plus 6.  One kernel object per benchmark,
// reused across iterations as the aligner's workers reuse theirs.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "kernel/kelmar.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

namespace {

struct Input {
    Read read;
    std::string consensus;
    std::string window;
};

// A FASTQ-like read (the called base likely, the other three even) and a
// window holding it with a few substitutions and six extra bases.
Input make_input(size_t length) {
    static bool ready = false;
    if (!ready) {
        reset_run_settings();
        setup_matrices();
        setup_alignment_matrices();
        ready = true;
    }
    std::mt19937 random(static_cast<uint32_t>(length));
    Input in;
    std::vector<BaseRow> rows;
    std::string bases;
    for (size_t i = 0; i < length; ++i) {
        const int b = static_cast<int>(random() % 4);
        const float error = 0.001f + 0.05f * static_cast<float>(random() % 100) / 100.0f;
        BaseRow row{error / 3, error / 3, error / 3, error / 3};
        row[b] = 1.0f - error;
        rows.push_back(row);
        bases += "acgt"[b];
    }
    in.read.set_rows(std::move(rows));
    in.read.seq = bases;
    in.consensus = consensus_of_read(in.read);
    in.window = "acg" + bases + "tca";
    for (size_t i = 7; i < in.window.size(); i += 37) in.window[i] = "acgt"[random() % 4];
    return in;
}

void BM_GlobalScore(benchmark::State& state) {
    const Input in = make_input(static_cast<size_t>(state.range(0)));
    kelmar kernel;
    const int checkRow = static_cast<int>(in.read.length / 4);
    for (auto _ : state) benchmark::DoNotOptimize(kernel.get_align_score(in.read, in.window, 0, checkRow, 0.0f));
}

// Windows unrelated to the read under the candidate search's bound (0.44 of
// 0.9 of the self-score) and the read's row gains: nearly all are given up
// within the first rows, as the chance windows of a read's other strand are.
void BM_GiveUpScore(benchmark::State& state) {
    const Input in = make_input(static_cast<size_t>(state.range(0)));
    kelmar kernel;
    const int checkRow = static_cast<int>(in.read.length / 2);
    const float self = kernel.get_align_score(in.read, in.consensus, 0u, in.read.length - 1);
    const float bound = static_cast<float>(0.44 * 0.9 * self);
    RowGains gains;
    kernel.row_gains(in.read, checkRow, gains);
    std::mt19937 random(7);
    std::vector<std::string> windows(64, std::string(in.read.length, 'a'));
    for (std::string& w : windows)
        for (char& c : w) c = "acgt"[random() % 4];
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(kernel.get_align_score(in.read, windows[i++ % windows.size()], 0, checkRow, bound, gains));
}

void BM_LocalScore(benchmark::State& state) {
    const Input in = make_input(static_cast<size_t>(state.range(0)));
    kelmar kernel;
    for (auto _ : state) benchmark::DoNotOptimize(kernel.get_align_score(in.read, in.window, 1, 0, 0.0f));
}

void BM_SelfScore(benchmark::State& state) {
    const Input in = make_input(static_cast<size_t>(state.range(0)));
    kelmar kernel;
    const unsigned last = in.read.length - 1;
    for (auto _ : state) benchmark::DoNotOptimize(kernel.get_align_score(in.read, in.consensus, 0u, last));
}

void BM_GlobalTraceback(benchmark::State& state) {
    const Input in = make_input(static_cast<size_t>(state.range(0)));
    kelmar kernel;
    double score = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel.get_align_score_w_traceback2(in.read, in.consensus, in.window, score));
        benchmark::DoNotOptimize(score);
    }
}

void BM_LocalTraceback(benchmark::State& state) {
    const Input in = make_input(static_cast<size_t>(state.range(0)));
    kelmar kernel;
    int clip = 0, refStart = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(kernel.smith_waterman_w_track(in.read, in.consensus, in.window, clip, refStart));
}

void BM_EndDetection(benchmark::State& state) {
    const Input in = make_input(static_cast<size_t>(state.range(0)));
    // As the scorer uses it: the read's first quarter against a few more bases.
    const size_t d = (in.read.length + 3) / 4;
    Read head;
    head.set_rows(std::vector<BaseRow>(in.read.pwm.begin(), in.read.pwm.begin() + static_cast<long>(d + 1)));
    const std::string piece = in.window.substr(0, d + 3);
    kelmar kernel;
    int begin = 0, end = 0;
    for (auto _ : state) {
        kernel.detect_nw_ends(head, piece, begin, end, 0);
        benchmark::DoNotOptimize(begin);
    }
}

}  // namespace

BENCHMARK(BM_GlobalScore)->Arg(100)->Arg(150)->Arg(250);
BENCHMARK(BM_GiveUpScore)->Arg(100)->Arg(150);
BENCHMARK(BM_LocalScore)->Arg(100)->Arg(150)->Arg(250);
BENCHMARK(BM_SelfScore)->Arg(100)->Arg(150)->Arg(250);
BENCHMARK(BM_GlobalTraceback)->Arg(100)->Arg(150)->Arg(250);
BENCHMARK(BM_LocalTraceback)->Arg(100)->Arg(150)->Arg(250);
BENCHMARK(BM_EndDetection)->Arg(100)->Arg(150)->Arg(250);

BENCHMARK_MAIN();
