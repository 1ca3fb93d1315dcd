// talvor's command line: the option parser, its error report and the help
// text.  Short options are a dash and one letter with the value in the next
// word; long options are two dashes and a name, "=" and the value in the
// same word.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

// The parse codes: kIrregularParameter for a bad value, an unknown letter or
// an over-long short word, kNoMatchingArg for an unknown long option.
#include "settings/CommandLineNumbers.h"

// The first error of the last parse: {code, index of the word to show}.
extern std::pair<int32_t, int32_t> this_cmd;

// Walks argv from index 1 and applies every option to the run settings.
// Returns 0, or -1 after recording the first error in this_cmd.  On success
// gMAX_PRE_MATCHES_HALF is recomputed from the final gMAX_MATCHES.
int ParseCmdLine(int argc, const char** argv);

// One short option; next is the following word (null when there is none).
// Returns 0 or -10; a flag letter decreases index so next is not consumed.
int set_arg(const char* word, const char* next, int& index);

// One long option (word still carries its two dashes).  Returns 0, -10 or -2.
int set_arg_ext(const char* word, const char* next, int& index);

// Writes the message for this_cmd, showing the word of argv it points at.
// argv must end with a null entry (as main's does).
void GetParseError(std::ostream& out, const char** argv);

// The 81 lines of the help text, with the current gMAX_MATCHES and gSNP_PVAL.
std::string help_text();

// Writes "\n<message>\n" when flag is set, then the help text, to standard
// output, and ends the process with status 1.
[[noreturn]] void usage(int flag, const char* message = nullptr);
