// The SNP test: likelihood ratios of the five per-base values of a position
// against "every base equally likely", with chi-squared tails from the GSL.
// Likelihoods are taken as logarithms (0 ln 0 = 0), so positions with
// hundreds of reads still get a p-value.
#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "reference/Genome.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

namespace {

// x ln y, with 0 ln anything = 0.
double xlogy(double x, double y) { return x == 0.0 ? 0.0 : x * std::log(y); }

// ln L0: every one of the five bases equally likely.
double log_uniform(double n) { return xlogy(n, 0.2); }

// ln L1: the best base at its observed frequency, the rest shared evenly by
// the other four.
double log_monoploid(double best, double n) {
    if (n == 0.0) return 0.0;
    const double rest = std::max(0.0, n - best);
    return xlogy(best, best / n) + xlogy(rest, 0.25 * rest / n);
}

// ln L2: the two leading bases at their frequencies, the rest shared evenly
// by the other three.
double log_diploid(double first, double second, double n) {
    const double rest = std::max(0.0, n - first - second);
    return xlogy(first, first / n) + xlogy(second, second / n) + xlogy(rest, rest / (3.0 * n));
}

// 1 - F(-2 ln ratio) for the given degrees of freedom.
double upper_tail(double log_ratio, double dof) { return 1.0 - gsl_cdf_chisq_P(-2.0 * log_ratio, dof); }

double monoploid_p(double best, double n) { return upper_tail(log_uniform(n) - log_monoploid(best, n), 1.0); }

}   // namespace

double Genome::is_snp(float* c, int& best, int& second, bool& diploid) {
    best = 0;
    for (int i = 1; i < 5; ++i)
        if (c[i] > c[best]) best = i;
    diploid = false;

    if (gSNP_MONOP) {
        const float n = c[0] + c[1] + c[2] + c[3] + c[4];
        return monoploid_p(c[best], n);
    }
    const double n = static_cast<double>(c[0]) + c[1] + c[2] + c[3] + c[4];
    const double p_raw = monoploid_p(c[best], n);

    second = 0;
    float second_value = best == 0 ? 0.0f : c[0];
    for (int i = 1; i < 5; ++i) {
        const float v = i == best ? 0.0f : c[i];
        if (v > second_value) {
            second_value = v;
            second = i;
        }
    }
    if (c[best] / c[second] > 3.0f || second == best) {
        second = -1;
        return p_raw;
    }

    // Pseudo-counts, added in the caller's values and taken out again.
    for (int i = 0; i < 5; ++i) c[i] += 0.2f;
    const double n1 = n + 5 * 0.2;
    const double log_l0 = log_uniform(n1);
    const double log_ratio_m = log_l0 - log_monoploid(c[best], n1);
    const double log_ratio_d = log_l0 - log_diploid(c[best], c[second], n1);
    for (int i = 0; i < 5; ++i) c[i] -= 0.2f;
    const double p_m = upper_tail(log_ratio_m, 1.0);
    const double p_d = upper_tail(log_ratio_d, 2.0);
    const float ratio = c[best] / c[second];

    if (p_m == 0.0 && p_d == 0.0) {
        diploid = log_ratio_d < log_ratio_m && ratio < 3.0f;
        return 0.0;
    }
    if (p_m > p_d && ratio < 3.0f) {
        diploid = true;
        return p_d;
    }
    return p_m;
}

void Genome::PrintSNPCall(uint64_t pos, FILE* out) {
    const char r = GetChar(pos);
    float values[5];
    read_base_values(pos, values);
    if (gVERBOSE > 1) {
        const float sum = values[0] + values[1] + values[2] + values[3] + values[4];
        const float cover = GetScore(pos);
        if (cover - sum > 0.01)
            std::fprintf(stderr, "ERROR at %lu:  %f vs sum of %f\n", (pos - my_start) / (gGEN_SIZE ? gGEN_SIZE : 1),
                         cover, sum);
    }
    int best = 0, second = -1;
    bool diploid = false;
    const double p = is_snp(values, best, second, diploid);
    const bool called = p < static_cast<double>(gSNP_PVAL);
    const bool reference_best = best == gen_code(r);
    const char b = gINT2BASE[best];
    if (reference_best && !diploid) {
        std::fputs("\tN", out);
    } else if (diploid) {
        std::fprintf(out, called ? "\tY:%c->%c/%c p_val=%.2e" : "\tN:%c->%c/%c p_val=%.2e", r, b, gINT2BASE[second], p);
    } else {
        std::fprintf(out, called ? "\tY:%c->%c p_val=%.2e" : "\tN:%c->%c p_val=%.2e", r, b, p);
    }
}
