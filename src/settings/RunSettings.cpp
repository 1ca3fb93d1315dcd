/*
 * Holds the run's global settings, which one macro list both defines and resets. Settings that
 * need more than an assignment, the conversion flag and the pair id's text, are kept outside the
 * list and restored separately. The score table code scales and changes some of these globals in
 * place, so a new run has to start from reset_run_settings. Helpers keep option text alive and
 * derive a match length from an E-value cutoff.
 */
#include "settings/RunSettings.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

namespace {
// Also sets gGAP_SW, which starts at twice this, -8.
constexpr float kDefaultGap = -4.0f;
// Also sets gMAX_PRE_MATCHES_HALF, 500 * 20 = 10000, at definition and reset only; a later change
// to gMAX_MATCHES does not carry over.
constexpr int32_t kDefaultMaxMatches = 20;
}  // namespace

// One list of every scalar setting with its default: it defines the globals
// and restores them, so the two can never disagree.
#define TALVOR_SCALAR_SETTINGS(X) \
    X(float, gMATCH, 3.0f) \
    X(float, gTRANSITION, -2.0f) \
    X(float, gTRANSVERSION, -3.0f) \
    X(float, gTRANSVERSION_bs, -4.0f) \
    X(float, gMATCH_offset, 1.0f) \
    X(float, gGAP, kDefaultGap) \
    X(float, gGAP_SW, 2 * kDefaultGap) \
    X(float, gADJUST, 0.25f) \
    X(float, gPHMM_match, 0.98f) \
    X(float, gPHMM_syn, 0.01f) \
    X(float, gPHMM_nsyn, 0.005f) \
    X(int32_t, gMAX_GAP, 3) \
    X(int32_t, gSEQ_LENGTH, 101) \
    X(int32_t, gMER_SIZE, 0) \
    X(int32_t, gGEN_SKIP, 0) \
    X(int32_t, gMAX_HASH_SIZE, 1000) \
    X(uint32_t, gJUMP_SIZE, 1) \
    X(int32_t, gTOP_K_HASH, 1) \
    X(float, gALIGN_SCORE, 0.9f) \
    X(bool, perc, true) \
    X(float, gCUTOFF_SCORE, 0.0f) \
    X(int32_t, gMAX_MATCHES, kDefaultMaxMatches) \
    X(int64_t, gMAX_PRE_MATCHES_HALF, 500 * kDefaultMaxMatches) \
    X(bool, gSKIP_TOO_MANY_REP, true) \
    X(bool, gUNIQUE, false) \
    X(bool, gMATCH_POS_STRAND, true) \
    X(bool, gMATCH_NEG_STRAND, true) \
    X(bool, gPRINT_ALL_SAM, false) \
    X(bool, gSOFT_CLIP, false) \
    X(bool, gFAST, false) \
    X(float, gEvalLambda, 0.4173f) \
    X(float, gSW_Eval_cutoff, 1e-30f) \
    X(float, gNW_Eval_cutoff, 1.0f) \
    X(uint64_t, gGenSizeBp0, 0) \
    X(uint64_t, gGenSizeBp, 0) \
    X(uint32_t, gMinReadL, 22) \
    X(int32_t, gBISULFITE, 0) \
    X(int32_t, gBISULFITE2, 0) \
    X(int32_t, gATOG, 0) \
    X(int32_t, gATOG2, 0) \
    X(int32_t, gSNP, 0) \
    X(bool, gSNP_MONOP, false) \
    X(float, gSNP_PVAL, 0.001f) \
    X(bool, gSAM2ZRP, false) \
    X(bool, gPRINT_VCF, false) \
    X(int32_t, gPRINT_FULL, 0) \
    X(uint32_t, gGEN_SIZE, 8) \
    X(const char*, genome_file, nullptr) \
    X(const char*, seq_file, nullptr) \
    X(const char*, sam_file, nullptr) \
    X(const char*, output_file, kTalvorOutputDefault) \
    X(const char*, pos_matrix, nullptr) \
    X(bool, gREAD, false) \
    X(const char*, gREAD_FN, nullptr) \
    X(bool, gSAVE, false) \
    X(const char*, gSAVE_FN, nullptr) \
    X(bool, gMPI_LARGEMEM, false) \
    X(int32_t, gBUFFER_SIZE, 524288) \
    X(int32_t, gPHRED_OFFSET, 33) \
    X(const char*, g_adaptor, nullptr) \
    X(int32_t, gMIN_CHOPPED_BASES, 4) \
    X(float, gMIN_ADAPTOR_DIFF, 0.75f) \
    X(int32_t, gPAIR_ID, 0) \
    X(int32_t, gSTART_POS, 1) \
    X(int32_t, gNUM_THREADS, 1) \
    X(int32_t, gVERBOSE, 1) \
    X(int32_t, nproc, 1) \
    X(int32_t, iproc, 0)

// Turns each list entry into a definition, for example "float gMATCH = 3.0f;".
#define TALVOR_DEFINE_SETTING(type, name, value) type name = value;
TALVOR_SCALAR_SETTINGS(TALVOR_DEFINE_SETTING)
#undef TALVOR_DEFINE_SETTING

char gNtConvFlag[3] = "nn";
// The longest int32_t text, "-2147483648", needs 12 bytes with its terminator.
char gPAIR_ID_STR[16] = "0";

// Copies the text so that a const char* setting can outlive its source. Null is kept as an empty
// string, and every call adds a copy that stays until the program ends.
const char* keep_setting_text(const char* text) {
    // A deque never moves its elements, so the returned pointers stay valid.
    static std::deque<std::string> kept;
    kept.emplace_back(text ? text : "");
    return kept.back().c_str();
}

// Changes the number and its text together; assigning gPAIR_ID alone would leave gPAIR_ID_STR
// stale.
void set_pair_id(int32_t id) {
    gPAIR_ID = id;
    std::snprintf(gPAIR_ID_STR, sizeof gPAIR_ID_STR, "%d", id);
}

double significant_length(uint64_t genomeSize, double readLength, double evalueCutoff, double factor) {
    const double argument = static_cast<double>(genomeSize) * kEvalueK * readLength / evalueCutoff;
    // Dividing by gADJUST cancels the scaling that setup_alignment_matrices put into gMATCH: 0.75
    // * 0.4173 / 0.25 is about 1.252 per match. A logarithm of 20 with factor 1 then gives 15.97,
    // rounded up to 16.
    const float matchNats = gMATCH * gEvalLambda / gADJUST;
    return std::ceil(factor * std::log(argument) / static_cast<double>(matchNats));
}

void reset_run_settings(const char* output_default) {
#define TALVOR_RESET_SETTING(type, name, value) name = value;
    TALVOR_SCALAR_SETTINGS(TALVOR_RESET_SETTING)
#undef TALVOR_RESET_SETTING
    std::memcpy(gNtConvFlag, "nn", 3);
    // The list resets gPAIR_ID but not its text, so this brings the two back in step.
    set_pair_id(0);
    // Has to follow the list, which has just set output_file to kTalvorOutputDefault. The pointer
    // is stored without copying, so the text must outlive its use.
    output_file = output_default;
}
