/*
 * Hands out the reads of a list of files in batches, going on to the next file when one is used up
 * or fails. Without read-ahead, take_batch parses straight into the caller's slots while it holds
 * mutex. With it, one thread runs the same read_batch, stages the results in a bounded queue, and
 * take_batch only moves them out. The mutex guards the reading state and handout_ the queue and
 * the shown counters; no thread here holds both at once. The reader thread must be joined before
 * the object goes, which the destructor sees to.
 */
#include "reads/SeqManager.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "ReadFileLines.h"

#include "settings/RunSettings.h"

SeqManager* gSM = nullptr;

namespace {

using read_input::write_text;

std::string report_header(unsigned line) {
    return std::string("ERROR(") + kReadSourceHeader + ':' + std::to_string(line) + "): \n\t";
}

// The report's last line when reading a file failed at one of its records.
std::string record_line(const SeqReader* reading) {
    // Record 0 stands for no failed record, so nothing is added to the report.
    if (!reading || reading->failed_record() == 0) return "";
    return "\tAt record " + std::to_string(reading->failed_record()) + "; the rest of the file is skipped.\n";
}

// Runs one step on a read file; when it throws, reports the error in the
// read source's form, naming the file and, when the step read records
// through `reading`, the record it failed at, and returns false.
template <typename Step>
bool guarded(const std::string& file, Step&& step, const SeqReader* reading = nullptr) {
    std::string report;
    try {
        step();
        return true;
    } catch (const std::string& message) {
        report = report_header(kReportLineText) + message + "\n\tIn file: " + file + "\n";
    } catch (const Exception& error) {
        report = report_header(kReportLineException) + error.message + "\n\tIn file " + file + "\n";
    } catch (...) {
        // Catching everything also keeps an exception of the step from leaving the reader thread,
        // which would end the program.
        report = report_header(kReportLineOther) + "Improper sequence length or file.\n\tIn file " + file + "\n";
    }
    write_text(stderr, report + record_line(reading));
    return false;
}

bool lacks_name_or_rows(const Read& read) { return read.name.empty() || read.pwm.empty(); }

}  // namespace

SeqManager::SeqManager(std::vector<std::unique_ptr<Read>>& slots, uint32_t slotCount, const char* list)
    : reads(&slots), reader(std::make_unique<SeqReader>(list)), nReads(slotCount) {
    files = *reader->GetSeqFileVector();
}

SeqManager::~SeqManager() { end_read_ahead(); }

// Takes no lock, so it must not run alongside take_batch or the reader thread, which change the
// same state.
bool SeqManager::getNextFile() { return open_next_file(); }

bool SeqManager::open_next_file() {
    while (cur < files.size()) {
        // cur moves on before the file is tried, so a file that fails is counted once and not
        // tried again.
        const std::string& name = files[cur++];
        // Counting reads no record; the first batch may fail at one.
        const bool opened = guarded(name, [&] { quota = reader->GetNumSeqs(name); }) &&
                            guarded(name, [&] { reader->use(name, 0); }, reader.get());
        if (opened) {
            taken = 0;
            if (gVERBOSE > 0)
                read_input::write_format(stderr, "\n[-/%d] Matching %u sequences of: %s\n", iproc, quota,
                                         reader->file.c_str());
            return true;
        }
        ++failed;
    }
    done = true;
    return false;
}

// Fills out, which needs room for batch reads, and returns how many it stored; callers hold mutex.
// A batch never spans two files: with quota 250 and batch 100 the calls give 100, 100 and 50. With
// quota 200 the third call gives 0 and opens the next file, so only sourceDone marks the end, not
// a count of 0. Reads stored before a record fails are still returned.
uint32_t SeqManager::read_batch(std::unique_ptr<Read>* out, bool& sourceDone) {
    uint32_t n = 0;
    if (!done) {
        bool fileUsedUp = true;
        const bool readable = guarded(reader->file, [&] {
            while (taken + n < quota) {
                std::unique_ptr<Read> read = reader->GetNextSequence();
                if (!read) return;
                if (lacks_name_or_rows(*read)) write_text(stderr, "ERROR:  NO NAME!!!\n");
                out[n] = std::move(read);
                if (++n == batch) {
                    taken += n;
                    fileUsedUp = false;
                    return;
                }
            }
        }, reader.get());
        if (fileUsedUp) {
            // Checked before open_next_file replaces quota and the file name. A file that both
            // threw and fell short still counts as one failure.
            const bool whole = all_counted_reads_taken(taken + n);
            if (!readable || !whole) ++failed;   // the rest of that file is skipped
            open_next_file();
        }
    }
    sourceDone = done;
    return n;
}

bool SeqManager::all_counted_reads_taken(uint32_t fromFile) const {
    if (fromFile >= quota) return true;
    write_text(stderr, "ERROR: \n\tOnly " + std::to_string(fromFile) + " of the " + std::to_string(quota) +
                           " reads counted in " + reader->file + " were read.\n");
    return false;
}

// Callers running at once need separate slot ranges, each with room for batch reads from first on.
uint32_t SeqManager::take_batch(uint32_t first, bool& sourceDone) {
    if (reading_ahead_) return hand_out(first, sourceDone);
    std::lock_guard<std::mutex> hold(mutex);
    return read_batch(reads->data() + first, sourceDone);
}

// ---------------------------------------------------------------------------
// Reading ahead

bool SeqManager::read_ahead(uint32_t ahead) {
    // Whole batches that fit in ahead, at least one: ahead 1000 with batch 300 gives 3, ahead 100
    // gives 1.
    depth_ = std::max<size_t>(1, ahead / std::max<uint32_t>(1, batch));
    reading_ahead_ = true;
    try {
        reader_thread_ = std::thread([this] { read_ahead_loop(); });
    } catch (const std::system_error&) {
        // Without a thread the flag goes back, and take_batch reads on its caller's thread
        // instead.
        reading_ahead_ = false;
    }
    return reading_ahead_;
}

// Leaves used empty either way; once stopping, the reads are freed on the calling thread.
void SeqManager::give_back(std::vector<std::unique_ptr<Read>>& used) {
    if (reading_ahead_) {
        std::lock_guard<std::mutex> hold(handout_);
        if (!stopping_) {
            for (auto& read : used) returned_.push_back(std::move(read));
            used.clear();
            return;
        }
    }
    used.clear();
}

void SeqManager::read_ahead_loop() {
    bool last = false;
    std::vector<std::unique_ptr<Read>> given;
    while (!last) {
        // The reads given back are freed here, where they were made.
        {
            std::lock_guard<std::mutex> hold(handout_);
            // Only the swap needs the lock; freeing happens after it, so workers are not held up.
            given.swap(returned_);
        }
        given.clear();
        Staged next;
        next.reads.resize(batch);
        {
            CaptureReadMessages capture(next.messages);
            std::lock_guard<std::mutex> hold(mutex);
            next.reads.resize(read_batch(next.reads.data(), next.sourceDone));
            // Copied under the same lock as the read, so the counters match this batch.
            next.taken = taken;
            next.quota = quota;
            next.failed = failed;
        }
        last = next.sourceDone;
        std::unique_lock<std::mutex> hold(handout_);
        // The finished batch is held while waiting, so up to depth_ + 1 batches exist at once.
        space_.wait(hold, [&] { return staged_.size() < depth_ || stopping_; });
        if (stopping_) return;
        staged_.push_back(std::move(next));
        ready_.notify_all();
    }
}

uint32_t SeqManager::hand_out(uint32_t first, bool& sourceDone) {
    std::unique_lock<std::mutex> hold(handout_);
    ready_.wait(hold, [&] { return !staged_.empty() || stopping_ || handedDone_; });
    // After the last batch or a stop, callers get 0 reads; batches still staged at a stop are not
    // handed out.
    if (stopping_ || handedDone_) {
        sourceDone = true;
        return 0;
    }
    Staged next = std::move(staged_.front());
    staged_.pop_front();
    space_.notify_one();
    // Written in the order the batches go out, as when they were read here.
    next.messages.write_out();
    const uint32_t n = static_cast<uint32_t>(next.reads.size());
    for (uint32_t i = 0; i < n; ++i) (*reads)[first + i] = std::move(next.reads[i]);
    // Progress follows the batches handed out, not how far the reader thread has got ahead.
    shownTaken_ = next.taken;
    shownQuota_ = next.quota;
    shownFailed_ = next.failed;
    handedDone_ = next.sourceDone;
    if (handedDone_) ready_.notify_all();   // the others end too
    sourceDone = next.sourceDone;
    return n;
}

void SeqManager::signal_stopping() {
    {
        std::lock_guard<std::mutex> hold(handout_);
        stopping_ = true;
    }
    space_.notify_all();
    ready_.notify_all();
}

void SeqManager::end_read_ahead() {
    // Not joinable when no thread was started or it was joined before, so a repeated call does
    // nothing.
    if (!reader_thread_.joinable()) return;
    signal_stopping();
    reader_thread_.join();
}

float SeqManager::percent_taken() {
    uint32_t t, q;
    if (reading_ahead_) {
        std::lock_guard<std::mutex> hold(handout_);
        t = shownTaken_;
        q = shownQuota_;
    } else {
        std::lock_guard<std::mutex> hold(mutex);
        t = taken;
        q = quota;
    }
    if (q == 0) return 100.0f;   // nothing was there to take
    return 100.0f * static_cast<float>(t) / static_cast<float>(q);
}

// Signals first, so a waiting reader thread ends, then waits for mutex, which a batch being read
// may still hold. With done set, later read_batch calls return 0 and report the end.
void SeqManager::stop() {
    signal_stopping();
    std::lock_guard<std::mutex> hold(mutex);
    done = true;
}

// While reading ahead, a failure shows only once the batch that met it has been handed out.
uint32_t SeqManager::failed_files() {
    if (reading_ahead_) {
        std::lock_guard<std::mutex> hold(handout_);
        return shownFailed_;
    }
    std::lock_guard<std::mutex> hold(mutex);
    return failed;
}
