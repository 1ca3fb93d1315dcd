// Lane-wise selection for SSE2 code: each lane of yes where mask is all
// ones, of no where it is all zeros.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

inline __m128 select_lanes(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

inline __m128i select_lanes(__m128 mask, __m128i yes, __m128i no) {
    const __m128i m = _mm_castps_si128(mask);
    return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no));
}
