// Random bytes from the operating system's random source, for secrets such as the user key.
#pragma once
#include <cstddef>
#include <cstdint>

// Fills all n bytes, or answers false and leaves nothing usable.
bool plat_Random_Bytes(uint8_t* out, size_t n);
