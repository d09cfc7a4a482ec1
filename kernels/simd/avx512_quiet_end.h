// Ends what avx512_quiet_begin.h opened.
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
