/*
 * Carries a talvor run from hashing the genome to the exit status. run_aligner loads the genome,
 * opens the reads, lets run_workers map them on several threads, optionally writes the pileup and
 * prints the statistics. Once the genome is loaded, trouble with workers, pileup, output or single
 * reads is gathered into one flag and ends as status 255. The settings must already be parsed and
 * checked and the SAM stream already open, because this code closes that stream but doesn't open
 * it.
 */
#include "aligner/AlignerRun.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "aligner/AlignerStartup.h"
#include "reference/Vastrel.h"
#include "samout/SamOutput.h"
#include "search/ReadSlots.h"
#include "settings/RunSettings.h"

std::ofstream of;

namespace {

// Runs one genome step; when it throws, writes the error the way the
// aligner reports genome errors and returns false.
template <typename Step>
bool genome_step(Step&& step) {
    // std::bad_alloc must be caught before std::exception, its base class, or the hint about the
    // mer size would never be printed. The string handler also takes the empty-genome text that
    // load_genome throws. Nothing the step throws gets past here, so callers see only the bool.
    try {
        step();
        return true;
    } catch (const std::string& message) {
        std::cerr << "ERROR: \n\t" << message << '\n';
    } catch (const std::bad_alloc&) {
        std::perror("ERROR HERE");
        std::cerr << "ERROR: \n\tUnable to allocate enough memory.\n\t(Pick a smaller mer size?)" << '\n'
                  << "\t\tTime: " << seconds_since_start() << '\n';
    } catch (const std::exception& error) {
        std::cerr << "ERROR: \n\t" << error.what() << '\n';
    } catch (const Exception& error) {
        std::cerr << "ERROR: \n\t" << error.message << '\n';
    } catch (...) {
        std::cerr << "ERROR: \n\tUnknown error." << '\n';
    }
    return false;
}

}  // namespace

int load_genome(Vastrel& genome) {
    const bool loaded = genome_step([&] {
        genome.use(genome_file, 0, 0);
        genome.build_compact(true);
        genome.LoadGenome();
        gGenSizeBp = genome.size();
        // Nothing could be mapped, and every length rule divides by the size.
        if (gGenSizeBp == 0)
            throw std::string("Empty genome: no reference bases in \"") + (genome_file ? genome_file : "") + "\"";
        // Saved already when asked: from here on only the read search reads the index.
        genome.compact_for_search();
    });
    return loaded ? 0 : 255;
}

uint32_t minimum_read_length(uint64_t referenceSize) {
    const double length = significant_length(referenceSize, gSEQ_LENGTH, gNW_Eval_cutoff, 1.0);
    // A non-finite length has no integer value. The cast below goes through int64_t because
    // converting a double outside the range of uint32_t directly is undefined; 27.8 becomes 27.
    if (!std::isfinite(length)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(length));
}

int start_thread(pthread_t* thread, void* (*body)(void*), void* args) {
    return pthread_create(thread, nullptr, body, args);
}

bool run_workers(Vastrel& genome, SeqManager& source, std::ostream& out, ThreadCounts& totals,
                 ThreadStarter starter) {
    const uint32_t workers = static_cast<uint32_t>(gNUM_THREADS);
    reset_end_of_input(workers);
    // Both vectors get their full size first, since each thread holds a pointer into args; they
    // must not grow or be destroyed until the joins below are done.
    std::vector<ThreadArgs> args(workers);
    std::vector<pthread_t> threads(workers);
    uint32_t started = 0;
    for (; started < workers; ++started) {
        args[started] = ThreadArgs{&genome, &source, started, &out};
        if (const int rc = starter(&threads[started], parallel_thread_run, &args[started])) {
            std::cerr << "ERROR: \n\tCould not start worker thread " << started << ": " << std::strerror(rc) << '\n';
            break;
        }
    }
    const bool allStarted = started == workers;
    if (!allStarted) {
        // Let the running workers end after their batch; nobody waits for
        // the ones that never ran.
        source.stop();
        // With 8 workers and a failed start at number 5, started is 5: workers 5, 6 and 7 are
        // marked finished here, and 0 to 4 are joined below.
        for (uint32_t t = started; t < workers; ++t) mark_worker_finished(t);
    }
    for (uint32_t t = 0; t < started; ++t) {
        void* result = nullptr;
        pthread_join(threads[t], &result);
        // A worker must return a ThreadCounts made with new: ownership passes here, and the object
        // is freed once its counts are added. A null result would be dereferenced.
        const std::unique_ptr<ThreadCounts> counts(static_cast<ThreadCounts*>(result));
        totals.matched += counts->matched;
        totals.unmatched += counts->unmatched;
        totals.outOfMemory += counts->outOfMemory;
    }
    if (!allStarted) single_write_cond_wait(out);   // worker 0 may be among the missing
    return allStarted;
}

std::string final_statistics(double seconds, uint32_t matched, uint32_t unmatched, const std::string& samPath) {
    std::ostringstream text;
    text << "\n#Finished.\n"
         << "#\tTotal Time: " << seconds << " seconds.\n"
         << "#\tFound " << static_cast<uint32_t>(matched + unmatched) << " sequences.\n"
         << "#\tSequences matched: " << matched << "\n"
         << "#\tSequences not matched: " << unmatched << "\n"
         << "#\tOutput written to " << samPath << "\n";
    return text.str();
}

uint32_t batch_size(int32_t workers) { return workers > 1 ? kSharedBatch : kSlotsPerWorker; }

namespace {

std::unique_ptr<SeqManager> open_read_source() {
    // The batch size, first file and counter are all set before read_ahead, since parsing then
    // goes on in another thread. gSM only borrows the object; the returned pointer owns it.
    auto source = std::make_unique<SeqManager>(gReadArray, nReads, seq_file);
    source->batch = batch_size(gNUM_THREADS);
    std::fprintf(stderr, "Matching %d file(s):\n", static_cast<int>(source->reader->GetNumSeqFiles()));
    source->getNextFile();
    source->taken = 0;
    // The reads are parsed on a thread of their own while the workers map.
    source->read_ahead(kReadsAhead);
    std::fprintf(stderr, "Reads per processor: %d\n", static_cast<int>(kSlotsPerWorker));
    gSM = source.get();
    return source;
}

void report_elapsed() {
    if (gVERBOSE <= 0) return;
    const double seconds = seconds_since_start();
    std::cerr << '\n' << "\n[" << iproc << "/-] Time since start: " << seconds << '\n'
              << "\n[" << iproc << "/-] Printing output." << '\n';
}

}  // namespace

int run_aligner(Vastrel& genome, const std::string& samPath) {
    if (gVERBOSE > 0) std::cerr << "Hashing the genome." << '\n';
    if (load_genome(genome) != 0) return 255;
    if (gVERBOSE > 0) std::fprintf(stderr, "\nTime to hash: %.0f seconds\n", seconds_since_start());

    std::unique_ptr<SeqManager> source = open_read_source();
    // 0 stands for no -n value, so the loaded genome's size is used. This must come before the
    // minimum read length, which is computed from it.
    if (gGenSizeBp0 == 0) gGenSizeBp0 = gGenSizeBp;
    gMinReadL = minimum_read_length(gGenSizeBp0);
    std::cerr << "Minimum Read Length to Process : " << gMinReadL << '\n';
    pthread_setconcurrency(gNUM_THREADS);

    ThreadCounts totals;
    const bool workersRan = run_workers(genome, *source, of, totals);
    report_elapsed();
    bool complete = workersRan;
    if (gSAM2ZRP) {
        // PrintFinal can fail by throwing, which leaves ran false, or by returning false; either
        // one makes the run incomplete.
        bool written = false;
        const bool ran = genome_step([&] { written = genome.PrintFinal(output_file); });
        complete = complete && ran && written;
    }
    std::cerr << final_statistics(seconds_since_start(), totals.matched, totals.unmatched, samPath);

    // Closing flushes what is still buffered, so a full disk may show only now; the fail state
    // also keeps an earlier write error.
    of.close();
    if (of.fail()) {
        std::cerr << "ERROR: \n\tCould not write the SAM file completely: " << samPath << '\n';
        complete = false;
    }
    if (totals.outOfMemory > 0) {
        std::cerr << "ERROR: \n\tSkipped " << totals.outOfMemory << " read(s) that ran out of memory." << '\n';
        complete = false;
    }
    if (const uint32_t skipped = source->failed_files()) {
        std::cerr << "ERROR: \n\tSkipped " << skipped << " read file(s) because of errors." << '\n';
        complete = false;
    }
    // Cleared before the source is destroyed, so that the global never points at a dead object.
    gSM = nullptr;
    source.reset();
    clean_nReads();
    return complete ? 0 : 255;
}
