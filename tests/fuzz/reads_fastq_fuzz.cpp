// FASTQ files of arbitrary bytes, and reads from SAM strings cut from them.
#include "reads_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reads_fuzz::run(data, size, "reads_fastq_fuzz", "@", kFastqFile, reads_fuzz::CountRule::kAtMost);
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string seq = text.substr(0, size / 2), qual = text.substr(size / 2);
    auto read = SeqReader::getReadFromStrings("s", seq, qual);
    bool no_quality = qual.empty() || qual == "*";
    reads_fuzz::check(read->length == read->pwm.size());
    reads_fuzz::check(read->length == (no_quality ? seq.size() : std::min(seq.size(), qual.size())));
    return 0;
}
