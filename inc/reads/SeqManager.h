// The aligner's shared read source: one SeqManager per run hands out the
// reads of the read files, one file after the other, in batches of up to
// 2048 under its mutex.  The worker threads that take them are in
// AlignerWorkers.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reads/SeqReader.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"

// Where the read source's error reports say they come from: fixed texts
// of the messages, which users and scripts match on, so they stay as they
// are wherever this header lives.
inline constexpr const char* kReadSourceHeader = "inc/SeqManager.h";
inline constexpr unsigned kReportLineText = 307;       // an error message text
inline constexpr unsigned kReportLineException = 313;  // an Exception
inline constexpr unsigned kReportLineOther = 320;      // anything else

class SeqManager {
public:
    // A source over the read file list `list`, handing reads out into the
    // slot array `slots` of `slotCount` entries.  No file is open yet.
    SeqManager(std::vector<std::unique_ptr<Read>>& slots, uint32_t slotCount, const char* list);
    ~SeqManager();
    SeqManager(const SeqManager&) = delete;
    SeqManager& operator=(const SeqManager&) = delete;

    // Opens the next usable file of the list: counts its reads and loads its
    // first batch.  A file that fails is reported and skipped.  False, with
    // done set, when no file is left.  Workers call it under the mutex; main
    // calls it once before any worker exists.
    bool getNextFile();

    // Puts the next reads of the open file into the slots first,
    // first + 1, ... (at most `batch`) under the mutex and returns
    // their number.  A batch never mixes two files: when the file is used up
    // the next one is opened and the batch ends.  A read file that fails
    // part way is reported with the record it failed at; the reads before
    // that record are handed out, the rest of the file is skipped.
    // sourceDone tells whether every file has been used up.
    uint32_t take_batch(uint32_t first, bool& sourceDone);

    // 100 * taken / quota of the open file, read under the mutex.
    float percent_taken();

    // Ends the input early: every later batch is empty and done.
    void stop();

    // Number of read files skipped, wholly or in part, because of an error
    // or because fewer reads were taken from them than were counted.
    uint32_t failed_files();

    // From now on a thread of its own reads the batches, up to about `ahead`
    // reads before the ones handed out; the messages of reading a batch are
    // written when it is handed out, so standard error reads as when
    // take_batch reads.  taken, quota and the counts of percent_taken() and
    // failed_files() then follow the batches handed out.  False when no
    // thread could be started: take_batch goes on reading itself.
    bool read_ahead(uint32_t ahead);

    // Takes back reads that were handed out and are done with (used is left
    // empty): when reading ahead they are freed on the reading thread, whose
    // memory they are, so that no worker waits for that memory's lock.
    void give_back(std::vector<std::unique_ptr<Read>>& used);

    std::vector<std::unique_ptr<Read>>* reads;   // the slot array
    std::unique_ptr<SeqReader> reader;
    std::vector<std::string> files;              // copy of the reader's list
    size_t cur = 0;                              // next file to open
    uint32_t quota = 0;                          // reads counted in the open file
    uint32_t taken = 0;                          // reads handed out of it in full batches
    uint32_t nReads = 0;                         // slot count
    uint32_t batch = kSlotsPerWorker;            // most reads handed out at once
    bool done = false;                           // every file opened and used up; final
    uint32_t failed = 0;                         // read files that lost reads (see failed_files)
    std::mutex mutex;                            // guards all of the above and the reader

private:
    // A batch read ahead, with what reading it wrote and left.
    struct Staged {
        std::vector<std::unique_ptr<Read>> reads;
        ReadMessages messages;
        bool sourceDone = false;
        uint32_t taken = 0, quota = 0, failed = 0;
    };

    bool open_next_file();
    // take_batch's reading into out[0, batch); caller holds mutex.
    uint32_t read_batch(std::unique_ptr<Read>* out, bool& sourceDone);
    // Whether fromFile, the reads taken from the file now used up, are all
    // its counted reads; reports the file and both numbers when they are
    // not (it failed, was cut short or changed, or dropped damaged records).
    bool all_counted_reads_taken(uint32_t fromFile) const;
    uint32_t hand_out(uint32_t first, bool& sourceDone);
    void read_ahead_loop();
    // Tells the reading thread and the waiting workers that the input ends.
    void signal_stopping();
    void end_read_ahead();

    // Read-ahead state, guarded by handout_: among it what the batches
    // handed out left.
    uint32_t shownTaken_ = 0, shownQuota_ = 0, shownFailed_ = 0;
    std::mutex handout_;
    std::condition_variable ready_, space_;
    std::deque<Staged> staged_;
    std::vector<std::unique_ptr<Read>> returned_;   // reads given back, freed by the reading thread
    size_t depth_ = 0;            // batches kept ready at most
    bool reading_ahead_ = false;  // set before the thread starts, never cleared
    bool stopping_ = false;
    bool handedDone_ = false;     // the last batch is handed out
    std::thread reader_thread_;
};

// The run's read source, published before the workers start.
extern SeqManager* gSM;
