// Shared libraries loaded by name at run time.
#pragma once

struct plat_Library;

// Looks beside the executable, in its ../lib, in the build tree's speechcodec folder beside it or
// one up, then where the system's loader looks. None when the library cannot be loaded; why (may
// be null) then says what went wrong.
plat_Library* plat_Library_Open(const char* name, const char** why);
// The address of an exported function or object; none when the library lacks it.
void* plat_Library_Symbol(plat_Library* library, const char* name);
void plat_Library_Close(plat_Library* library);
