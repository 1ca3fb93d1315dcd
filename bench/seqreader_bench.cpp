// Read-input speed: FASTQ of 100-base reads parsed into Read records, and
// counting the reads of a file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "reads/SeqReader.h"
#include "settings/RunSettings.h"

namespace {

constexpr int kReads = 200000;
constexpr int kReadLength = 100;

// The fixed seed gives every run the same reads, and the process id in the name keeps concurrent
// runs from overwriting each other's file. The object owns the file: its destructor removes it.
struct FastqFile {
    std::string path;
    uint64_t bytes = 0;
    FastqFile() {
        path = "/tmp/talvor_seqreader_bench_" + std::to_string(::getpid()) + ".fq";
        std::mt19937 random(7);
        std::ofstream out(path, std::ios::binary);
        std::string record;
        for (int i = 0; i < kReads; ++i) {
            record = "@bench_read_" + std::to_string(i) + " 1:N:0\n";
            for (int j = 0; j < kReadLength; ++j) record += "ACGT"[random() % 4];
            record += "\n+\n";
            // Qualities run from '#' (35) to 'J' (74), so none is a blank or line break that would
            // split the record.
            for (int j = 0; j < kReadLength; ++j) record += static_cast<char>('#' + random() % 40);
            record += '\n';
            out << record;
            // Read 0 adds 20 + 100 + 3 + 100 + 1 = 224 bytes; longer read numbers add more.
            bytes += record.size();
        }
    }
    ~FastqFile() { ::unlink(path.c_str()); }
};

const FastqFile& fastq_file() {
    // Built on the first call and shared by both benchmarks; it lasts until normal program exit.
    static const FastqFile file;
    return file;
}

void BM_ParseFastq(benchmark::State& state) {
    reset_run_settings();
    gVERBOSE = 0;
    // Fetched before the loop, so that generating the file is not timed.
    const FastqFile& file = fastq_file();
    uint64_t reads = 0;
    for (auto _ : state) {
        // A new reader per iteration parses the file from its start.
        SeqReader reader;
        reader.use(file.path, 0);
        while (auto read = reader.GetNextSequence()) {
            benchmark::DoNotOptimize(read->pwm.data());
            ++reads;
        }
    }
    state.counters["reads/s"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate);
    // bytes covers one pass, hence the multiplication; reads already sums all iterations.
    state.SetBytesProcessed(static_cast<int64_t>(file.bytes * state.iterations()));
}
BENCHMARK(BM_ParseFastq)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CountFastq(benchmark::State& state) {
    reset_run_settings();
    gVERBOSE = 0;
    const FastqFile& file = fastq_file();
    SeqReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.GetNumSeqs(file.path));
    state.SetBytesProcessed(static_cast<int64_t>(file.bytes * state.iterations()));
}
BENCHMARK(BM_CountFastq)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
