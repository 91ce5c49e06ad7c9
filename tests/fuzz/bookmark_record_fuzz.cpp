// Bookmark entry files of every version (the first byte picks it): read, converted and written
// back as the current version, which must read again.
#include "tests/fuzz/bookmark_store_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_bm::Home();
    av_Bookmark_Node node{};
    bool rewrite = false;
    if (av_Bookmark_ParseEntry(data, size, &node, &rewrite)) {
        av_Bookmark_Record record;
        av_Bookmark_PackRecord(&node, &record);
        av_Bookmark_Node again{};
        if (!av_Bookmark_ParseEntry(record.bytes, sizeof record.bytes, &again, &rewrite) || rewrite) std::abort();
    }
    return 0;
}
