// The archive's data file "Bookmarks" as the input, without an Index: loaded (converted when
// older), its Index rebuilt, every record restored, and the store stopped again.
#include "tests/fuzz/bookmark_store_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_bm::Reset();
    fuzz_bm::Write(fuzz_bm::Archive() / "Bookmarks", data, size);
    fuzz_bm::RunStore();
    return 0;
}
