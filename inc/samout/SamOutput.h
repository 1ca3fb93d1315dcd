// Pass 2 of the per-read work and the aligner's SAM output: realign every
// candidate, select the equal-best ones, turn each reported genome position
// into a SAM record, and queue the read's finished lines for worker 0 to
// write.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "scorers/TopReadOutput.h"
#include "search/WorkerScratch.h"
#include "settings/Read.h"

class Vastrel;

// The shared output queue.  Workers format their lines outside the lock and
// append finished bytes under it; worker 0 writes and empties it, keeping
// its storage for the next batch.
class SamOutputQueue {
public:
    void append(std::string_view lines);
    // Writes everything queued to out and empties the queue.
    void write_to(std::ostream& out);
    bool empty();

private:
    std::mutex write_lock;
    std::string pending_;
    std::string writing_;
};

extern SamOutputQueue gTopReadOutput;

// Pass 2 for the read in slot (text is the text pass 1 received): its SAM
// lines go to the output queue.  Leaves the slot's map empty in every case.
void create_match_output(Vastrel& genome, uint32_t slot, const std::string& text, WorkerScratch& work);
// The same, the SAM lines appended to `lines` for the caller to queue (a
// worker queues a whole batch at once).
void create_match_output(Vastrel& genome, uint32_t slot, const std::string& text, WorkerScratch& work,
                         std::string& lines);

// Writes every queued record to out (the SAM file) and empties the queue.
void single_write_cond_wait(std::ostream& out);

// The quality text of a read: its own when it has one, otherwise one
// character per row from the row's highest probability.
std::string str2qual(const Read& read);
void str2qual(const Read& read, std::string& qual);

// MAPQ of a posterior: 30 at 1, else -10 log10(1 - p) rounded, capped at 30.
int32_t mapping_quality(double posterior);

// Appends one SAM line (with its line feed) for the record.  XS:Z: carries
// gNtConvFlag.
void append_sam_line(const TopReadOutput& record, std::string& out);
