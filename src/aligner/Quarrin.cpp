// talvor, the aligner: maps the reads of FASTA, FASTQ, PRB and INT files to
// a reference genome and writes one SAM file.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "aligner/AlignerCommandLine.h"
#include "aligner/AlignerRun.h"
#include "aligner/AlignerStartup.h"
#include "reference/Vastrel.h"
#include "settings/RunSettings.h"

// The run's genome, built before main (its constructor names the genome type).
Vastrel gGen;

int main(int argc, char** argv) {
    gStartTime = wall_seconds();
    install_crash_handler();
    std::cerr << kTalvorBanner << '\n';

    const char** args = const_cast<const char**>(argv);
    std::ostringstream summary;
    try {
        if (const int status = prepare_run(argc, args, summary)) return status;
    } catch (const StartupRefusal& refusal) {
        if (refusal.withHelp) usage(1, refusal.message.c_str());
        std::cerr << refusal.message << '\n';
        return 1;
    }
    if (gVERBOSE > 0) std::cerr << summary.str() << '\n';

    // Before anything is truncated: no output may be written over an input.
    if (const std::string clash = aligner_output_over_input(); !clash.empty()) {
        std::cerr << "ERROR: \n\t" << clash << '\n';
        return 255;
    }
    // Created before the genome is loaded, so an unusable location fails fast.
    const std::string samPath = sam_output_path();
    if (!open_sam_output(of, samPath)) {
        std::cerr << "ERROR:\n\t";
        std::perror("Error in reading output file");
        return 255;
    }
    return run_aligner(gGen, samPath);
}
