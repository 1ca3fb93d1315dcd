/*
 * Adds the records of SAM files into one shared genome, file by file, with a fixed team of
 * threads. For each batch member 0 refills the shared slots while the others wait at a barrier;
 * then each member scores its own range of slots and meets the others at a second barrier. A first
 * SIGINT only raises flags, and the pile-up is written at the next refill, when no member is
 * adding. A bad record is reported and skipped, while a thrown error ends the file and reaches the
 * caller once the team has joined.
 */
#include "SamAccumulation.h"

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include "Genome.h"
#include "Read.h"
#include "RunSettings.h"
#include "SamCommandLine.h"
#include "ScoredSeq.h"
#include "SeqReader.h"

// ---------------------------------------------------------------------------
// File list

std::vector<std::string> splitFileNames(const char* list) {
    std::vector<std::string> names;
    const std::string text = list ? list : "";
    const char* separators = " '\"\n,";
    // Runs of separators count as one: "a.sam, b.sam" gives two names, and a list of separators
    // alone gives none.
    size_t at = text.find_first_not_of(separators);
    while (at != std::string::npos) {
        size_t end = text.find_first_of(separators, at);
        names.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : text.find_first_not_of(separators, end);
    }
    if (gVERBOSE > 1) {
        std::printf("Found:\n");
        for (const auto& name : names) std::printf("\t%s\n", name.c_str());
    }
    return names;
}

ChromosomeSpans::ChromosomeSpans(const Genome& genome) {
    const auto& names = genome.NAMES;
    for (size_t i = 0; i < names.size(); ++i) {
        Span span;
        span.start = names[i].second;
        // A chromosome ends where the next one starts, so the last entry gets an empty span:
        // starts 0, 100 and 250 give 0-100, 100-250 and 250-250. The max keeps an end from lying
        // before its start.
        span.end = i + 1 < names.size() ? std::max(span.start, names[i + 1].second) : span.start;
        spans_[names[i].first] = span;
    }
}

const ChromosomeSpans::Span* ChromosomeSpans::find(std::string_view name) const {
    // The pointer leads into spans_ and is valid only while this object lives; null means an
    // unknown name.
    auto it = spans_.find(name);
    return it == spans_.end() ? nullptr : &it->second;
}

std::string outside_chromosome_message(const SamRecord& record, uint64_t span,
                                       const ChromosomeSpans::Span& chromosome) {
    // POS as the file gives it.
    const long long pos = (long long)(record.pos + uint64_t(int64_t(gSTART_POS)));
    // The unsigned sum wraps, so a pos just below zero still prints as a small number: with
    // gSTART_POS 1, a pos of 2^64 - 1 gives POS 0.
    std::string text = "POS " + std::to_string(pos);
    if (span > 0) text += " with " + std::to_string(span) + " reference bases";
    return text + " lies outside chromosome " + record.chrom() + " (" + std::to_string(chromosome.length()) +
           " bases)";
}

// The + 2 keeps the weight above zero at mapq 0: 1 - 10^-0.2 is about 0.369, where a plain 1 -
// 10^0 would be 0 and have no finite logarithm in add_record. Mapq 30 gives about 0.9994. Widening
// to 64 bits first keeps the sum from overflowing at the largest int32_t.
double mapq_weight(int32_t mapq) { return 1.0 - std::pow(10.0, double(int64_t(mapq) + 2) / -10.0); }

// ---------------------------------------------------------------------------
// SIGINT

namespace {

// Raised in the signal handler and taken back at a refill, so the output itself is written outside
// the handler.
std::atomic<bool> interimOutputRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void write_text(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        // write may take only part of the text, so the loop goes on with the rest; an error other
        // than EINTR drops what is left.
        ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= size_t(n);
    }
}

// "Caught signal: %d\n" without the stdio locks a handler must not take.
void write_caught_signal(int signal) {
    char digits[16];
    int n = 0;
    unsigned value = signal < 0 ? unsigned(-(long)signal) : unsigned(signal);
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    char line[48] = "Caught signal: ";
    size_t at = std::strlen(line);
    if (signal < 0) line[at++] = '-';
    while (n > 0) line[at++] = digits[--n];
    line[at++] = '\n';
    line[at] = '\0';
    write_text(line);
}

}  // namespace

namespace brevane {

std::atomic<bool> HAS_QUIT{false};

void sig_handler(int signal) {
    // The handler may run between a failed call and the interrupted code's look at errno, so its
    // own writes must not change it.
    const int savedErrno = errno;
    write_caught_signal(signal);
    // A second signal ends the process at once. _exit may be called from a handler; it runs no
    // destructors and flushes no stdio buffers.
    if (HAS_QUIT.load()) {
        write_text("\n\n----- SIGINT -----\nQuitting...\n---------------\n");
        ::_exit(0);
    }
    write_text("\n\n----- SIGINT -----\n");
    write_text("Just received a signal to quit the program ");
    write_text("(likely through Ctrl-C)\n");
    write_text("\nIn the event this was an error, TALVOR is printing genome output.\n");
    write_text("Press Ctrl-C again or issue SIGINT again to kill the program\n");
    write_text("------------------\n");
    HAS_QUIT.store(true);
    interimOutputRequested.store(true);
    errno = savedErrno;
}

void install_sigint_handler() {
    struct sigaction action {};
    action.sa_handler = sig_handler;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, a blocking call that SIGINT interrupts can fail with EINTR. SIGINT
    // itself is held back while the handler runs, so a second one is handled after the first.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace brevane

bool write_pileup_output(Genome& genome) {
    if (gBISULFITE || gBISULFITE2 || gATOG || gATOG2) return genome.PrintFinalSNP(output_file, false);
    return genome.PrintFinal(output_file);
}

void write_requested_interim_output(Genome& genome) {
    // Reading and clearing in one step gives one output per request. Call this only while no
    // thread adds into the genome.
    if (interimOutputRequested.exchange(false)) write_pileup_output(genome);
}

// ---------------------------------------------------------------------------
// Accumulation

namespace {

// The order of the tests matters: gSNP with gBISULFITE alone gives Pellinor, but gSNP with both
// bisulfite flags falls through to Morvane.
std::unique_ptr<ScoredSeq> make_scorer() {
    // Window, score and position are set per record by reset().
    if (gSNP && !(gBISULFITE && gBISULFITE2)) return std::make_unique<Pellinor>("", 0.0, 0, false, 0, false, false);
    if (gBISULFITE || gBISULFITE2 || gATOG || gATOG2)
        return std::make_unique<Morvane>("", 0.0, 0, false, 0, false, false);
    return std::make_unique<NormalScoredSeq>("", 0.0, 0, false, 0, false, false);
}

// One call, so that the two lines of a record stay together between threads.
void report_record(const SamRecord& record, const std::string& message) {
    std::fprintf(stderr, "ERRROR with sequence %s: %s\n -- Continuing --\n", record.name(), message.c_str());
}

}  // namespace

// Everything one team member reuses from record to record.
struct SamAccumulator::Worker {
    // Chosen from the global flags when the accumulator is built; changing them later does not
    // change the scorer.
    std::unique_ptr<ScoredSeq> scorer = make_scorer();
    ScorerWorkspace workspace;
    SeenPositions seen;
    ExpScoreSum total;
    std::string seq;
    std::string qual;
    std::string window;
    // Records scored in the current file. Only its own member writes it during a share; it is
    // summed while the members wait or after they have joined.
    unsigned count = 0;
};

// What the team shares for one file.
struct SamAccumulator::Cycle {
    explicit Cycle(int team, SamReader& reader, double start) : sync(team), reader(reader), start(start) {}
    std::barrier<> sync;
    SamReader& reader;
    double start;
    bool done = false;                 // written by the refill only
    std::atomic<bool> aborted{false};
    std::mutex failureLock;            // taken only when a member fails
    std::exception_ptr failure;

    void fail(std::exception_ptr error) {
        std::lock_guard<std::mutex> hold(failureLock);
        // The first failure is kept and later ones are dropped. Once aborted is set, members skip
        // shares they have not begun and the next refill ends the file.
        if (!failure) failure = error;
        aborted.store(true);
    }
};

// A thread count below 1 becomes 1; the calling thread is itself member 0, so one thread starts no
// others.
SamAccumulator::SamAccumulator(Genome& genome, int threads)
    : genome_(genome), chromosomes_(genome), threads_(threads < 1 ? 1 : threads), batch_(kBrevaneBatchSlots) {
    for (int t = 0; t < threads_; ++t) workers_.push_back(std::make_unique<Worker>());
}

// Defined here because destroying the workers needs the complete Worker type.
SamAccumulator::~SamAccumulator() = default;

unsigned SamAccumulator::ReadAllSam(const char* list) {
    const std::vector<std::string> names = splitFileNames(list);
    if (gVERBOSE) std::fprintf(stderr, "Reading %lu SAM files\n", (unsigned long)names.size());
    unsigned total = 0;
    // A file that throws ends the whole list; what earlier files added stays in the genome.
    for (const auto& name : names) total += AddSamtoGenome(name.c_str());
    return total;
}

unsigned SamAccumulator::AddSamtoGenome(const char* file) {
    std::fprintf(stderr, "\nReading from SAM File %s\n", file);
    const double start = sam_cli::now_seconds();
    std::ifstream in;
    if (!open_sam_file(in, file)) throw Exception(kSamFileFailure);

    SamReader reader(in, SamDialect::Brevane);
    Cycle cycle(threads_, reader, start);
    for (auto& worker : workers_) worker->count = 0;
    {
        // The threads join at the end of this block, so failure and the counts are read afterwards
        // with no member running, and cycle outlives its users.
        std::vector<std::jthread> team;
        team.reserve(size_t(threads_));
        for (int t = 1; t < threads_; ++t) {
            try {
                team.emplace_back([this, t, &cycle] { run_member(t, cycle); });
            } catch (...) {
                // The system gave no more threads: the members started wait at
                // the first barrier, so the missing ones leave it and the
                // file is given up with the error.
                cycle.fail(std::current_exception());
                // Each call counts as an arrival now and lowers the number expected later. With 8
                // threads and a failure at t = 3, members 3 to 7 drop out and the barrier goes on
                // with three.
                for (int missing = t; missing < threads_; ++missing) cycle.sync.arrive_and_drop();
                break;
            }
        }
        // Needed even when a thread could not start: the started members wait for member 0, whose
        // refill sees aborted and sets done.
        run_member(0, cycle);
    }
    if (cycle.failure) std::rethrow_exception(cycle.failure);
    if (reader.read_failed()) throw Exception(kSamFileFailure);

    unsigned total = 0;
    for (auto& worker : workers_) total += worker->count;
    return total;
}

// One member's cycles: refill (member 0), barrier, own share, barrier.
// The end flag is copied between the two barriers, so the next refill can
// never change what this cycle decides.
void SamAccumulator::run_member(int member, Cycle& cycle) {
    Worker& worker = *workers_[member];
    for (;;) {
        if (member == 0) refill(cycle);
        cycle.sync.arrive_and_wait();
        // The last batch may still hold records, so its share is worked before the member returns.
        const bool last = cycle.done;
        if (!cycle.aborted.load()) {
            try {
                work_share(worker, member, threads_);
            } catch (...) {
                // An exception that left the thread would end the process, and one that skipped
                // the second barrier would leave the others waiting there.
                cycle.fail(std::current_exception());
            }
        }
        cycle.sync.arrive_and_wait();
        if (last) return;
    }
}

void SamAccumulator::refill(Cycle& cycle) {
    // Between two batches no thread adds into the genome.
    try {
        write_requested_interim_output(genome_);
        // An empty batch with done set takes every member through both barriers once more and then
        // out.
        if (cycle.aborted.load()) {
            batch_.clear();
            cycle.done = true;
            return;
        }
        cycle.done = !cycle.reader.fillVector(batch_);
    } catch (...) {
        batch_.clear();
        cycle.done = true;
        // Stored and not thrown, since member 0 must still reach the barrier.
        cycle.fail(std::current_exception());
        return;
    }
    // Covers the batches before this one; the other members are not scoring now, so their counts
    // hold still.
    unsigned added = 0;
    for (auto& worker : workers_) added += worker->count;
    if (gVERBOSE && added != 0)
        std::fprintf(stderr, "Read %u SAM, %.2fs total\n", added, sam_cli::now_seconds() - cycle.start);
}

// The batch's slots split into fixed contiguous ranges by member number.
void SamAccumulator::work_share(Worker& worker, int member, int team) {
    const size_t slots = batch_.slots();
    const size_t q = slots / size_t(team);
    const size_t r = slots % size_t(team);
    const size_t t = size_t(member);
    // The first r members take one slot more: 10 slots for a team of 4 give 0-2, 3-5, 6-7 and 8-9.
    const size_t first = t < r ? t * (q + 1) : r + t * q;
    const size_t count = t < r ? q + 1 : q;
    // A short batch cuts the ranges off: with 4 records in those 10 slots, members 0 and 1 get 3
    // and 1, and for the others end lies below first, so their loops do not run.
    const size_t end = std::min(first + count, batch_.size());
    for (size_t slot = first; slot < end; ++slot) add_record(worker, batch_[slot]);
}

void SamAccumulator::add_record(Worker& worker, const SamRecord& record) {
    // At mapq -2 the weight would be 0 and below that negative, with no finite logarithm.
    if (record.mapq < 0) {
        report_record(record, "Negative mapping quality " + std::to_string(record.mapq));
        return;
    }
    const double weight = mapq_weight(record.mapq);
    const double logWeight = std::log(weight);

    const ChromosomeSpans::Span* chromosome = chromosomes_.find(record.chromView());
    if (!chromosome) {
        // The genome's own lookup reports the missing name.
        try {
            // Called only for the exception it may throw; the record is skipped either way.
            genome_.GetAbsolutePosition(record.chrom(), record.pos);
        } catch (const Exception& e) {
            report_record(record, e.message);
        }
        return;
    }
    // Never into the neighbouring chromosome.
    if (!ChromosomeSpans::holds(*chromosome, record.pos, record.refSpan)) {
        report_record(record, outside_chromosome_message(record, record.refSpan, *chromosome));
        return;
    }
    const uint64_t position = chromosome->start + record.pos;
    // Nothing to align: no reference under the CIGAR, or no read to speak of.
    if (record.refSpan == 0 || record.seqLength < 2) return;

    worker.window = genome_.GetString(position, unsigned(record.refSpan));
    if (worker.window.empty()) return;
    worker.seq.assign(record.seq(), record.seqLength);
    if (record.qualitiesMissing)
        worker.qual.clear();   // every base taken as certain
    else
        worker.qual.assign(record.qual(), record.qualLength);
    std::unique_ptr<Read> read = SeqReader::getReadFromStrings(record.name(), worker.seq, worker.qual);

    ScoredSeq& scorer = *worker.scorer;
    // Replaces the empty values given in make_scorer, so one scorer serves all of a member's
    // records.
    scorer.reset(worker.window, logWeight, position, record.strandCode != 0, 0, false, false);
    // Both are reused between records and must start empty, or the record before would carry over
    // into this one.
    worker.seen.clear();
    worker.total.clear();
    scorer.score(ExpScoreSum::of_value(1.0), genome_, gPRINT_FULL ? record.seqLength : 1, *read, worker.seen,
                 worker.total, lock, worker.workspace);
    // Reported and skipped records do not reach this line and are not in the total.
    ++worker.count;
}
