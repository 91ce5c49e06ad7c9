/*
 * Wraps the C heap and random generator; a zero-byte request still allocates one byte.
 */
#include "transport/memory.h"

#include <cstdlib>

void* av_Mem_AllocZero(size_t n) { return std::calloc(1, n ? n : 1); }

void av_Mem_Free(void* p) { std::free(p); }

int av_Util_Random() { return std::rand() & 0x7FFF; }
