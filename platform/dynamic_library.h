// Shared libraries loaded by name at run time.
#pragma once

struct plat_Library;

// Looks beside the executable, in its ../lib/tessaly (where it is installed), in the build tree's
// speechcodec folder beside it or one up, then where the system's loader looks. None when the library cannot be loaded; why (may
// be null) then says what went wrong.
plat_Library* plat_Library_Open(const char* name, const char** why);
// The address of an exported function or object; none when the library lacks it.
void* plat_Library_Symbol(plat_Library* library, const char* name);
// The file the library was loaded from.
const char* plat_Library_Path(const plat_Library* library);
void plat_Library_Close(plat_Library* library);
