/*
 * Gets a run ready before the genome is touched. prepare_run parses the options, checks them,
 * reads the optional score matrix and writes a parameter summary, while other functions here
 * install the crash handler, compare output names with the inputs and open the SAM file. Errors
 * leave in three ways: a 255 status after a message, a thrown StartupRefusal that prepare_run
 * doesn't catch, or an exit through usage. The summary step also fills in defaults and changes
 * settings, so it has to run exactly once, after parsing.
 */
#include "aligner/AlignerStartup.h"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "aligner/AlignerCommandLine.h"
#include "reference/Genome.h"
#include "search/ReadSlots.h"
#include "settings/OutputGuard.h"
#include "settings/RunSettings.h"
#include "settings/ScoreMatrixFile.h"
#include "settings/ScoreTables.h"

double gStartTime = 0;

// Seconds with a microsecond fraction: 5 s and 250000 µs give 5.25. It follows the system clock,
// so a clock change during the run alters measured differences.
double wall_seconds() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) * 1e-6;
}

// ---------------------------------------------------------------------------
// Crash handler.  Only async-signal-safe calls: write, backtrace (its loader
// work was done at installation), backtrace_symbols_fd, sigaction, raise.

namespace {

constexpr int kMaxCrashFrames = 10;

// write may take only part of the text or be interrupted by a signal, so it loops until all is
// out. Any other error, or a write of 0 bytes, ends it silently, as a crash handler has nowhere to
// report it.
void write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// Appends the decimal text of value at out; returns the new end.
char* append_decimal(char* out, long value) {
    if (value < 0) {
        *out++ = '-';
        value = -value;
    }
    char digits[24];
    int count = 0;
    // The test comes last so that 0 still yields one digit. Digits arrive lowest first: 307 is
    // stored as 7, 0, 3 and then copied out backwards. No terminating null is written.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

// Copies without the terminating null and without a bounds check; the caller must provide enough
// room.
char* append_text(char* out, const char* text) {
    while (*text) *out++ = *text++;
    return out;
}

}  // namespace

void sig_handler(int signal) {
    // Fixed size, because the handler must not allocate. The two texts take 28 characters, the
    // newline 1 and a 64-bit decimal at most 20 each, so the line stays below 96; longer texts
    // need a new count.
    char line[96];
    char* end = append_text(line, "Process-");
    end = append_decimal(end, iproc);
    end = append_text(end, " just caught signal ");
    end = append_decimal(end, signal);
    *end++ = '\n';
    write_all(STDERR_FILENO, line, static_cast<size_t>(end - line));

    void* frames[kMaxCrashFrames];
    const int depth = backtrace(frames, kMaxCrashFrames);
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);

    // A crash is no success: end by the signal's own default action.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t pending;
    sigemptyset(&pending);
    sigaddset(&pending, signal);
    // A signal is blocked while its own handler runs, so without this raise would only leave it
    // pending. Unblocked and back on its default action, it ends the process inside raise; _exit
    // is reached only if that action doesn't end it.
    pthread_sigmask(SIG_UNBLOCK, &pending, nullptr);
    raise(signal);
    _exit(128 + signal);
}

void install_crash_handler() {
    struct sigaction action {};
    action.sa_handler = sig_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGBUS, &action, nullptr);
    // The first backtrace loads the unwinder; do it now, outside any handler.
    void* frame[1];
    backtrace(frame, 1);
}

void echo_command_line(std::ostream& out, int argc, const char** argv) {
    out << "\nCommand Line Arguments:  ";
    for (int i = 0; i < argc; ++i) out << argv[i] << ' ';
    out << '\n';
}

// ---------------------------------------------------------------------------
// Checks and parameter summary.

namespace {

// Passes straight through prepare_run to its caller. Since the summary is checked while it is
// being written, a refusal can leave it partly filled.
[[noreturn]] void refuse(const char* message) { throw StartupRefusal{message, true}; }

const char* text_or_empty(const char* text) { return text ? text : ""; }

// Run after the defaults are filled in, so a mer size of 0 has already become 10 or 14. The buffer
// must be strictly larger: a mer size of 10 needs at least 11.
void check_mer_size() {
    if (gMER_SIZE < 1 || gMER_SIZE > 32) refuse("-m: Invalid mer size.  Must be between 1 and 32\n");
    if (gBUFFER_SIZE <= gMER_SIZE) refuse("-f: Invalid buffer size.  Must be larger than the mer size\n");
}

void summarise_inputs(std::ostream& summary) {
    summary << "Parameters: " << '\n';
    summary << "\tVerbose: " << gVERBOSE << '\n';
    if (gREAD)
        summary << "\tGenome file to read from: " << text_or_empty(gREAD_FN) << '\n';
    else
        summary << "\tGenome file(s): " << text_or_empty(genome_file) << '\n';
    if (gSAVE) summary << "\tGenome file to save to: " << text_or_empty(gSAVE_FN) << '\n';
    summary << "\tOutput file: " << text_or_empty(output_file) << '\n';
    if (gPRINT_ALL_SAM) summary << "\t\tPrinting all SAM records\n";
    summary << "\tSequence file(s): " << text_or_empty(seq_file) << '\n';
}

void summarise_acceptance(std::ostream& summary) {
    if (perc) {
        const float percent = 100.0f * gALIGN_SCORE;
        summary << "\tAlign percentage: " << percent << "%" << '\n';
    } else {
        summary << "\tAlign score: " << gALIGN_SCORE << '\n';
    }
    if (gCUTOFF_SCORE != 0) {
        if (gCUTOFF_SCORE < 0) refuse("-q: Invalid cutoff score.  Must be >= 0");
        summary << "\tUsing cutoff score of " << gCUTOFF_SCORE << '\n';
    }
}

// The order of the steps matters. Fast mode picks its mer size of 14 before the general default of
// 10 can apply, and replaces any -j value with the mer size. Otherwise an unset jump becomes half
// the mer size: 10 gives 5, while 1 gives 0 and is raised to 1. The skip turns into a stride by
// adding 1, so "-s 3" indexes every 4th position, and a second call would add 1 again.
void summarise_index(std::ostream& summary) {
    summary << "\tNumber of threads: " << gNUM_THREADS << '\n';
    if (gFAST) {
        if (gMER_SIZE == 0) gMER_SIZE = 14;
        gJUMP_SIZE = static_cast<uint32_t>(gMER_SIZE);
        summary << "\tUsing FAST alignment mode" << '\n';
    }
    if (gGEN_SKIP != 0) {
        if (gGEN_SKIP < 0) refuse("-s: Invalid Genome Skip size\n");
        summary << "\tSkipping " << gGEN_SKIP << " bases during hash step" << '\n';
    }
    ++gGEN_SKIP;   // from here on the stride between indexed positions
    if (gMAX_HASH_SIZE != 0) summary << "\tLargest Hash Size: " << gMAX_HASH_SIZE << '\n';
    if (gMER_SIZE == 0) gMER_SIZE = 10;
    check_mer_size();
    summary << "\tMer size: " << gMER_SIZE << '\n';
    if (gJUMP_SIZE == 0) gJUMP_SIZE = static_cast<uint32_t>(gMER_SIZE / 2);
    if (gJUMP_SIZE == 0) gJUMP_SIZE = 1;   // a step of 0 would never advance
    summary << "\tUsing jump size of " << gJUMP_SIZE << '\n';
}

void summarise_scoring(std::ostream& summary) {
    if (pos_matrix)
        summary << "\tUsing User-Defined Alignment Scores: " << '\n' << PWMtoString();
    else
        summary << "\tUsing Default Alignment Scores" << '\n';
    summary << "\tGap score: " << gGAP << '\n';
    summary << "\tMaximum Gaps: " << gMAX_GAP << '\n';
    if (g_adaptor) summary << "\tUsing Adaptor Sequence: " << g_adaptor << '\n';
}

void summarise_modes(std::ostream& summary) {
    // Refuses both --snp and --snp_monop, as each sets gSNP.
    if (gSNP)
        throw StartupRefusal{"Sorry, can you run this snp analysis at brevane after running talvor first?", false};
    apply_conversion_mode(summary);
    if (gGEN_SIZE == 0) refuse("Invalid bin size (must be more than 0)\n");
    if (gGEN_SIZE > 8) refuse("Invalid bin size (must be 8 or less)\n");
    if (gGEN_SIZE != 8) summary << "\tUsing irregular bin size of " << gGEN_SIZE << '\n';
    if (!gMATCH_NEG_STRAND) summary << "\tOnly matching to positive strand of genome\n";
    if (!gMATCH_POS_STRAND) summary << "\tOnly matching to negative strand of genome\n";
}

}  // namespace

// Must run before the settings are used, since the parser accepts any number. A thread count of 0
// passes. gGAP_SW is tested beside gGAP because --gap_penalty= sets both while -G sets only gGAP.
void check_option_values() {
    if (gSEQ_LENGTH < 1) refuse("-l: Invalid read length.  Must be >= 1\n");
    if (gMAX_GAP < 0) refuse("-M: Invalid maximum number of gaps.  Must be >= 0\n");
    if (gNUM_THREADS < 0 || gNUM_THREADS > kMaxWorkers)
        refuse("-c: Invalid number of processors.  Must be between 0 and 1024\n");
    if (gMAX_MATCHES < 1) refuse("-T/-t: Invalid number of matches.  Must be >= 1\n");
    if (gGAP > 0 || gGAP_SW > 0) refuse("-G: Invalid gap penalty.  Must be <= 0\n");
}

void summarise_settings(std::ostream& summary) {
    summarise_inputs(summary);
    summarise_acceptance(summary);
    summarise_index(summary);
    summarise_scoring(summary);
    summarise_modes(summary);
}

namespace {

void check_required_inputs() {
    if (!seq_file) refuse("Specify a single file e.g., sequences.fa\n");
    if (!genome_file) refuse("Specify a genome to map to with the -g flag\n");
}

// The optional score-matrix file; 0, or 255 after its error was written.
int read_score_matrix() {
    // Only these two exception types become a status; any other goes on to the caller.
    if (!pos_matrix) return 0;
    try {
        readPWM(pos_matrix);
    } catch (const std::string& message) {
        std::cerr << "ERROR: \n\t" << message << '\n';
        return 255;
    } catch (const Exception& error) {
        std::cerr << "Error: \n\t" << error.message << '\n';
        return 255;
    }
    return 0;
}

}  // namespace

int prepare_run(int argc, const char** argv, std::ostream& summary) {
    setup_matrices();
    echo_command_line(std::cout, argc, argv);
    // Reset before parsing, so that a -v option still takes effect.
    gVERBOSE = 0;
    if (argc == 1) usage(0);
    if (argc < 1) usage(1, "Need at least a genome and a file to map.");
    if (ParseCmdLine(argc, argv) != 0) {
        GetParseError(std::cerr, argv);
        return 255;
    }
    // From here on the options are known. The matrix file is read before summarise_settings, which
    // prints the scores, and alloc_nReads waits until the thread count and the other values have
    // passed their checks.
    setup_alignment_matrices();
    check_required_inputs();
    check_option_values();
    if (const int status = read_score_matrix()) return status;
    alloc_nReads();
    summarise_settings(summary);
    return 0;
}

std::string sam_output_path() { return std::string(text_or_empty(output_file)) + ".sam"; }

// Returns an empty string when no output would overwrite an input. Has to run after parsing and
// before open_sam_output, which empties an existing file. The --save name is compared before the
// --read name joins the inputs, so saving onto the file just read is allowed, while the SAM and
// pileup names are checked against both.
std::string aligner_output_over_input() {
    std::vector<std::string> inputs = split_file_list(seq_file, kFileListSeparators);
    const std::vector<std::string> references = split_file_list(genome_file, kFileListSeparators);
    inputs.insert(inputs.end(), references.begin(), references.end());
    if (gSAVE) {
        // Not against the packed genome file read: that is read whole before it is saved.
        const std::string clash = output_overwriting_input({text_or_empty(gSAVE_FN)}, inputs);
        if (!clash.empty()) return clash;
    }
    if (gREAD) inputs.emplace_back(text_or_empty(gREAD_FN));
    std::vector<std::string> outputs = {sam_output_path()};
    if (gSAM2ZRP) outputs.push_back(Genome::FinalFileName(output_file));
    return output_overwriting_input(outputs, inputs);
}

// Returns false when the file could not be opened. The number format stays on the stream for later
// floating-point output: 0.00123 is written as 1.23000e-03.
bool open_sam_output(std::ofstream& out, const std::string& path) {
    out.open(path, std::ios::out | std::ios::trunc);
    out.setf(std::ios::scientific, std::ios::floatfield);
    out.precision(5);
    return !out.fail();
}
