// What the bookmark fuzz targets share: the store started over an archive folder written from
// the input, in data and settings folders of their own, logging silenced.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "calls/bookmarks.h"
#include "calls/bookmarks_internal.h"
#include "platform/log_sink.h"

namespace fuzz_bm {

inline void Quiet(const char*) {}

inline const std::filesystem::path& Home() {
    static const std::filesystem::path home = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "tessaly-fuzz-bm-XXXXXX").string();
        if (mkdtemp(dir.data())) {
            setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
            setenv("XDG_DATA_HOME", dir.c_str(), 1);
        }
        plat_LogSink_Set(Quiet);
        return std::filesystem::path(dir);
    }();
    return home;
}

inline std::filesystem::path Archive() { return Home() / "Tessaly" / "Tessaly Bookmarks" / "Autolog" / "~Archive"; }

inline void Write(const std::filesystem::path& p, const uint8_t* data, size_t size) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A fresh archive folder (the rest of the tree is made again by the store).
inline void Reset() {
    std::error_code ec;
    std::filesystem::remove_all(Home() / "Tessaly", ec);
    std::filesystem::create_directories(Archive());
}

// Starts the store over what was written, restores every indexed record, and stops it again.
inline void RunStore() {
    av_Bookmark_Initialize();
    if (av_Bookmark_Node* autolog = av_Bookmark_Folder(av_Bookmark_kAutolog)) {
        for (av_Bookmark_Node* n = autolog->firstChild; n; n = n->next)
            for (av_Bookmark_ArchiveEntry* e = av_Bookmark_ArchiveListFor(n); e; e = e->next) av_Bookmark_ArchiveRestore(e);
    }
    av_Bookmark_Shutdown();
}

}  // namespace fuzz_bm
