/*
 * Hands out the reads of a list of files in batches, to callers that may run on several threads.
 * take_batch moves reads into the caller's part of the slots under a mutex and, when a file is
 * used up or fails, opens the next one that can be read. Errors are printed and counted rather
 * than passed on.
 */
#include "SeqManager.h"

#include <cstdio>
#include <iostream>

#include "ReadSlots.h"
#include "RunSettings.h"

SeqManager* gSM = nullptr;

namespace {

void report_header(unsigned line) { std::cerr << "ERROR(" << kReadSourceHeader << ':' << line << "): \n\t"; }

// Runs one step on a read file; when it throws, reports the error in the
// read source's form, naming the file, and returns false.
template <typename Step>
bool guarded(const std::string& file, Step&& step) {
    try {
        step();
        return true;
    } catch (const std::string& message) {
        report_header(kReportLineText);
        std::cerr << message << '\n' << "\tIn file: " << file << '\n';
    } catch (const Exception& error) {
        report_header(kReportLineException);
        std::cerr << error.message << '\n' << "\tIn file " << file << '\n';
    } catch (...) {
        report_header(kReportLineOther);
        std::cerr << "Improper sequence length or file.\n" << "\tIn file " << file << '\n';
    }
    return false;
}

bool lacks_name_or_rows(const Read& read) { return read.name.empty() || read.pwm.empty(); }

}  // namespace

// Keeps a pointer to the caller's slots, which must outlive the manager.
SeqManager::SeqManager(std::vector<std::unique_ptr<Read>>& slots, uint32_t slotCount, const char* list)
    : reads(&slots), reader(std::make_unique<SeqReader>(list)), nReads(slotCount) {
    files = *reader->GetSeqFileVector();
}

bool SeqManager::getNextFile() { return open_next_file(); }

// Takes no lock, because take_batch calls it with the mutex already held.
bool SeqManager::open_next_file() {
    while (cur < files.size()) {
        // cur moves on before the file is tried, so a file that fails is not tried again.
        const std::string& name = files[cur++];
        const bool opened = guarded(name, [&] {
            quota = reader->GetNumSeqs(name);
            reader->use(name, 0);
        });
        if (opened) {
            taken = 0;
            if (gVERBOSE > 0)
                std::fprintf(stderr, "\n[-/%d] Matching %u sequences of: %s\n", iproc, quota, reader->file.c_str());
            return true;
        }
        ++failed;
    }
    done = true;
    return false;
}

uint32_t SeqManager::take_batch(uint32_t first, bool& sourceDone) {
    std::lock_guard<std::mutex> hold(mutex);
    uint32_t n = 0;
    if (!done) {
        bool fileUsedUp = true;
        const bool readable = guarded(reader->file, [&] {
            while (taken + n < quota) {
                std::unique_ptr<Read> read = reader->GetNextSequence();
                if (!read) return;
                if (lacks_name_or_rows(*read)) std::cerr << "ERROR:  NO NAME!!!\n";
                (*reads)[first + n] = std::move(read);
                // A full batch leaves the file open. With quota 250 and batch 100, calls give 100,
                // 100 and 50, and the third opens the next file.
                if (++n == batch) {
                    taken += n;
                    fileUsedUp = false;
                    return;
                }
            }
        });
        // Reads moved into slots before the error stay counted in n.
        if (!readable) ++failed;   // the rest of that file is skipped
        if (fileUsedUp) open_next_file();
    }
    // Go by this flag, not by n: a last batch can come with it set, and n can be 0 while files
    // remain, as when the quota is an exact multiple of batch.
    sourceDone = done;
    return n;
}

float SeqManager::percent_taken() {
    std::lock_guard<std::mutex> hold(mutex);
    if (quota == 0) return 100.0f;   // nothing was there to take
    return 100.0f * static_cast<float>(taken) / static_cast<float>(quota);
}

void SeqManager::stop() {
    std::lock_guard<std::mutex> hold(mutex);
    // Later take_batch calls then return 0 with sourceDone set.
    done = true;
}

uint32_t SeqManager::failed_files() {
    std::lock_guard<std::mutex> hold(mutex);
    return failed;
}
