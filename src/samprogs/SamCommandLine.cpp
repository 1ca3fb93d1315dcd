/*
 * Carries a SAM program from its raw arguments to its exit status, with the program-specific parts
 * passed in as callbacks. start_program sets up the global state, echoes the arguments and runs
 * the program's own parser; parse_words is a word loop that takes that program's option functions.
 * The summary and the output check read globals such as sam_file and genome_file, so they belong
 * after parsing. run_reporting_errors wraps the work and turns exceptions into a message and a
 * status.
 */
#include "samprogs/SamCommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <sys/time.h>

#include "settings/OutputGuard.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

namespace sam_cli {

using command_line::kIrregularParameter;
using command_line::kNoMatchingArg;

// Returns a pointer into word itself, so the result lives only as long as word. With name "--x=",
// the word "--x=5" gives "5" and "--x=" gives an empty string, while null means no match.
const char* after_prefix(const char* word, const char* name) {
    size_t n = std::strlen(name);
    return std::strncmp(word, name, n) == 0 ? word + n : nullptr;
}

// Returns 0, or -1 with error filled at the first bad word; options handled before it keep their
// effect. samList must come in null, since a non-null value counts as a file already given.
int parse_words(int argc, const char** argv, const char*& samList, ShortOption shortOption,
                LongOption longOption, CommandError& error) {
    for (int i = 1; i < argc;) {
        const char* word = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (word[0] != '-') {
            if (samList) {
                error = {kSecondSamFile, i};
                return -1;
            }
            samList = word;
            i += 1;
        } else if (word[1] == '-') {
            int code = longOption(word, next, i);
            if (code != 0) {
                error = {code, i};
                return -1;
            }
            i += 1;
        } else {
            // A valued letter takes the next word; a flag letter gives one back.
            const int at = i;
            int code = shortOption(word, next, i);
            if (code != 0) {
                // Uses the saved index because shortOption may have moved i. at + 1 equals argc
                // when the letter is the last word, which write_parse_error's range check turns
                // into an empty name.
                error = {code, at + 1};
                return -1;
            }
            i += 2;
        }
    }
    return 0;
}

void write_parse_error(std::ostream& out, const CommandError& error, int argc, const char** argv) {
    const char* word = error.index >= 0 && error.index < argc ? argv[error.index] : nullptr;
    switch (error.code) {
        case kIrregularParameter:
            out << "Irregular Parameter in: " << (word ? word : "");
            break;
        case kNoMatchingArg:
            out << "No matching arg in: " << (word ? word : "");
            break;
        case kSecondSamFile:
            out << "Please specify only a single SAM file (found additional at >";
            if (word) out << word << "<)";
            break;
        default:
            break;
    }
    out << '\n';
}

void write_summary_head(std::ostream& out) {
    out << "Parameters: \n";
    out << "\tVerbose: " << gVERBOSE << "\n";
    out << "\tGenome file(s): " << (genome_file ? genome_file : "") << "\n";
    out << "\tOutput file: " << (output_file ? output_file : "") << "\n";
    out << "\tSAM file: " << (sam_file ? sam_file : "") << "\n";
}

void print_help_and_exit(const char* helpText, int flag, const char* message) {
    if (flag) std::printf("\n%s\n", message ? message : "");
    std::fputs(helpText, stdout);
    std::fflush(stdout);
    std::exit(1);
}

void echo_command_line(int argc, char** argv) {
    std::fputs("\nCommand Line Arguments:  ", stdout);
    for (int i = 0; i < argc; ++i) {
        std::fputs(argv[i], stdout);
        std::fputc(' ', stdout);
    }
    std::fputc('\n', stdout);
}

bool start_program(int argc, char** argv, const ProgramCommandLine& commandLine) {
    InitProg();
    setup_alignment_matrices();
    echo_command_line(argc, argv);
    gVERBOSE = 0;
    if (argc == 1) commandLine.usage(0, nullptr);
    if (argc < 3) commandLine.usage(1, commandLine.needInputs);
    const char** words = const_cast<const char**>(argv);
    if (commandLine.parse(argc, words) != 0) {
        commandLine.parseError(std::cerr, argc, words);
        return false;
    }
    // Parsing can succeed without either input, for example when every word is an option.
    // Returning true promises both are set only if usage does not return, as with
    // print_help_and_exit.
    if (!sam_file || !genome_file) commandLine.usage(1, commandLine.needInputs);
    return true;
}

// The two lists are split with their own separators before being joined, so each input file is
// compared by itself.
bool output_spares_inputs(const std::vector<std::string>& outputs) {
    std::vector<std::string> inputs = split_file_list(sam_file, kSamListSeparators);
    const std::vector<std::string> references = split_file_list(genome_file, kFileListSeparators);
    inputs.insert(inputs.end(), references.begin(), references.end());
    const std::string clash = output_overwriting_input(outputs, inputs);
    if (clash.empty()) return true;
    std::fprintf(stderr, "ERROR: %s\n", clash.c_str());
    return false;
}

void write_final_lines(double start, unsigned records) {
    std::cerr << "\nFinished.\n";
    std::cerr << "\tTotal time: " << (now_seconds() - start) << " seconds\n";
    std::cerr << "\tFound " << records << " records\n";
}

// A false result from work gives 255 with no message, so work has to report its own reason.
// Exceptions of other types pass through.
int run_reporting_errors(const std::function<bool()>& work) {
    constexpr int kFailed = 255;
    const char* message = nullptr;
    std::string text;
    try {
        return work() ? 0 : kFailed;
    } catch (const Exception& e) {
        text = e.message;
    } catch (const std::string& m) {
        text = m;
    } catch (const std::bad_alloc&) {
        // A literal needs no allocation while memory is short. This handler must stay ahead of
        // std::exception, the base class that would otherwise catch it.
        message = "Out of memory";
    } catch (const std::exception& e) {
        text = e.what();
    }
    std::fprintf(stderr, "ERROR: %s\n", message ? message : text.c_str());
    return kFailed;
}

// Wall-clock time, meant for differences: 5 s and 250000 microseconds give 5.25.
double now_seconds() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

}  // namespace sam_cli
