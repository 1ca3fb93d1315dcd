// What the command lines of brevane and colquist share: the word loop, the
// syntax of their numbers, the first-error record and its message, and the
// help text exit.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "settings/CommandLineNumbers.h"

namespace sam_cli {

// The code of the first command-line error, recorded with the index of the
// word its message shows: one of command_line's, or a second SAM file list.
inline constexpr int kSecondSamFile = -1;

struct CommandError {
    int code = 0;
    int index = 0;
};

// brevane and colquist read their numbers as strtol and strtod do: an
// integer beyond 32 bits is refused, a bare "0x" reads as zero.  talvor
// keeps the low 32 bits of the one and refuses the other.
inline constexpr command_line::NumberSyntax kNumbers{command_line::IntOverflow::Refuse,
                                                     command_line::BareHexPrefix::ReadAsZero};

// The text after `name` when `word` begins with it, else null.
const char* after_prefix(const char* word, const char* name);

// Result of one option: 0 applied, or an error code.
using ShortOption = int (*)(const char* word, const char* next, int& index);
using LongOption = int (*)(const char* word, const char* next, int& index);

// The word loop of both programs: the first word not starting with '-' is
// the SAM file list (a second is error -1), "--" words go to longOption,
// other '-' words to shortOption, which takes its value from the next word.
// Returns 0, or -1 after recording the first error.
int parse_words(int argc, const char** argv, const char*& samList, ShortOption shortOption,
                LongOption longOption, CommandError& error);

// The message of a recorded error, followed by a line feed.
void write_parse_error(std::ostream& out, const CommandError& error, int argc, const char** argv);

// The first lines of both parameter summaries: verbosity, genome files,
// output file and SAM file list.
void write_summary_head(std::ostream& out);

// Writes a line feed, the message and a line feed when flag is set, then
// the help text, to standard output, and ends the process with status 1.
[[noreturn]] void print_help_and_exit(const char* helpText, int flag, const char* message);

// "\nCommand Line Arguments:  " and every word followed by a blank, then a
// line feed, to standard output.
void echo_command_line(int argc, char** argv);

// What start-up needs of one program's command line.
struct ProgramCommandLine {
    const char* needInputs;   // the message for too few words or missing lists
    void (*usage)(int flag, const char* message);   // does not return
    int (*parse)(int argc, const char** argv);
    void (*parseError)(std::ostream& out, int argc, const char** argv);
};

// The start-up both programs share, after their start time: code and score
// tables, the echo of the command line, the help text for too few words,
// the options, and the help text when the SAM or genome list is missing.
// False after an option error (reported; the program ends with 255).
bool start_program(int argc, char** argv, const ProgramCommandLine& commandLine);

// Whether none of the outputs is the same file as a SAM file of sam_file or
// a reference file of genome_file; otherwise writes "ERROR: " and the clash
// to standard error (the program ends with 255 before writing anything).
bool output_spares_inputs(const std::vector<std::string>& outputs);

// The closing lines of both programs on standard error.
void write_final_lines(double start, unsigned records);

// Runs the work of a SAM program after its start-up.  An error it raises
// (Exception, message text, allocation failure or any standard exception)
// is written as "ERROR: %s\n" to standard error.  Returns the exit status:
// 0 when the work reported success, 255 when it failed or raised.
int run_reporting_errors(const std::function<bool()>& work);

// Seconds since the epoch, with microseconds.
double now_seconds();

}  // namespace sam_cli
