// talvor's start-up: the clock, the crash handler, the checks of the run
// settings with the parameter summary, and the SAM output file.
#pragma once

#include <fstream>
#include <ostream>
#include <string>

inline constexpr const char* kTalvorBanner = "This is TALVOR, Version 3.1.0 BETA, for public and private use.";

// Seconds since the epoch, from gettimeofday.
double wall_seconds();
// The moment main started; every elapsed time is measured from it.
extern double gStartTime;
inline double seconds_since_start() { return wall_seconds() - gStartTime; }

// SIGBUS: reports "Process-0 just caught signal 7" and a backtrace on
// standard error, then ends the process by the signal's default action.
// Async-signal-safe.
void sig_handler(int signal);
// Installs sig_handler for SIGBUS and prepares the backtrace facility so the
// handler never has to load anything.
void install_crash_handler();

// Writes the command-line echo to out.
void echo_command_line(std::ostream& out, int argc, const char** argv);

// A check that stops the run with status 1: the message and the help text on
// standard output (withHelp), or the message alone on standard error.
struct StartupRefusal {
    std::string message;
    bool withHelp = true;
};

inline constexpr int kMaxWorkers = 1024;

// Checks the values of the options that the rest of the run cannot work
// with (read length, gaps, threads, match limit, gap penalty); throws
// StartupRefusal.  Runs before anything is allocated from them.
void check_option_values();

// Checks the parsed settings, fills in the derived ones (mer size, jump
// size, genome stride, conversion mode, ...) and writes the parameter
// summary.  Throws StartupRefusal for the first failing check.
void summarise_settings(std::ostream& summary);

// The start-up from the code tables to the parameter summary: echo, option
// parsing, score tables, score-matrix file, read slots, checks.  Returns 0,
// or the status main ends with after the error was written (255).  Ends the
// process itself for the help text; throws StartupRefusal for a check.
int prepare_run(int argc, const char** argv, std::ostream& summary);

// "<output_file>.sam".
std::string sam_output_path();
// The first output of the run (the SAM file, the pileup file, the --save=
// file) that is the same file as one of its inputs (read files, reference
// files, the --read= file), as the cause to report; empty when none is.
std::string aligner_output_over_input();
// Opens the SAM stream with truncation, in scientific notation with
// precision 5.  False when the file cannot be created.
bool open_sam_output(std::ofstream& out, const std::string& path);
