/*
 * Fills the global run settings of brevane from its command line, then describes and checks them.
 * ParseCmdLine() hands each word to set_arg() for single letters or set_arg_ext() for long
 * options; both return 0 or an error code, and the details of a failure wait in this_cmd for
 * GetParseError(). The settings are written as the words are met, so where two options touch the
 * same one the later wins. build_summary() and startup_refusal() read the result and belong after
 * parsing.
 */
#include "samprogs/BrevaneCommandLine.h"

#include <sstream>

#include "settings/RunSettings.h"
#include "settings/ScoreMatrixFile.h"
#include "settings/ScoreTables.h"

namespace brevane {

using command_line::kIrregularParameter;
using command_line::kNoMatchingArg;
using command_line::read_double_as_float;
using command_line::read_float;
using command_line::read_int;
using sam_cli::after_prefix;
using sam_cli::kNumbers;

// Filled by parse_words() in ParseCmdLine() and read by GetParseError(), so the second has
// something to tell only after the first has failed.
sam_cli::CommandError this_cmd;

// Printed as it stands and not linked to the parser: a new option needs a line here as well as a
// case in set_arg() or set_arg_ext().
const char* const kHelpText =
    "Usage: brevane [options] <file_to_parse>\n"
    "  -g, --genome=STRING          Genome .fa file(s)\n"
    "  -o, --output=STRING          Output file\n"
    "  -v, --verbose=INT            Verbose (default=0)\n"
    "  -c, --num_proc=INT           Number of processors to use\n"
    "  -s, --start_pos=INT          The start position for the mapping \n"
    "                               program (TALVOR's default is currently\n"
    "                               set to 1, which is default)\n"
    "  -S, --subst_file=STRING      Position-Weight Matrix file for DNA\n"
    "                               Substitutions\n"
    "  --illumina                   Offset PHRED score with 64\n"
    "  --noqual                     rely on only consensus sequence\n"
    "  -G, --gap_penalty=DOUBLE     Gap Penalty for Substitution Matrix\n"
    "  -M, --max_gap=INT            Maximum Number of Gaps to use in Alignment\n"
    "  -0, --print_full             Print locations for the entire sequence, not\n"
    "                               just for the beginning.\n"
    "  -b --c2t                     For bisulfited reads, C to T mapping in WATSON strand\n"
    "  -B --g2a                     For bisulfited reads, C to T mapping in CRICK strand\n"
    "  -d --a2g                     For RNA (A-to-I) edit detection, A to G mapping in WATSON strand\n"
    "  -D --t2c                     For RNA (A-to-I) edit detection , T to C mapping in CRICK strand\n"
    "  --bin_size=INT               The resolution for TALVOR (default: 8)\n"
    "  --snp                        Turn on SNP mapping (will output a .sgrex file)\n"
    "  --snp_pval=DOUBLE            P-Value cutoff for calling SNPs\n"
    "                               (default: 1e-4)\n"
    "  --snp_monop                  Flag that turns on monoploid SNP calling\n"
    "                               (default: diploid SNP calling)\n"
    "\n"
    "Help options:\n"
    "  -?, --help                   Show this help message\n";

void usage(int flag, const char* message) { sam_cli::print_help_and_exit(kHelpText, flag, message); }

namespace {

int text_value(const char* next, const char*& setting) {
    // A letter at the end of the command line has no value word. Otherwise the pointer itself is
    // stored, not a copy, so the argument words must stay alive as long as the settings are used.
    if (!next) return kIrregularParameter;
    setting = next;
    return 0;
}

// The short conversion switches also turn SNP calling on and clear the
// partner flag of their pair.
void short_conversion(int32_t& flag, int32_t& partner) {
    // Because the bin size is overwritten, order matters: "--bin_size=4 -b" ends with 1, "-b
    // --bin_size=4" with 4. Likewise "-b -B" leaves only gBISULFITE2 set.
    gSNP = 1;
    flag = 1;
    partner = 0;
    gGEN_SIZE = 1;
    gPRINT_FULL = 1;
}

// The long ones set only their own flag.
void long_conversion(int32_t& flag) {
    // Leaves the partner flag and gSNP alone, so "--c2t --g2a" sets both flags of the pair, unlike
    // "-b -B". For "--snp" the flag passed in is gSNP itself.
    flag = 1;
    gGEN_SIZE = 1;
    gPRINT_FULL = 1;
}

}  // namespace

// Handles a word of one dash and a letter, with next as its possible value. Cases that take a
// value return directly; flag letters break out to the index correction below.
int set_arg(const char* word, const char* next, int& index) {
    switch (word[1]) {
        case 'g': return text_value(next, genome_file);
        case 'o': return text_value(next, output_file);
        case 'S': return text_value(next, pos_matrix);
        case 'v': return read_int(next, gVERBOSE, kNumbers);
        case 'c': return read_int(next, gNUM_THREADS, kNumbers);
        case 's': return read_int(next, gSTART_POS, kNumbers);
        case 'M': return read_int(next, gMAX_GAP, kNumbers);
        // Here -h takes a number; help is reached through -? or --help.
        case 'h': return read_int(next, gMAX_HASH_SIZE, kNumbers);
        case 'G': return read_double_as_float(next, gGAP, kNumbers);
        case '0': gPRINT_FULL = 1; break;
        case 'b': short_conversion(gBISULFITE, gBISULFITE2); break;
        case 'B': short_conversion(gBISULFITE2, gBISULFITE); break;
        case 'd': short_conversion(gATOG, gATOG2); break;
        case 'D': short_conversion(gATOG2, gATOG); break;
        // usage() is expected to end the program; there is no break, so a return from it would run
        // on into the error case.
        case '?': usage(0, nullptr);
        default: return kIrregularParameter;
    }
    --index;   // a flag letter uses no value word
    return 0;
}

// The value sits in the same word after the equals sign, so neither next nor index is needed:
// "--bin_size=4" gives text "bin_size=4" and value "4".
int set_arg_ext(const char* word, const char* /*next*/, int& /*index*/) {
    const char* text = word + 2;
    const char* value = nullptr;
    if ((value = after_prefix(text, "genome="))) { genome_file = value; return 0; }
    if ((value = after_prefix(text, "output="))) { output_file = value; return 0; }
    if ((value = after_prefix(text, "num_proc="))) return read_int(value, gNUM_THREADS, kNumbers);
    if ((value = after_prefix(text, "verbose="))) return read_int(value, gVERBOSE, kNumbers);
    if ((value = after_prefix(text, "start_pos="))) return read_int(value, gSTART_POS, kNumbers);
    if ((value = after_prefix(text, "subst_file="))) { pos_matrix = value; return 0; }
    if ((value = after_prefix(text, "gap_penalty="))) return read_double_as_float(value, gGAP, kNumbers);
    if (after_prefix(text, "print_full")) { gPRINT_FULL = 1; return 0; }
    // These names are compared whole. As a prefix, "snp" would also match "snp_pval=" and
    // "snp_monop", which are tested further down.
    const std::string_view exact(text);
    if (exact == "c2t") { long_conversion(gBISULFITE); return 0; }
    if (exact == "g2a") { long_conversion(gBISULFITE2); return 0; }
    if (exact == "a2g") { long_conversion(gATOG); return 0; }
    if (exact == "t2c") { long_conversion(gATOG2); return 0; }
    if ((value = after_prefix(text, "bin_size="))) return read_int(value, gGEN_SIZE, kNumbers);
    if (exact == "snp") { long_conversion(gSNP); return 0; }
    if ((value = after_prefix(text, "snp_pval="))) return read_float(value, gSNP_PVAL, kNumbers);
    if (after_prefix(text, "snp_monop")) { gSNP_MONOP = true; return 0; }
    // This and "--noqual" write the same setting, so the last one given decides.
    if (after_prefix(text, "illumina")) { gPHRED_OFFSET = 64; return 0; }
    if (after_prefix(text, "noqual")) { gPHRED_OFFSET = 0; return 0; }
    if (after_prefix(text, "help")) usage(0, nullptr);
    return kNoMatchingArg;
}

// Reduces every parse failure to -1; the cause stays in this_cmd. gSAM2ZRP is set only when all
// words were accepted.
int ParseCmdLine(int argc, const char** argv) {
    if (sam_cli::parse_words(argc, argv, sam_file, set_arg, set_arg_ext, this_cmd) != 0) return -1;
    gSAM2ZRP = true;   // brevane always accumulates a pileup
    return 0;
}

void GetParseError(std::ostream& out, int argc, const char** argv) {
    sam_cli::write_parse_error(out, this_cmd, argc, argv);
}

// Runs whether or not gVERBOSE is set, as main prints the text conditionally but always builds it.
std::string build_summary() {
    std::ostringstream s;
    sam_cli::write_summary_head(s);
    s << "\tNumber of threads: " << gNUM_THREADS << "\n";
    // getPWM() describes the matrix in use, so main must have called readPWM() on the file before
    // this.
    if (pos_matrix)
        s << "\tUsing User-Defined Alignment Scores: \n" << getPWM();
    else
        s << "\tUsing Default Alignment Scores\n";
    s << "\tGap score: " << gGAP << "\n";
    s << "\tMaximum Gaps: " << gMAX_GAP << "\n";
    if (gSNP) {
        s << "\tEmploying SNP calling\n";
        s << "\t  SNP p-value is " << gSNP_PVAL << "\n";
        if (gSNP_MONOP) s << "\t  Only allowing for monoploid SNPs\n";
    }
    apply_conversion_mode(s);
    // Sizes 1 to 7 are mentioned and the default of 8 is not; 0 and sizes above 8 are left for
    // startup_refusal().
    if (gGEN_SIZE >= 1 && gGEN_SIZE < 8) s << "\tUsing irregular bin size of " << gGEN_SIZE << "\n";
    return s.str();
}

// Returns the message of the first setting that rules out a run, or null when the run may go on;
// main passes the message to usage(). A bin size of 1 or 8 passes, while 0 and 9 are refused.
const char* startup_refusal() {
    if (gGEN_SIZE == 0) return "Invalid bin size (must be more than 0)\n";
    if (gGEN_SIZE > 8) return "Invalid bin size (must be 8 or less)\n";
    // A team needs at least one thread; anything less would leave the
    // records unread.
    if (gNUM_THREADS < 1) return "Invalid number of threads (must be more than 0)\n";
    // A negative gap limit leaves no band to trace any alignment back through.
    if (gMAX_GAP < 0) return "-M: Invalid maximum number of gaps.  Must be >= 0\n";
    return nullptr;
}

}  // namespace brevane
