// talvor's run once the SAM file is open: genome load, read source,
// minimum read length, worker threads, pileup output, final statistics.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>

#include "aligner/AlignerWorkers.h"

class Vastrel;

// The program's SAM output stream; worker 0 writes it.
extern std::ofstream of;

// Loads or builds the genome and its index into genome; stores its size in
// gGenSizeBp.  0, or 255 after the error was written to standard error.
int load_genome(Vastrel& genome);

// Reads shorter than this are not searched: the length at which a perfect
// match on a reference of referenceSize bases stops being expected by chance.
uint32_t minimum_read_length(uint64_t referenceSize);

// Reads handed to a worker at once.  A single worker takes whole blocks of
// 2048.  Several workers take smaller batches: the last batches of a run
// then spread evenly over the workers, and each worker's slots beyond the
// batch (with the storage its reads and candidates leave behind) are never
// touched, which keeps the memory of many workers small.  Which worker maps
// which read is not observable: every read gets the same records.
inline constexpr uint32_t kSharedBatch = 64;
// Reads parsed ahead of the batches handed out.
inline constexpr uint32_t kReadsAhead = 2048;
uint32_t batch_size(int32_t workers);

// Starts a thread; returns 0 or an error number (pthread_create's contract).
using ThreadStarter = int (*)(pthread_t* thread, void* (*body)(void*), void* args);
int start_thread(pthread_t* thread, void* (*body)(void*), void* args);

// Runs gNUM_THREADS workers over source, writing the SAM lines to out, joins
// them and adds up their counts.  A worker that cannot be started is
// reported, the input is stopped, the others are joined, and the result is
// false.
bool run_workers(Vastrel& genome, SeqManager& source, std::ostream& out, ThreadCounts& totals,
                 ThreadStarter starter = start_thread);

// The statistics block that ends every run.
std::string final_statistics(double seconds, uint32_t matched, uint32_t unmatched, const std::string& samPath);

// Everything after the SAM file was opened at samPath: returns the exit
// status (0 after a complete run, 255 after a genome error, a skipped read
// file, a failed worker start or an incomplete SAM file).
int run_aligner(Vastrel& genome, const std::string& samPath);
