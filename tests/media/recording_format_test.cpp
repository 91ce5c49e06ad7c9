// The TYF file layout as the recorder writes it and as the player reads any file offered to it:
// bytes worked out from the layout by hand, header records of every kind and length, entries at
// and past their limit, and the packets a played file may hand on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/recording_internal.h"
#include "tests/support/sound_files.h"
#include "tests/support/tyf_file.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/port.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Record(uint8_t type, const Bytes& data) {
    Bytes r = {type, 0, uint8_t(data.size() >> 8), uint8_t(data.size())};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Times(const Bytes& part, size_t n) {
    Bytes out;
    for (size_t i = 0; i < n; i++) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Bytes kHead = {3, 0, 0, 0, 10, 0, 0, 7};  // version 3 little-endian, 10.0.0.7

Bytes User(const char* name) {
    Bytes u(48, 0);
    std::memcpy(u.data(), name, std::strlen(name));
    u[28] = 10, u[31] = 7;
    u[32] = 0x44;   // the word at 32, little-endian
    u[36] = 0xFF, u[37] = 0xFF, u[38] = 0xFF, u[39] = 0xFF;  // room -1
    u[47] = 0x99;
    return u;
}

Bytes Version() {
    Bytes v(32, 0);
    v[0] = 1, v[1] = 0x14, v[2] = 0x20, v[3] = 0x11;
    std::memcpy(&v[4], "Win 2.1b3", 9);
    return v;
}

class TyfFormat : public ::testing::Test {
protected:
    // The bytes as a file, opened for reading.
    av_File* Open(const Bytes& bytes) {
        const std::string path = dir_.File("f" + std::to_string(++n_) + ".tyf");
        EXPECT_TRUE(Tyf_Save(path, bytes));
        av_File_Dispose(&file_);
        av_File_Init(&file_);
        file_.path = path;
        EXPECT_EQ(av_File_Open(&file_, false), 0);
        return &file_;
    }
    void TearDown() override { av_File_Dispose(&file_); }
    TestScratch dir_;
    av_File file_;
    int n_ = 0;
};

}  // namespace

TEST_F(TyfFormat, TheHeaderBlockIsTheVersionWordLittleEndianThenRecordsFourOneAndSix) {
    const Bytes version = Version(), user = User("Ann");
    uint8_t out[256];
    uint32_t address = 0;
    std::memcpy(&address, "\x0a\x00\x00\x07", 4);
    const uint32_t n = av_TYF_WriteHeader(out, sizeof out, address, version.data(), user.data());
    const Bytes expected = Cat({kHead, Record(4, version), Record(1, user), Record(6, {})});
    EXPECT_EQ(Bytes(out, out + n), expected);
    EXPECT_EQ(n, 8u + 36 + 52 + 4);
    EXPECT_EQ(av_TYF_WriteHeader(out, n - 1, address, version.data(), user.data()), 0u);
}

// Every header a file may have: what is read, and what is passed over by its own length.
TEST_F(TyfFormat, HeaderRecordsAreReadOrPassedOverByTheirOwnLength) {
    Bytes longUser = User("Bob");
    longUser.resize(60, 0xEE);  // 12 bytes more than a user block
    const Bytes intro = {10, 0, 0, 9, 0xDD, 0xC0, 1};
    const Bytes server(300, 'x');
    struct Case {
        const char* name;
        Bytes bytes;
        av_TYF_Result result;
        bool user, version;
        uint32_t skipped;
        Bytes userBytes = {};
    };
    const std::vector<Case> cases = {
        {"as written", Cat({kHead, Record(4, Version()), Record(1, User("Ann")), Record(6, {})}), av_TYF_kReadOK,
         true, true, 0, User("Ann")},
        {"type 5 with data between", Cat({kHead, Record(1, User("Ann")), Record(5, Bytes(9, 5)), Record(4, Version()),
                                          Record(6, {})}),
         av_TYF_kReadOK, true, true, 1, User("Ann")},
        {"a user block longer than its type's", Cat({kHead, Record(1, longUser), Record(4, Version()), Record(6, {})}),
         av_TYF_kReadOK, true, true, 0, User("Bob")},
        {"a user block shorter than its type's", Cat({kHead, Record(1, Bytes(10, 'a')), Record(6, {})}),
         av_TYF_kReadOK, false, false, 1},
        {"a type unknown", Cat({kHead, Record(200, Bytes(3, 1)), Record(6, {})}), av_TYF_kReadOK, false, false, 1},
        {"no records", Cat({kHead, Record(6, {})}), av_TYF_kReadOK, false, false, 0},
        {"short of the file header", Bytes(kHead.begin(), kHead.begin() + 7), av_TYF_kNoHeader, false, false, 0},
        {"version 2", Cat({{2, 0, 0, 0, 10, 0, 0, 7}, Record(6, {})}), av_TYF_kBadVersion, false, false, 0},
        {"version 3 big-endian", Cat({{0, 0, 0, 3, 10, 0, 0, 7}, Record(6, {})}), av_TYF_kBadVersion, false, false, 0},
        {"no end record", Cat({kHead, Record(4, Version())}), av_TYF_kNoEndRecord, false, true, 0},
        {"a record past the end", Cat({kHead, Bytes{1, 0, 0, 48}, Bytes(20, 1)}), av_TYF_kNoEndRecord, false, false, 0},
        {"a record head cut short", Cat({kHead, Bytes{4, 0}}), av_TYF_kNoEndRecord, false, false, 0},
        // A header is read at once, before playback starts: one of endless records may not hold
        // the program up.
        {"64 empty records of type 5", Cat({kHead, Times(Record(5, {}), 64), Record(6, {})}), av_TYF_kReadOK, false,
         false, 64},
        {"65 empty records of type 5", Cat({kHead, Times(Record(5, {}), 65), Record(6, {})}), av_TYF_kTooManyRecords,
         false, false, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        av_TYF_Header h;
        EXPECT_EQ(av_TYF_ReadHeader(Open(c.bytes), &h), c.result);
        EXPECT_EQ(h.hasUser, c.user);
        EXPECT_EQ(h.hasVersion, c.version);
        EXPECT_EQ(h.skipped, c.skipped);
        if (c.user) {
            EXPECT_EQ(Bytes(h.user, h.user + 48), c.userBytes);
        }
        if (c.version) {
            EXPECT_EQ(Bytes(h.versionBlock, h.versionBlock + 32), Version());
        }
    }
    // The server name (at most 255 characters), the introducer, and an end record with data: what
    // follows each is found where its length says.
    const Bytes entry = {0, 7, 0, 4, 0xAB, 0xCD, 0xEF, 0x01};
    av_File* f = Open(Cat({kHead, Record(2, server), Record(3, intro), Record(6, Bytes(5, 6)), entry}));
    av_TYF_Header h;
    ASSERT_EQ(av_TYF_ReadHeader(f, &h), av_TYF_kReadOK);
    EXPECT_EQ(std::string(h.server), std::string(255, 'x'));
    EXPECT_TRUE(h.hasIntroducer);
    EXPECT_EQ(std::memcmp(&h.introAddr, intro.data(), 4), 0);
    EXPECT_EQ(std::memcmp(&h.introPort, intro.data() + 4, 2), 0);
    EXPECT_EQ(h.introShares, 1);
    uint8_t bytes[av_TYF_kMaxEntry];
    av_TYF_Entry e;
    ASSERT_TRUE(av_TYF_ReadEntry(f, &e, bytes));
    EXPECT_EQ(e.time, 7);
    EXPECT_EQ(e.length, 4);
    EXPECT_EQ(Bytes(bytes, bytes + 4), Bytes(entry.begin() + 4, entry.end()));
}

TEST_F(TyfFormat, AnEntryOfMoreThan1400BytesOrCutShortEndsTheFile) {
    auto entry = [](uint16_t time, size_t n) {
        Bytes e = {uint8_t(time >> 8), uint8_t(time), uint8_t(n >> 8), uint8_t(n)};
        e.resize(4 + n, 0x5A);
        return e;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        int whole;  // entries read before the end
    };
    Bytes cut = entry(2, 100);
    cut.resize(50);
    const std::vector<Case> cases = {
        {"1400 bytes, then 1401", Cat({entry(1, 1400), entry(2, 1401), entry(3, 4)}), 1},
        {"cut short", Cat({entry(1, 8), entry(65535, 0), cut}), 2},
        {"a head cut short", Cat({entry(1, 8), Bytes{0, 2, 0}}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        av_File* f = Open(c.bytes);
        uint8_t bytes[av_TYF_kMaxEntry];
        av_TYF_Entry e;
        int n = 0;
        while (av_TYF_ReadEntry(f, &e, bytes)) n++;
        EXPECT_EQ(n, c.whole);
    }
}

// What a played file may hand to the transport: whole packets of media, the data channel and
// announcements, made the playback source's, and nothing else.
TEST_F(TyfFormat, OnlyWholeMediaDataAndAnnouncementPacketsArePlayedAndAsThePlaybackSource) {
    av_Net_LocalIP = 0x0100007F;  // 127.0.0.1 as it travels
    auto packet = [](uint8_t cls, uint16_t bytes) {
        Bytes p(bytes, 0);
        av_RFP_Header_Put(p.data(), cls, uint16_t(bytes / 4), 0x8913, 0x0900000A);
        return p;
    };
    Bytes saa = packet(3, 48);
    saa[23] = 0x19;  // mode 1: 16 bytes of acknowledgements
    Bytes shortSaa = packet(3, 40);
    shortSaa[23] = 0x19;
    Bytes runsPast = packet(1, 32);
    runsPast.resize(28);
    struct Case {
        const char* name;
        Bytes bytes;
        bool first, later;  // playable as the first entry, and later on
    };
    const std::vector<Case> cases = {
        {"announcement", saa, true, true},
        {"announcement short of its acknowledgements", shortSaa, false, false},
        {"media", packet(1, 24), false, true},
        {"data channel", packet(2, 20), false, true},
        {"connection control", packet(10, 24), false, false},
        {"request", packet(6, 60), false, false},
        {"a length past the bytes", runsPast, false, false},
        {"empty", Bytes{}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(av_TYF_Playable(c.bytes.data(), uint16_t(c.bytes.size()), true), c.first);
        EXPECT_EQ(av_TYF_Playable(c.bytes.data(), uint16_t(c.bytes.size()), false), c.later);
    }
    // Two media packets back to back both become the playback source's; the announcement is
    // routed to this node's routing port.
    Bytes datagram = Cat({packet(1, 24), packet(1, 32)});
    av_TYF_MakePlayback(datagram.data(), uint16_t(datagram.size()), 0x0500000A);
    for (size_t at : {size_t(0), size_t(24)}) {
        EXPECT_EQ(Bytes(datagram.begin() + long(at) + 2, datagram.begin() + long(at) + 8),
                  (Bytes{0xFF, 0x00, 10, 0, 0, 5}));
    }
    av_TYF_MakePlayback(saa.data(), uint16_t(saa.size()), 0x0500000A);
    EXPECT_EQ(Bytes(saa.begin() + 2, saa.begin() + 8), (Bytes{0xFF, 0x00, 10, 0, 0, 5}));
    EXPECT_EQ(Bytes(saa.begin() + 16, saa.begin() + 22), (Bytes{127, 0, 0, 1, 0xDD, 0xC0}));
    EXPECT_EQ(av_TYF_PlaybackPort(), av_GetNet16(Bytes{0xFF, 0x00}.data()));
}
