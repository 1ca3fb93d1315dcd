// The SAM programs on 1M simulated 100-base records mapped to a 10 Mbp
// genome: the serial SAM reading, brevane's accumulation with 1 and 8
// threads (records/s and the memory it takes beyond the genome's arrays) and
// colquist's lines.
//
// The genome and the SAM file are generated on the first run into
// $TALVOR_BENCH_DIR/samprogs (default /tmp/talvor-bench/samprogs): records
// at random positions with the reference as SEQ, random qualities and MAPQs.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "reference/Vastrel.h"
#include "samprogs/SamAccumulation.h"
#include "samprogs/SamConsensus.h"
#include "samprogs/SamReader.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

// After the project headers: clang wants their declaration of the assertion
// report to come first.
#include <benchmark/benchmark.h>

namespace {

constexpr uint64_t kGenomeBases = 10'000'000;
constexpr unsigned kChromosomes = 4;
constexpr unsigned kRecords = 1'000'000;
constexpr unsigned kReadLength = 100;

std::string data_dir() {
    const char* dir = std::getenv("TALVOR_BENCH_DIR");
    std::string base = dir ? dir : "/tmp/talvor-bench";
    ::mkdir(base.c_str(), 0755);
    base += "/samprogs";
    ::mkdir(base.c_str(), 0755);
    return base;
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// Writes the genome and the SAM file unless they are there already.
void make_data(const std::string& fasta, const std::string& sam) {
    if (exists(fasta) && exists(sam)) return;
    std::mt19937_64 random(20260101);
    std::vector<std::string> chromosomes(kChromosomes);
    std::ofstream fa(fasta);
    for (unsigned c = 0; c < kChromosomes; ++c) {
        std::string& s = chromosomes[c];
        s.resize(kGenomeBases / kChromosomes);
        for (char& b : s) b = "ACGT"[random() & 3];
        fa << ">chr" << c + 1 << "\n";
        for (size_t i = 0; i < s.size(); i += 60) fa << s.substr(i, 60) << "\n";
    }
    std::ofstream out(sam);
    std::string qual(kReadLength, 'I');
    for (unsigned r = 0; r < kRecords; ++r) {
        unsigned c = unsigned(random() % kChromosomes);
        uint64_t pos = random() % (chromosomes[c].size() - kReadLength);
        for (char& q : qual) q = char('#' + random() % 39);
        unsigned mapq = unsigned(random() % 31);
        out << "read" << r << "\t" << ((random() & 1) ? 16 : 0) << "\tchr" << c + 1 << "\t" << pos + 1 << "\t" << mapq
            << "\t" << kReadLength << "M\t*\t0\t0\t" << chromosomes[c].substr(pos, kReadLength) << "\t" << qual
            << "\tAS:i:300\tXP:f:9.99000e-01\tX0:i:1\tXD:f:1.000e+00\tXS:Z:nn\tPG:Z:tvr\n";
    }
}

// Resident and peak memory in kB from /proc/self/status.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Data {
    std::string fasta, sam;
    Data() {
        const std::string dir = data_dir();
        fasta = dir + "/genome.fa";
        sam = dir + "/reads.sam";
        make_data(fasta, sam);
    }
};

const Data& data() {
    static Data d;
    return d;
}

void start_up(bool brevane) {
    reset_run_settings(brevane ? kBrevaneOutputDefault : kColquistOutputDefault);
    InitProg();
    setup_alignment_matrices();
    gVERBOSE = 0;
    gSAM2ZRP = brevane;
}

void BM_SamReaderBrevane(benchmark::State& state) {
    const Data& d = data();
    start_up(true);
    SamBatch batch(kBrevaneBatchSlots);
    size_t records = 0;
    for (auto _ : state) {
        std::ifstream in(d.sam);
        SamReader reader(in, SamDialect::Brevane);
        while (reader.fillVector(batch)) records += batch.size();
        records += batch.size();
    }
    state.SetItemsProcessed(int64_t(records));
}
BENCHMARK(BM_SamReaderBrevane)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_BrevaneAccumulation(benchmark::State& state) {
    const Data& d = data();
    start_up(true);
    auto genome = std::make_unique<Vastrel>();
    genome->use(d.fasta.c_str());
    genome->StoreGenome();
    std::fflush(stdout);
    const int threads = int(state.range(0));
    size_t records = 0;
    long extraKb = 0;
    for (auto _ : state) {
        const long before = status_kb("VmRSS");
        reset_peak_memory();
        SamAccumulator accumulator(*genome, threads);
        records += accumulator.AddSamtoGenome(d.sam.c_str());
        extraKb = std::max(extraKb, status_kb("VmHWM") - before);
    }
    state.SetItemsProcessed(int64_t(records));
    state.counters["extra_MB"] = double(extraKb) / 1024.0;
}
BENCHMARK(BM_BrevaneAccumulation)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Colquist(benchmark::State& state) {
    const Data& d = data();
    start_up(false);
    auto genome = std::make_unique<Vastrel>();
    genome->use(d.fasta.c_str());
    genome->StoreGenome(false);
    size_t records = 0;
    for (auto _ : state) {
        CheckedOutput out;
        out.open("/dev/null");
        records += BatchConsensus(*genome, d.sam.c_str(), out);
        out.close();
    }
    state.SetItemsProcessed(int64_t(records));
}
BENCHMARK(BM_Colquist)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
