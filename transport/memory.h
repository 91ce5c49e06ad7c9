// Heap and random-number helpers.
#pragma once
#include <cstddef>

void* av_Mem_AllocZero(size_t n);
void av_Mem_Free(void* p);
// 0 to 32767 on every C library.
int av_Util_Random();
