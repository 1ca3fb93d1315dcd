// brevane's command line: options, help text, parameter summary and the
// start-up checks that refuse a run.
#pragma once

#include <ostream>
#include <string>

#include "samprogs/SamCommandLine.h"

namespace brevane {

// The first command-line error: its code and the word its message shows.
extern sam_cli::CommandError this_cmd;

// The help text, 29 lines.
extern const char* const kHelpText;

// Writes the message (when flag is set) and the help text to standard
// output and ends the process with status 1.
[[noreturn]] void usage(int flag, const char* message);

// Applies the options in command-line order; 0 on success (pileup mode is
// then on), -1 after recording the first error in this_cmd.
int ParseCmdLine(int argc, const char** argv);
// One long option ("--name" or "--name=value"): 0, -10 or -2.
int set_arg_ext(const char* word, const char* next, int& index);
// One short option with next as its value: 0 or -10; a flag letter takes
// one from index, since it uses no value.
int set_arg(const char* word, const char* next, int& index);
// The message of this_cmd and a line feed.
void GetParseError(std::ostream& out, int argc, const char** argv);

// The parameter summary; applies the conversion mode to the score tables on
// the way, as it writes that mode's lines.
std::string build_summary();
// The message with which start-up refuses the settings (bin size outside 1
// to 8, fewer than one thread), or null.
const char* startup_refusal();

}  // namespace brevane
