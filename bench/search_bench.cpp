// Pass 1 (candidate search) and pass 2 (realignment, selection, SAM lines)
// over simulated reads on one thread, with the genome already built.
//
// Data: bash bench/fetch_ecoli_reads.sh DIR  (E. coli K-12 and 100k reads of
// 100 bases), then run with TALVOR_BENCH_DIR=DIR (default /tmp/talvor-bench).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "aligner/AlignerRun.h"
#include "reads/SeqReader.h"
#include "reference/Genome.h"
#include "reference/Vastrel.h"
#include "samout/SamOutput.h"
#include "search/CandidateSearch.h"
#include "search/ReadSlots.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

namespace {

std::string bench_dir() {
    const char* dir = std::getenv("TALVOR_BENCH_DIR");
    return dir ? dir : "/tmp/talvor-bench";
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// A stream that drops what it is given: the SAM text is made, not kept.
class NullBuffer : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int overflow(int c) override { return c; }
};

// talvor's defaults after start-up, the genome hashed, the minimum read
// length derived from it; the reads loaded into memory.
struct Fixture {
    Vastrel genome;
    std::vector<std::unique_ptr<Read>> reads;
    std::string error;

    Fixture() {
        const std::string fasta = bench_dir() + "/ecoli.fa";
        const std::string fastq = bench_dir() + "/reads.fastq";
        if (!exists(fasta) || !exists(fastq)) {
            error = "no data in " + bench_dir() + ": run bench/fetch_ecoli_reads.sh first";
            return;
        }
        reset_run_settings();
        gVERBOSE = 0;
        setup_matrices();
        setup_alignment_matrices();
        std::ostringstream summary;
        apply_conversion_mode(summary);
        gMER_SIZE = 10;
        gJUMP_SIZE = 1;
        gGEN_SKIP = 1;
        genome.use(fasta.c_str(), 0, 0);
        genome.LoadGenome();
        genome.compact_for_search();
        gGenSizeBp = genome.size();
        gGenSizeBp0 = gGenSizeBp;
        gMinReadL = minimum_read_length(gGenSizeBp0);
        gNUM_THREADS = 1;
        alloc_nReads();

        SeqReader reader(fastq.c_str());
        reader.use(fastq);
        while (auto read = reader.GetNextSequence()) reads.push_back(std::move(read));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SearchAndReport(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    NullBuffer sink;
    std::ostream out(&sink);
    WorkerScratch work;
    std::vector<std::string> texts(kSlotsPerWorker);
    uint32_t matched = 0, unmatched = 0;
    for (auto _ : state) {
        for (size_t first = 0; first < f.reads.size(); first += kSlotsPerWorker) {
            state.PauseTiming();
            const size_t n = std::min<size_t>(kSlotsPerWorker, f.reads.size() - first);
            for (size_t i = 0; i < n; ++i) gReadArray[i] = std::make_unique<Read>(*f.reads[first + i]);
            state.ResumeTiming();
            // Each read's records right after its search, as the workers do.
            set_top_matches_of_batch(f.genome, 0, static_cast<uint32_t>(n), texts, unmatched, matched, work,
                                     [&](uint32_t i) {
                                         create_match_output(f.genome, i, texts[i], work);
                                         gReadArray[i].reset();
                                     });
            single_write_cond_wait(out);
        }
    }
    state.counters["reads/s"] =
        benchmark::Counter(static_cast<double>(f.reads.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["matched"] = matched / static_cast<double>(state.iterations());
    state.counters["unmatched"] = unmatched / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SearchAndReport)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
