// VELA_VECTOR_CLONES: a hot loop compiled twice on x86-64, for x86-64-v3 (AVX2, FMA) and for the
// baseline; the loader picks the one the processor runs. Elsewhere, or with VELA_NO_VECTOR_CLONES
// defined (to try the baseline form on a processor that has AVX2), the loop is compiled once.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(VELA_NO_VECTOR_CLONES)
#define VELA_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELA_VECTOR_CLONES
#endif
