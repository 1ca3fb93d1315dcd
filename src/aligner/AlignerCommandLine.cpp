/*
 * Turns talvor's argument list into global run settings. ParseCmdLine walks the words once from
 * left to right and hands each option to set_arg or set_arg_ext, which find it in a table and call
 * its effect function with the value text. Effects write straight into the globals, so a later
 * option overrides an earlier one, and a failed parse leaves the earlier ones applied. A failure
 * is kept in this_cmd, from which GetParseError builds the message. Effects check little more than
 * syntax; ranges are checked afterwards by check_option_values in AlignerStartup.cpp.
 */
#include "aligner/AlignerCommandLine.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "settings/RunSettings.h"

using command_line::kIrregularParameter;
using command_line::kNoMatchingArg;
using command_line::kParseOk;

// Result code and argv position of the word that stopped the parse. ParseCmdLine writes it only on
// failure, so it means something only after ParseCmdLine has returned -1.
std::pair<int32_t, int32_t> this_cmd{0, 0};

namespace {

using command_line::BareHexPrefix;
using command_line::IntOverflow;
using command_line::NumberSyntax;
using command_line::read_double;
using command_line::read_double_as_float;
using command_line::read_float;
using command_line::read_int;

// ---------------------------------------------------------------------------
// Value conversion.  A conversion that reads nothing leaves the setting
// unchanged.

// talvor reads its numbers as they always were read (sscanf's "%d", "%lf",
// "%f" and "%lg"): an integer beyond 32 bits keeps its low 32 bits, and a
// bare "0x" is no number.  brevane and colquist refuse the one and read the
// other as zero.
constexpr NumberSyntax kNumbers{IntOverflow::KeepLow32Bits, BareHexPrefix::Refuse};

// Stores the pointer itself, so the text must outlive the setting; for -g it is a whole argv word,
// for --genome= the part of the word after the '='. An empty value such as "--genome=" is
// accepted, since only null is refused.
int read_text(const char* text, const char*& target) {
    if (!text) return kIrregularParameter;
    target = text;
    return kParseOk;
}

// ---------------------------------------------------------------------------
// Option effects, shared by the short and the long forms.  Each takes the
// option's value text (null for a flag, or when the value word is missing).

int set_genome(const char* v) { return read_text(v, genome_file); }
int set_output(const char* v) { return read_text(v, output_file); }
int set_matrix(const char* v) { return read_text(v, pos_matrix); }
int set_verbose(const char* v) { return read_int(v, gVERBOSE, kNumbers); }
int set_threads(const char* v) { return read_int(v, gNUM_THREADS, kNumbers); }
int set_buffer(const char* v) { return read_int(v, gBUFFER_SIZE, kNumbers); }
int set_max_gap(const char* v) { return read_int(v, gMAX_GAP, kNumbers); }
int set_jump(const char* v) { return read_int(v, gJUMP_SIZE, kNumbers); }
int set_length(const char* v) { return read_int(v, gSEQ_LENGTH, kNumbers); }
int set_mer_size(const char* v) { return read_int(v, gMER_SIZE, kNumbers); }
int set_gen_skip(const char* v) { return read_int(v, gGEN_SKIP, kNumbers); }
int set_max_hash(const char* v) { return read_int(v, gMAX_HASH_SIZE, kNumbers); }
int set_bin_size(const char* v) { return read_int(v, gGEN_SIZE, kNumbers); }
int set_max_matches(const char* v) { return read_int(v, gMAX_MATCHES, kNumbers); }
// Stores the number as given, unlike --top_hash=, which subtracts 1: "-y 0" and "--top_hash=1"
// both store 0.
int set_top_hash_count(const char* v) { return read_int(v, gTOP_K_HASH, kNumbers); }
int set_align_score(const char* v) { return read_double_as_float(v, gALIGN_SCORE, kNumbers); }
int set_cutoff(const char* v) { return read_double_as_float(v, gCUTOFF_SCORE, kNumbers); }
int set_gap_only(const char* v) { return read_double_as_float(v, gGAP, kNumbers); }
int set_snp_pval(const char* v) { return read_float(v, gSNP_PVAL, kNumbers); }

// The flag changes only when the number was read, so a bad value leaves it as it was.
// --max_match2= writes the same limit with the opposite flag, so the later of the two on the
// command line decides both.
int set_max_matches_keep_reps(const char* v) {
    const int rc = read_int(v, gMAX_MATCHES, kNumbers);
    if (rc == kParseOk) gSKIP_TOO_MANY_REP = false;
    return rc;
}

int set_max_matches_skip_reps(const char* v) {
    const int rc = read_int(v, gMAX_MATCHES, kNumbers);
    if (rc == kParseOk) gSKIP_TOO_MANY_REP = true;
    return rc;
}

// --top_hash= counts from 1, the setting from 0.
int set_top_hash_rank(const char* v) {
    int32_t rank = 0;
    const int rc = read_int(v, rank, kNumbers);
    if (rc == kParseOk) gTOP_K_HASH = rank - 1;
    return rc;
}

int set_pair(const char* v) {
    int32_t id = 0;
    const int rc = read_int(v, id, kNumbers);
    if (rc == kParseOk) set_pair_id(id);
    return rc;
}

// --gap_penalty= also sets the local gap score.
int set_gap_penalty(const char* v) {
    const int rc = read_double_as_float(v, gGAP, kNumbers);
    // Derived from the value just stored: -4 gives a local gap score of -5. The short form -G goes
    // through set_gap_only and leaves gGAP_SW alone.
    if (rc == kParseOk) gGAP_SW = gGAP * 1.25f;
    return rc;
}

// -n: the reference size, truncated toward zero; only the low 32 bits are
// kept.  A value that is no finite number is irregular.
int set_reference_size(const char* v) {
    double value = 0;
    const int rc = read_double(v, value, kNumbers);
    if (rc != kParseOk) return rc;
    // Converting a double outside the range of uint32_t is undefined, so the value is first
    // brought into 0 to 4294967295 by remainder. 4294967301 becomes 5, and -1 keeps the remainder
    // -1 and becomes 4294967295. 4294967296 becomes 0, which run_aligner treats as no size given.
    double low = std::fmod(std::trunc(value), 4294967296.0);
    if (low < 0) low += 4294967296.0;
    gGenSizeBp0 = static_cast<uint32_t>(low);
    return kParseOk;
}

int set_adaptor(const char* v) {
    if (!v) return kIrregularParameter;
    // std::tolower needs a value in the unsigned char range, hence the cast below: a plain char
    // may be negative. This string dies on return, so the setting takes the pointer that
    // keep_setting_text returns, not one into the string.
    std::string lowered(v);
    for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    g_adaptor = keep_setting_text(lowered.c_str());
    return kParseOk;
}

// --read= and --save= keep their flag even when the name is missing.
int set_genome_file_name(const char* v, bool& flag, const char*& name) {
    // Set before the name is checked. A bare "--read=" gives an empty text, which is refused here
    // although read_text would accept it, so the parse stops with the flag already on.
    flag = true;
    if (!v || !*v) return kIrregularParameter;
    name = keep_setting_text(v);
    return kParseOk;
}
int set_read_file(const char* v) { return set_genome_file_name(v, gREAD, gREAD_FN); }
int set_save_file(const char* v) { return set_genome_file_name(v, gSAVE, gSAVE_FN); }

// Every conversion mode and SNP mode maps at single-base resolution.
int enable_mode(int32_t& mode) {
    // The bin size is overwritten at the moment the option is met, so order matters: "--bin_size=4
    // --c2t" leaves 1, "--c2t --bin_size=4" leaves 4. Modes don't clear one another, as each has
    // its own variable.
    mode = 1;
    gGEN_SIZE = 1;
    gPRINT_FULL = 1;
    return kParseOk;
}
int set_c2t(const char*) { return enable_mode(gBISULFITE); }
int set_g2a(const char*) { return enable_mode(gBISULFITE2); }
int set_a2g(const char*) { return enable_mode(gATOG); }
int set_t2c(const char*) { return enable_mode(gATOG2); }
int set_snp(const char*) { return enable_mode(gSNP); }
int set_snp_monop(const char*) {
    gSNP_MONOP = true;
    return enable_mode(gSNP);
}

int set_flag_true(bool& flag) { flag = true; return kParseOk; }
int set_print_full(const char*) { gPRINT_FULL = 1; return kParseOk; }
int set_percent(const char*) { return set_flag_true(perc); }
int set_raw(const char*) { perc = false; return kParseOk; }
int set_unique(const char*) { return set_flag_true(gUNIQUE); }
int set_print_all_sam(const char*) { return set_flag_true(gPRINT_ALL_SAM); }
int set_vcf(const char*) { return set_flag_true(gPRINT_VCF); }
int set_fast(const char*) { return set_flag_true(gFAST); }
int set_illumina(const char*) { gPHRED_OFFSET = 64; return kParseOk; }
int set_noqual(const char*) { gPHRED_OFFSET = 0; return kParseOk; }
int set_largemem(const char*) { return set_flag_true(gMPI_LARGEMEM); }
int set_forward_only(const char*) { gMATCH_NEG_STRAND = false; return kParseOk; }
int set_reverse_only(const char*) { gMATCH_POS_STRAND = false; return kParseOk; }
int set_pileup(const char*) { return set_flag_true(gSAM2ZRP); }
int set_soft_clip(const char*) { return set_flag_true(gSOFT_CLIP); }
int accept_only(const char*) { return kParseOk; }
[[noreturn]] int show_help(const char*) { usage(0); }

using Effect = int (*)(const char* value);

// One row per letter. takesValue tells set_arg whether the next word belongs to the option; apply
// gets that word, or null for a flag. A row with the wrong takesValue would shift the reading of
// the words after it.
struct ShortOption {
    char letter;
    bool takesValue;
    Effect apply;
};

constexpr ShortOption kShortOptions[] = {
    {'g', true, set_genome},        {'o', true, set_output},
    {'S', true, set_matrix},        {'A', true, set_adaptor},
    {'v', true, set_verbose},       {'c', true, set_threads},
    {'f', true, set_buffer},        {'M', true, set_max_gap},
    {'j', true, set_jump},          {'l', true, set_length},
    {'m', true, set_mer_size},      {'s', true, set_gen_skip},
    {'h', true, set_max_hash},      {'t', true, set_max_matches},
    {'y', true, set_top_hash_count}, {'T', true, set_max_matches_keep_reps},
    {'i', true, set_pair},          {'a', true, set_align_score},
    {'q', true, set_cutoff},        {'G', true, set_gap_only},
    {'n', true, set_reference_size},
    {'0', false, set_print_full},   {'b', false, set_c2t},
    {'B', false, set_g2a},          {'d', false, set_a2g},
    {'D', false, set_t2c},          {'p', false, set_percent},
    {'r', false, set_raw},          {'u', false, set_unique},
    {'?', false, show_help},
};

// A name ending in '=' matches any word that starts with it and takes the
// rest as its value; any other name must match the whole word.  Searched in
// this order, first match wins.
struct LongOption {
    // Must not be empty, since match_long looks at its last character. Written without the leading
    // "--", which set_arg_ext skips.
    const char* name;
    Effect apply;
};

// The '=' inside a name keeps similar names apart: "max_match2=5" doesn't begin with "max_match=",
// and "snp_pval=0.1" is not the whole word "snp". A name that was a prefix of a later one, '='
// included, would hide it.
constexpr LongOption kLongOptions[] = {
    {"genome=", set_genome},
    {"length=", set_length},
    {"output=", set_output},
    {"align_score=", set_align_score},
    {"percent", set_percent},
    {"raw", set_raw},
    {"read_quality=", set_cutoff},
    {"verbose=", set_verbose},
    {"num_proc=", set_threads},
    {"mer_size=", set_mer_size},
    {"buffer=", set_buffer},
    {"max_match=", set_max_matches_keep_reps},
    {"max_match2=", set_max_matches_skip_reps},
    {"max_hash=", set_max_hash},
    {"subst_file=", set_matrix},
    {"gap_penalty=", set_gap_penalty},
    {"max_gap=", set_max_gap},
    {"adaptor=", set_adaptor},
    {"print_full", set_print_full},
    {"print_all_sam", set_print_all_sam},
    {"vcf", set_vcf},
    {"c2t", set_c2t},
    {"g2a", set_g2a},
    {"a2g", set_a2g},
    {"t2c", set_t2c},
    {"fast", set_fast},
    {"gen_skip=", set_gen_skip},
    {"pair_id=", set_pair},
    {"read=", set_read_file},
    {"save=", set_save_file},
    {"bin_size=", set_bin_size},
    {"jump=", set_jump},
    {"snp", set_snp},
    {"snp_pval=", set_snp_pval},
    {"snp_monop", set_snp_monop},
    {"illumina", set_illumina},
    {"top_hash=", set_top_hash_rank},
    {"noqual", set_noqual},
    {"MPI_largemem", set_largemem},
    {"up_strand", set_forward_only},
    {"down_strand", set_reverse_only},
    {"zrp", set_pileup},
    {"sw", set_soft_clip},
    {"assembler", accept_only},
    {"help", show_help},
};

// Returns the value text when the option name matches (an empty text for a
// name without '='), null otherwise.
const char* match_long(const char* name, const char* text) {
    // "mer_size=12" against "mer_size=" returns a pointer to "12". For a flag the result points at
    // the terminating null, which is an empty text yet not a null pointer, so the caller can take
    // any non-null result as a match.
    const size_t length = std::strlen(name);
    if (name[length - 1] == '=') return std::strncmp(text, name, length) == 0 ? text + length : nullptr;
    return std::strcmp(text, name) == 0 ? text + length : nullptr;
}

// The help is cut in three because two lines between the parts show live settings, which help_text
// fills in; each part must therefore end just where its inserted line belongs.
constexpr const char* kHelpHead =
    "Usage: talvor [options] <file_to_parse>\n"
    "  -g, --genome=STRING          Genome .fa file(s)\n"
    "  -o, --output=STRING          Output file\n"
    "  -v, --verbose=INT            Verbose (default=0)\n"
    "  -c, --num_proc=INT           Number of processors on which to run\n"
    "  -f, --buffer=INT             Buffer size\n"
    "  -?, --help                   Show this help message\n"
    "\n"
    "Options for Alignment\n"
    "  -a, --align_score=DOUBLE     Limit for sequence alignment (default: 90%)\n"
    "  -r, --raw                    Use raw score when determining alignment cutoff\n"
    "  -G, --gap_penalty=DOUBLE     Gap Penalty for Substitution Matrix\n"
    "  -A, --adaptor=STRING         Adaptor sequence to remove from sequences\n"
    "  -M, --max_gap=INT            Maximum Number of Gaps to use in Alignment\n"
    "  -S, --subst_file=STRING      Position-Weight Matrix file for DNA\n"
    "                               Substitutions\n"
    "  -T, --max_match=INT          Maximum number of matches to print out for a given\n"
    ;
constexpr const char* kHelpMiddle =
    "  -t, --max_match2=INT         Same as the option with -T but it won't print anything\n"
    "                               if max num of matches is larger than it\n"
    "  -u, --unique_only            Only match sequences that map uniquely\n"
    "                               (default: not included)\n"
    "  -j, --jump=INT               The number of bases to jump in the sequence hashing\n"
    "                               (default: mer_size)\n"
    "  -i, --pair_id=INT            If the input read header does not follow @xxxxx/1 or @xxxxx/2,\n"
    "                               specify the read pair id. [0],1,2\n"
    "  --up_strand                  Will only search the positive strand of the genome\n"
    "                               for matching location (will not look for reverse\n"
    "                               compliment match to the genome.\n"
    "  --down_strand                Will only search the negaitve strand (opposite of\n"
    "                               --up_strand command)\n"
    "\n"
    "Options for Read Quality\n"
    "  -q, --read_quality=DOUBLE    Read quality cutoff:  won't align reads if they are\n"
    "                               below this cutoff value\n"
    "                               (default=0.0)\n"
    "  --illumina                   Offset PHRED score w/ 64\n"
    "  -y, --top_hash=INT           Consider a set of position with the max number of hash hits only (e.g., top y)\n"
    "  --noqual                     base quality won't be applied\n"
    "\n"
    "Options for Creating Hash and Genome\n"
    "  -m, --mer_size=INT           Mer size (default=10)\n"
    "  -s, --gen_skip=INT           Number of bases to skip when the genome is aligned\n"
    "  -h, --max_hash=INT           Maximum values to store in the hash.\n"
    "                               (default: 1000 )\n"
    "  --bin_size=INT               The resolution for TALVOR (default: 8)\n"
    "\n"
    "Options for Printing:\n"
    "  -0, --print_full             Print locatio/s for the entire sequence, not\n"
    "                               just for the beginning.\n"
    "  --print_all_sam              Include all possible SAM records in output\n"
    "  --vcf                        Prints VCF format instead of zrp (default: false)\n"
    "\n"
    "Options for extra TALVOR runs\n"
    "  --snp                        Turn on SNP mapping (will output a .sgrex file)\n"
    "  --snp_pval=DOUBLE            P-Value cutoff for calling SNPs\n"
    ;
constexpr const char* kHelpTail =
    "  --snp_monop                  Flag that turns on monoploid SNP calling\n"
    "                               (default: diploid SNP calling)\n"
    "  -b, --c2t                 Flag to turn on the C to T conversion, used in\n"
    "                               bisulfite sequence analysis\n"
    "  -B, --g2a                 Convert G to A\n"
    "  -d, --a2g                 Flag that allows for A to G conversion\n"
    "  -D, --t2c                 Flag that allows for T to C conversion\n"
    "  --fast                       Perform a fast alignment (at some reduction\n"
    "                               of accuracy)\n"
    "                               (default: none)\n"
    "  --zrp                        generating sgr/zrp file, a pileup process (default: no)\n"
    "  --sw                         perform soft clipped mapping (currently in ALPHA)\n"
    "  -n, --ref_size=INT            the length of the original reference to be aligned in bp(default: the length of input reference)\n"
    "  --assembler                  Turns on flags for assembler output (currently in ALPHA)\n"
    "\n"
    "For MPI usage:\n"
    "  --MPI_largemem               If the run requires a large amount of memory, this\n"
    "                               flag will spread it accross several nodes.\n"
    "                               (default:  not included)\n"
    "\n"
    "For reading and writing to a binary file:\n"
    "  --save=FILENAME              Save the genome out to a file\n"
    "  --read=FILENAME              Read the genome in from a file\n"
    "\n"
    ;

}  // namespace

// index comes in as the position of the word after the option and goes out as the last word used
// up. With "-b" at 3 it goes from 4 to 3 and parsing resumes at 4; with "-m 12" at 3 it stays 4
// and parsing resumes at 5. A value option that fails leaves index on the value word, which is
// then the one reported.
int set_arg(const char* word, const char* next, int& index) {
    const char letter = word[0] ? word[1] : '\0';
    for (const ShortOption& option : kShortOptions) {
        // A lone "-" has no letter, so it passes every row and ends as irregular.
        if (option.letter != letter || letter == '\0') continue;
        if (!option.takesValue) {
            --index;   // a flag consumes no value word
            return option.apply(nullptr);
        }
        // The value is taken without a look at its first character, so "-G -4" reads -4 as the
        // value and not as an option.
        return option.apply(next);
    }
    return kIrregularParameter;
}

// The value sits in the word itself, so the next word and the index go unused and ParseCmdLine
// moves on by one.
int set_arg_ext(const char* word, const char* /*next*/, int& /*index*/) {
    const char* text = word + 2;
    for (const LongOption& option : kLongOptions) {
        if (const char* value = match_long(option.name, text)) return option.apply(value);
    }
    return kNoMatchingArg;
}

// Returns 0 on success and -1 at the first word it can't use. Values must stand apart from short
// options: "-m 12" works, while "-m12" is longer than two characters and ends as irregular.
// argv[argc] must be null, as it is for main, because an error position may point there.
int ParseCmdLine(int argc, const char** argv) {
    int i = 1;
    while (i < argc) {
        const char* word = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (word[0] != '-') {
            // A word without a dash that no option took as its value names the reads; a second one
            // replaces the first.
            seq_file = word;
            ++i;
        } else if (word[1] == '-') {
            const int rc = set_arg_ext(word, next, i);
            if (rc != kParseOk) {
                this_cmd = {rc, i};
                return -1;
            }
            ++i;
        } else if (std::strlen(word) <= 2) {
            int index = i + 1;
            const int rc = set_arg(word, next, index);
            if (rc != kParseOk) {
                this_cmd = {rc, index};
                return -1;
            }
            i = index + 1;
        } else {
            this_cmd = {kIrregularParameter, i};
            return -1;
        }
    }
    // Computed after the loop so that it follows whichever match limit came last. The 64-bit
    // factor keeps the product from overflowing 32 bits: 10 matches give 5000, and 5000000 give
    // 2500000000.
    gMAX_PRE_MATCHES_HALF = int64_t{500} * gMAX_MATCHES;
    return 0;
}

// Writes nothing when this_cmd holds neither of the two codes below. For a short option whose
// value was bad, the word shown is the value, not the option.
void GetParseError(std::ostream& out, const char** argv) {
    const char* word = argv[this_cmd.second];   // null past the last word
    if (this_cmd.first == kIrregularParameter)
        out << "Irregular Parameter in: ";
    else if (this_cmd.first == kNoMatchingArg)
        out << "No matching arg in: ";
    else
        return;
    if (word) out << word << '\n';
}

// Shows the current settings rather than fixed defaults: after "-T 5 -?" the -T entry says 5,
// because that option has already been applied.
std::string help_text() {
    std::ostringstream text;
    text << kHelpHead << "                               sequence (default: " << gMAX_MATCHES << ")\n"
         << kHelpMiddle << "                               (default: " << gSNP_PVAL << ")\n"
         << kHelpTail;
    return text.str();
}

// Doesn't return: the process exits with status 1 whatever flag is. flag only decides whether the
// message is printed, and a null message prints as an empty line.
void usage(int flag, const char* message) {
    if (flag) std::cout << '\n' << (message ? message : "") << '\n';
    std::cout << help_text();
    std::cout.flush();
    std::exit(1);
}
