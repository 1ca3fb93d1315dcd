// colquist: for every record of the SAM files, its name and the reference
// text under it, one line per record in file order.
#include <cstdio>
#include <iostream>
#include <memory>

#include "reference/Vastrel.h"
#include "samprogs/ColquistCommandLine.h"
#include "samprogs/SamCommandLine.h"
#include "samprogs/SamConsensus.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"

namespace {

constexpr const char* kNeedInputs = "Need at least a genome and a SAM file to find consensus.";
constexpr int kStatusError = 255;

// The count reaches the caller through records only if BatchConsensus() returns; after an
// exception it is still 0. Failures are not reported by the return value, which is always true,
// but by exceptions or later by out.close().
bool write_consensus(CheckedOutput& out, unsigned& records) {
    auto genome = std::make_unique<Vastrel>();
    genome->use(genome_file);
    genome->StoreGenome(false);
    records = BatchConsensus(*genome, sam_file, out);
    std::fprintf(stderr, "Total Read: %u\n", records);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the command line is parsed, so that -o can replace it.
    output_file = kColquistOutputDefault;
    const double start = sam_cli::now_seconds();
    const sam_cli::ProgramCommandLine commandLine{kNeedInputs, colquist::usage, colquist::ParseCmdLine,
                                                  colquist::GetParseError};
    if (!sam_cli::start_program(argc, argv, commandLine)) return kStatusError;

    const std::string summary = colquist::build_summary();
    if (gVERBOSE) std::cerr << summary << "\n";

    // Comes before open(), so an output path that names an input is refused while that file is
    // still untouched.
    if (!sam_cli::output_spares_inputs({output_file})) return kStatusError;
    CheckedOutput out;
    if (!out.open(output_file)) {
        std::fputs("ERROR:\n\t", stderr);
        std::perror("Error in reading output file");
        return kStatusError;
    }

    unsigned records = 0;
    int status = sam_cli::run_reporting_errors([&] { return write_consensus(out, records); });
    // The lines written before an error stay in the file.
    if (!out.close()) {
        // A failed close turns even a successful run into an error, since the text may not have
        // reached the file.
        std::fprintf(stderr, "ERROR: %s\n", out.failure().c_str());
        status = kStatusError;
    } else if (status == 0) {
        std::fprintf(stderr, "\nFinished! Output written to %s\n", output_file);
    }

    // Reached after a failed run too, so the closing lines are printed in either case.
    sam_cli::write_final_lines(start, records);
    return status;
}
