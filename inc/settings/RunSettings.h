// Process-wide run settings shared by talvor, brevane and colquist.
//
// Every setting is a plain global with a constant initialiser, so any object
// built before main (the aligner's genome, for instance) already sees the
// defaults, whatever order the source files' static objects are built in.
// A program's option parser overwrites them, its start-up derives the rest,
// and from the first worker thread on they are only read.
#pragma once

#include <cstdint>

// Scoring constants; the integer-valued ones are scaled once by gADJUST.
// Read slots a worker owns (worker t: slots t * kSlotsPerWorker onwards),
// and the most reads the read source hands out at once to one worker.
inline constexpr uint32_t kSlotsPerWorker = 2048;

extern float gMATCH;
extern float gTRANSITION;
extern float gTRANSVERSION;
extern float gTRANSVERSION_bs;
extern float gMATCH_offset;
extern float gGAP;
extern float gGAP_SW;
extern float gADJUST;
extern float gPHMM_match;
extern float gPHMM_syn;
extern float gPHMM_nsyn;

// Alignment geometry.
extern int32_t gMAX_GAP;
extern int32_t gSEQ_LENGTH;

// K-mer index and seeds.
extern int32_t gMER_SIZE;
extern int32_t gGEN_SKIP;
extern int32_t gMAX_HASH_SIZE;
extern uint32_t gJUMP_SIZE;
extern int32_t gTOP_K_HASH;

// Candidate acceptance and reporting.
extern float gALIGN_SCORE;
extern bool perc;
extern float gCUTOFF_SCORE;
extern int32_t gMAX_MATCHES;
extern int64_t gMAX_PRE_MATCHES_HALF;   // 500 x gMAX_MATCHES, in 64 bits for the largest limits
extern bool gSKIP_TOO_MANY_REP;
extern bool gUNIQUE;
extern bool gMATCH_POS_STRAND;
extern bool gMATCH_NEG_STRAND;
extern bool gPRINT_ALL_SAM;
extern bool gSOFT_CLIP;
extern bool gFAST;
extern float gEvalLambda;
extern float gSW_Eval_cutoff;
extern float gNW_Eval_cutoff;
extern uint64_t gGenSizeBp0;
extern uint64_t gGenSizeBp;
extern uint32_t gMinReadL;

// The K of the Karlin-Altschul statistics behind the E-value cutoffs.
inline constexpr double kEvalueK = 0.711;

// The shortest alignment, in bases and rounded up, whose score reaches the
// E-value cutoff for a read of readLength bases against genomeSize bases:
// ceil(factor * ln(genomeSize * K * readLength / cutoff) / s), where s is
// the score of a matching base in nats (gMATCH * gEvalLambda / gADJUST, in
// float).  The global alignment's minimum read length uses factor 1, the
// local one's soft-clip bound factor 2.  Not finite for an empty genome or a
// zero cutoff; 0 or below when the logarithm is not positive.
double significant_length(uint64_t genomeSize, double readLength, double evalueCutoff, double factor);

// Modes.
extern int32_t gBISULFITE;
extern int32_t gBISULFITE2;
extern int32_t gATOG;
extern int32_t gATOG2;
extern int32_t gSNP;
extern bool gSNP_MONOP;
extern float gSNP_PVAL;
extern bool gSAM2ZRP;
extern bool gPRINT_VCF;
extern int32_t gPRINT_FULL;
extern char gNtConvFlag[3];   // "nn", or the converted pair of the active mode
extern uint32_t gGEN_SIZE;

// Input and output.  Texts point into argv or at copies made with
// keep_setting_text(); null means unset.
extern const char* genome_file;
extern const char* seq_file;
extern const char* sam_file;
extern const char* output_file;   // default per program, see set_program_output_default()
extern const char* pos_matrix;
extern bool gREAD;
extern const char* gREAD_FN;
extern bool gSAVE;
extern const char* gSAVE_FN;
extern bool gMPI_LARGEMEM;
extern int32_t gBUFFER_SIZE;
extern int32_t gPHRED_OFFSET;
extern const char* g_adaptor;
extern int32_t gMIN_CHOPPED_BASES;
extern float gMIN_ADAPTOR_DIFF;
extern int32_t gPAIR_ID;
extern char gPAIR_ID_STR[16];
extern int32_t gSTART_POS;

// Process.
extern int32_t gNUM_THREADS;
extern int32_t gVERBOSE;
extern int32_t nproc;
extern int32_t iproc;

// Default base names of the output files, one per program.
inline constexpr const char* kTalvorOutputDefault = "talvor_out";
inline constexpr const char* kBrevaneOutputDefault = "brevane";
inline constexpr const char* kColquistOutputDefault = "colquist.out";

// Returns a copy of text that lives to the end of the process (the settings
// that must own their text: --read=, --save=, -A).
const char* keep_setting_text(const char* text);

// Sets gPAIR_ID and its decimal text gPAIR_ID_STR together.
void set_pair_id(int32_t id);

// Puts every setting back to its default, with output_file set to the given
// program default.  Start-up never needs it; tests run many configurations in
// one process.
void reset_run_settings(const char* output_default = kTalvorOutputDefault);
