// brevane: SAM files written by the aligner in, a coverage file (.sgr) or,
// in SNP and conversion modes, a pileup file with SNP calls (.zrp) out.
#include <cstdio>
#include <iostream>
#include <string>

#include "reference/Vastrel.h"
#include "samprogs/BrevaneCommandLine.h"
#include "samprogs/SamAccumulation.h"
#include "samprogs/SamCommandLine.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"
#include "settings/ScoreMatrixFile.h"

namespace {

constexpr const char* kNeedInputs = "Need at least a genome and a SAM file to convert.";
constexpr int kStatusError = 255;

// The program's genome: alive from its creation to the end of the process.
Genome* gGen = nullptr;

// Genome creation, accumulation and output; the number of records added.
// Errors propagate to main.  `records` holds the count once it is known.
bool accumulate_and_write(unsigned& records) {
    gGen = new Vastrel();
    gGen->use(genome_file);
    gGen->StoreGenome();

    SamAccumulator accumulator(*gGen, gNUM_THREADS);
    records = accumulator.ReadAllSam(sam_file);

    std::fprintf(stderr, "\nTotal Read: %u\n", records);
    std::fprintf(stderr, "\nFinished!  Printing final .sgr/.zrp file\n");
    const bool written = write_pileup_output(*gGen);
    if (const unsigned skipped = accumulator.records_out_of_memory()) {
        std::fprintf(stderr, "ERROR: Skipped %u record(s) that ran out of memory.\n", skipped);
        return false;
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    output_file = kBrevaneOutputDefault;
    brevane::install_sigint_handler();
    const double start = sam_cli::now_seconds();
    const sam_cli::ProgramCommandLine commandLine{kNeedInputs, brevane::usage, brevane::ParseCmdLine,
                                                  brevane::GetParseError};
    if (!sam_cli::start_program(argc, argv, commandLine)) return kStatusError;

    if (pos_matrix) {
        try {
            readPWM(pos_matrix, false);
        } catch (const std::string& message) {
            std::cerr << "ERROR: \n\t" << message << "\n";
            return kStatusError;
        } catch (const Exception& e) {
            std::cerr << "Error: \n\t" << e.message << "\n";
            return kStatusError;
        }
    }

    const std::string summary = brevane::build_summary();
    if (const char* refusal = brevane::startup_refusal()) brevane::usage(1, refusal);
    if (gVERBOSE) std::cerr << summary << "\n";
    if (!sam_cli::output_spares_inputs({pileup_output_path()})) return kStatusError;

    unsigned records = 0;
    const int status = sam_cli::run_reporting_errors([&records] { return accumulate_and_write(records); });

    sam_cli::write_final_lines(start, records);
    return status;
}
