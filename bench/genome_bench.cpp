// Speed and memory of the reference genome: hashing a reference with the
// default k = 10, k-mer lookups, and reading a saved genome file.
//
// With TALVOR_BENCH_DATA naming the folder that
// bench/fetch_genome_bench_data.sh fills, E. coli K-12 (ecoli.fa) and a
// 21.7 Mbp genome (genome21.fa) are used; without it, random genomes of
// the same sizes are made in a scratch folder.
//
// Counters: peak_MB is the growth of the resident set while the index is
// built (the kernel's high-water mark, reset before the build); formula_MB
// is positions x 8 + packed bases / 2 + coverage bytes; ratio is their
// quotient (target at most 1.5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reference/Vastrel.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

namespace {

// Sends standard output and error to /dev/null while it lives.
class Silence {
public:
    Silence() {
        std::fflush(stdout);
        std::fflush(stderr);
        out_ = dup(1);
        err_ = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~Silence() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(out_, 1);
        dup2(err_, 2);
        close(out_);
        close(err_);
    }

private:
    int out_, err_;
};

void defaults() {
    reset_run_settings();
    gVERBOSE = 0;
    setup_matrices();
    setup_alignment_matrices();
    gMER_SIZE = 10;
    gGEN_SKIP = 1;
}

std::string scratch_dir() {
    static const std::string dir = [] {
        const auto path = std::filesystem::temp_directory_path() / ("talvor_genome_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return dir;
}

// A random reference of `bases` bases in lines of 70, one record.
std::string random_reference(const std::string& name, uint64_t bases) {
    const std::string path = scratch_dir() + "/" + name;
    if (std::filesystem::exists(path)) return path;
    std::ofstream out(path);
    out << ">" << name << "\n";
    std::mt19937_64 rng(bases);
    std::string line;
    for (uint64_t i = 0; i < bases; ++i) {
        line += "ACGT"[rng() & 3];
        if (line.size() == 70 || i + 1 == bases) {
            out << line << '\n';
            line.clear();
        }
    }
    return path;
}

std::string reference(const char* file, uint64_t synthetic_bases) {
    if (const char* dir = std::getenv("TALVOR_BENCH_DATA")) {
        const std::string path = std::string(dir) + "/" + file;
        if (std::filesystem::exists(path)) return path;
    }
    return random_reference(file, synthetic_bases);
}

std::string ecoli() { return reference("ecoli.fa", 4641652); }
std::string genome21() { return reference("genome21.fa", 21700000); }

std::unique_ptr<Vastrel> build(const std::string& path) {
    Silence quiet;
    auto genome = std::make_unique<Vastrel>();
    genome->use(path.c_str());
    genome->index_flag = true;
    genome->hash_and_store();
    return genome;
}

uint64_t status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void report_memory(benchmark::State& state, const Vastrel& genome, uint64_t peak_kb, uint64_t base_kb) {
    const double formula = static_cast<double>(genome.num_positions) * 8 + genome.size() / 2.0 +
                           static_cast<double>((genome.size() + gGEN_SIZE - 1) / gGEN_SIZE) * 4;
    const double peak = static_cast<double>(peak_kb - base_kb) * 1024;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["formula_MB"] = formula / 1e6;
    state.counters["ratio"] = peak / formula;
    state.counters["bases"] = static_cast<double>(genome.NAMES.back().second);
}

void hash_reference(benchmark::State& state, const std::string& path) {
    defaults();
    uint64_t peak = 0, base = 0;
    std::unique_ptr<Vastrel> genome;
    for (auto _ : state) {
        genome.reset();
        reset_peak();
        base = status_kb("VmRSS:");
        genome = build(path);
        peak = status_kb("VmHWM:");
    }
    report_memory(state, *genome, peak, base);
}

void BM_HashEcoli(benchmark::State& state) { hash_reference(state, ecoli()); }
BENCHMARK(BM_HashEcoli)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Hash21Mbp(benchmark::State& state) { hash_reference(state, genome21()); }
BENCHMARK(BM_Hash21Mbp)->Unit(benchmark::kMillisecond)->Iterations(3);

// Lookups of 10-mers taken from the genome (most have hits) and of random
// 10-mers, as the candidate search makes them.
void BM_GetMatches(benchmark::State& state) {
    defaults();
    const auto genome = build(ecoli());
    std::mt19937_64 rng(5);
    std::vector<std::string> kmers;
    const uint64_t bases = genome->NAMES.back().second;
    for (int i = 0; i < 1 << 16; ++i) {
        if (i % 4 == 3) {
            std::string random(10, 'a');
            for (char& ch : random) ch = "ACGT"[rng() & 3];
            kmers.push_back(random);
        } else {
            kmers.push_back(genome->GetString(rng() % (bases - 10), 10));
        }
    }
    const Genome& lookup = *genome;
    uint64_t hits = 0;
    size_t i = 0;
    for (auto _ : state) {
        const HashLocation* found = lookup.GetMatches(kmers[i++ & 0xffff]);
        if (found) hits += found->count;
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_GetMatches);

void BM_ReadGenomeFile(benchmark::State& state) {
    defaults();
    const std::string saved = scratch_dir() + "/ecoli.gen";
    {
        const auto genome = build(ecoli());
        Silence quiet;
        genome->saveGen(saved.c_str());
    }
    for (auto _ : state) {
        Silence quiet;
        Vastrel genome;
        genome.readGen(saved.c_str());
        benchmark::DoNotOptimize(genome.num_positions);
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(saved)) / 1e6;
}
BENCHMARK(BM_ReadGenomeFile)->Unit(benchmark::kMillisecond)->Iterations(5);

}   // namespace

int main(int argc, char** argv) {
    // Freed large blocks go back to the system at once, so each build's
    // peak is measured from the same start.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(scratch_dir());
    return 0;
}
