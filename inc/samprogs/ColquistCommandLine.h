// colquist's command line: options and help text.
#pragma once

#include <ostream>
#include <string>

#include "samprogs/SamCommandLine.h"

namespace colquist {

extern sam_cli::CommandError this_cmd;

// The help text, 7 lines.
extern const char* const kHelpText;

[[noreturn]] void usage(int flag, const char* message);

// 0 on success, -1 after recording the first error in this_cmd.
int ParseCmdLine(int argc, const char** argv);
int set_arg_ext(const char* word, const char* next, int& index);
int set_arg(const char* word, const char* next, int& index);
void GetParseError(std::ostream& out, int argc, const char** argv);

// The parameter summary (written when verbose).
std::string build_summary();

}  // namespace colquist
