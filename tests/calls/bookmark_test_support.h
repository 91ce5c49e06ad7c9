// Shared by the bookmark tests: a store in a data folder of its own, golden records and callers.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "calls/bookmarks.h"
#include "calls/bookmarks_internal.h"
#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/config_home.h"
#include "transport/timestamp.h"
#include "calls/settings.h"

namespace bmtest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The temporary stream closes at the end of the statement, so the bytes can be read back on the
// next line. An existing file is replaced, and a failed open or write is not reported.
inline void WriteBytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A missing file reads as an empty vector, just like an empty file.
inline Bytes ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Looks one level deep. A folder's name gets a trailing slash so that it can't pass for a file,
// and a missing folder gives an empty set.
inline std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    return names;
}

// Copies no terminator: the text ends only because the record was zeroed first.
inline void Put(Bytes& b, size_t at, const char* text) { std::memcpy(b.data() + at, text, std::strlen(text)); }
inline void PutBE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The user ID 01 02 03 04 05 06 07 08 as each version stores it.
inline const uint8_t kIdV4[8] = {0x5B, 0x3E, 0x95, 0xE5, 0xC6, 0xA3, 0x6E, 0x16};
inline const uint8_t kIdV3[8] = {0xE0, 0x94, 0x3F, 0x5E, 0x1B, 0x6F, 0xA2, 0xCB};
// Each 4-byte half of kId reversed: 01 02 03 04 becomes 04 03 02 01.
inline const uint8_t kIdHostOrder[8] = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05};
inline const uint8_t kId[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// A 156-byte record, field by field from the file format: a bookmark "Carol" with screening
// chosen 0, 1, 2 and in force 0, 2, 2.
inline Bytes GoldenRecord(uint8_t version, const uint8_t storedId[8], const char* name = "Carol") {
    Bytes r(156, 0);
    r[0] = version;
    r[1] = 1;     // bookmark
    r[2] = 0x03;  // entry, share
    std::memcpy(&r[4], storedId, 8);
    // One byte per access mode, chosen screening in the high four bits and in force in the low
    // four: 0x12 is chosen 1, in force 2.
    r[12] = 0x00;
    r[13] = 0x12;
    r[14] = 0x22;
    Put(r, 16, name);
    Put(r, 40, "dir.example");
    Put(r, 104, "met at work");
    r[132] = 10, r[133] = 0, r[134] = 0, r[135] = 7;
    PutBE32(r, 136, 0x00010203);
    PutBE32(r, 140, 0x00010000);
    PutBE32(r, 144, 60);
    return r;
}

// A 792-byte first-version file: "Dave", address only, at 10.0.0.9.
inline Bytes GoldenV1() {
    Bytes r(792, 0);
    r[0] = 1;
    r[1] = 0x05;
    std::memcpy(&r[4], kIdHostOrder, 8);
    Put(r, 20, "Dave");
    // The text fields are 256 bytes apart: 20, 276, 532, and then the binary address at 788.
    Put(r, 276, "dir.example");
    Put(r, 532, "10.0.0.9");
    r[788] = 10, r[789] = 0, r[790] = 0, r[791] = 9;
    return r;
}

// Copying the bytes in order keeps the address in network order in memory on any host; shifting
// them together would depend on endianness.
inline uint32_t IP(int a, int b, int c, int d) {
    uint32_t v;
    const uint8_t bytes[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                              static_cast<uint8_t>(d)};
    std::memcpy(&v, bytes, 4);
    return v;
}

// SetUp leaves the store unopened, so a test can put files in the folders before it calls
// av_Bookmark_Initialize.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        NullUi_Reset();
        av_UI_Dir_AccessMode = 1;
        av_Time_Initialize();
    }
    void TearDown() override {
        // Runs while the calls and the data folder still exist, since members are destroyed only
        // after TearDown. Some tests have already shut the store down themselves.
        av_Bookmark_Shutdown();
        av_UI_Dir_AccessMode = 1;
    }
    fs::path Root() const { return data_.BookmarkFolder(); }
    fs::path Folder(const char* name) const { return Root() / name; }
    fs::path Archive() const { return Folder("Autolog") / "~Archive"; }
    void MakeFolders() {
        for (const char* f : {"Incoming", "Outgoing", "Blacklist", "Saved", "Autolog"}) fs::create_directories(Folder(f));
    }
    // Look entries up again afterwards; node pointers from before belong to the old store.
    void Restart() {
        av_Bookmark_Shutdown();
        av_Bookmark_Initialize();
    }
    // With idByte 0 the user ID stays all zero, so the caller is known only by address. The
    // fixture owns the record.
    CC* Caller(const char* name, uint32_t ip, uint8_t idByte) {
        calls_.push_back(std::make_unique<CC>());
        CC* cc = calls_.back().get();
        std::memset(static_cast<void*>(cc), 0, sizeof *cc);
        std::strncpy(cc->CC_PeerName, name, 20);
        cc->CC_PeerAddr = ip;
        if (idByte) {
            cc->CC_UserId[0] = 0x10;
            cc->CC_UserId[7] = idByte;
        }
        return cc;
    }
    // Chosen, then in force, one digit per access mode: "012/022" differs only in mode 1.
    static std::string Actions(const av_Bookmark_Node* n) {
        std::string s;
        for (int m = 0; m < 3; m++) s += static_cast<char>('0' + n->chosen[m]);
        s += '/';
        for (int m = 0; m < 3; m++) s += static_cast<char>('0' + n->inForce[m]);
        return s;
    }
    // Writes an entry file made from a node's fields into folder.
    void WriteEntry(const fs::path& file, const char* name, uint8_t kind, int32_t lastContact, uint8_t idByte) {
        av_Bookmark_Node n{};
        n.kind = kind;
        n.flags = 1;
        std::strncpy(n.name, name, 20);
        // Only the last byte is set, without the 0x10 that Caller puts first, so a Caller with the
        // same idByte has a different ID.
        n.userId[7] = idByte;
        n.chosen[1] = n.inForce[1] = 1;
        n.chosen[2] = n.inForce[2] = 2;
        n.lastContact = lastContact;
        av_Bookmark_Record r;
        av_Bookmark_PackRecord(&n, &r);
        WriteBytes(file, Bytes(r.bytes, r.bytes + sizeof r.bytes));
    }

    TestConfigHome config_;
    TestDataHome data_;
    // Held by pointer so that a CC* given to a test stays valid as the vector grows.
    std::vector<std::unique_ptr<CC>> calls_;
};

}  // namespace bmtest
