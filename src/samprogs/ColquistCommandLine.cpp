/*
 * Reads colquist's command line into the global settings for genome, output, input and verbosity.
 * ParseCmdLine() drives set_arg() and set_arg_ext() through the shared word parser and leaves any
 * failure in this_cmd, which GetParseError() then prints.
 */
#include "samprogs/ColquistCommandLine.h"

#include <sstream>

#include "settings/RunSettings.h"

namespace colquist {

using command_line::kIrregularParameter;
using command_line::kNoMatchingArg;
using command_line::read_int;
using sam_cli::after_prefix;
using sam_cli::kNumbers;

sam_cli::CommandError this_cmd;

const char* const kHelpText =
    "Usage: colquist [options] <file_to_parse>\n"
    "  -g, --genome=STRING          Genome .fa file(s)\n"
    "  -o, --output=STRING          Output file\n"
    "  -v, --verbose=INT            Verbose (default=0)\n"
    "\n"
    "Help options:\n"
    "  -?, --help                   Show this help message\n";

void usage(int flag, const char* message) { sam_cli::print_help_and_exit(kHelpText, flag, message); }

// All letters that succeed here take a value word, so index is left alone; a letter without one
// would have to step it back, as brevane's flag letters do.
int set_arg(const char* word, const char* next, int& /*index*/) {
    switch (word[1]) {
        case 'g':
            // The letter was the last word, so there is no file name to store.
            if (!next) return kIrregularParameter;
            genome_file = next;
            return 0;
        case 'o':
            if (!next) return kIrregularParameter;
            output_file = next;
            return 0;
        case 'v': return read_int(next, gVERBOSE, kNumbers);
        case '?': usage(0, nullptr);
        default: return kIrregularParameter;
    }
}

// Only the "name=value" form is known, so the value is found inside word and next stays unused.
int set_arg_ext(const char* word, const char* /*next*/, int& /*index*/) {
    const char* text = word + 2;
    const char* value = nullptr;
    if ((value = after_prefix(text, "genome="))) { genome_file = value; return 0; }
    if ((value = after_prefix(text, "output="))) { output_file = value; return 0; }
    if ((value = after_prefix(text, "verbose="))) return read_int(value, gVERBOSE, kNumbers);
    return kNoMatchingArg;   // "--help" too: the help text lists it, the parser does not
}

// Turns any nonzero parser result into -1.
int ParseCmdLine(int argc, const char** argv) {
    return sam_cli::parse_words(argc, argv, sam_file, set_arg, set_arg_ext, this_cmd) != 0 ? -1 : 0;
}

void GetParseError(std::ostream& out, int argc, const char** argv) {
    sam_cli::write_parse_error(out, this_cmd, argc, argv);
}

std::string build_summary() {
    std::ostringstream s;
    sam_cli::write_summary_head(s);
    return s.str();
}

}  // namespace colquist
