// The archive's "Index" as the input, beside a data file of three records; the input's time stamp
// is made to match the data file's so that its entries are read and followed.
#include <sys/stat.h>

#include <vector>

#include "tests/fuzz/bookmark_store_fuzz.h"

namespace {

std::vector<uint8_t> DataFile() {
    std::vector<uint8_t> d = {4, 0, 0, 3};
    for (uint8_t id = 1; id <= 3; id++) {
        av_Bookmark_Node n{};
        n.kind = av_Bookmark_kBookmark;
        n.flags = 1;
        n.userId[7] = id;
        n.name[0] = static_cast<char>('A' + id);
        av_Bookmark_Record r;
        av_Bookmark_PackRecord(&n, &r);
        d.insert(d.end(), {0, 0, 0, 156});
        d.insert(d.end(), r.bytes, r.bytes + sizeof r.bytes);
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> records = (fuzz_bm::Home(), DataFile());
    fuzz_bm::Reset();
    const auto dataFile = fuzz_bm::Archive() / "Bookmarks";
    fuzz_bm::Write(dataFile, records.data(), records.size());
    std::vector<uint8_t> index(data, data + size);
    struct stat st;
    if (index.size() >= 8 && stat(dataFile.c_str(), &st) == 0)
        for (int i = 0; i < 4; i++) index[4 + i] = static_cast<uint8_t>(st.st_mtime >> (8 * i));
    fuzz_bm::Write(fuzz_bm::Archive() / "Index", index.data(), index.size());
    fuzz_bm::RunStore();
    return 0;
}
