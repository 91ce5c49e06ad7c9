#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/calls/bookmark_test_support.h"
#include "tests/support/mountns.h"

namespace {

using namespace bmtest;

// What the program writes: every field at its place, the IDs scrambled, the screening packed.
TEST(BookmarkRecord, PacksEveryFieldAtItsPlace) {
    TestConfigHome config;
    ASSERT_TRUE(av_Pref_UserID_Set(kId));
    av_Bookmark_Node n{};
    n.kind = av_Bookmark_kBookmark;
    n.flags = 0x03;
    std::memcpy(n.userId, kId, 8);
    const uint8_t chosen[3] = {0, 1, 2}, inForce[3] = {0, 2, 2};
    std::memcpy(n.chosen, chosen, 3);
    std::memcpy(n.inForce, inForce, 3);
    std::strcpy(n.name, "Carol");
    std::strcpy(n.address, "dir.example");
    std::strcpy(n.comment, "met at work");
    n.ip = IP(10, 0, 0, 7);
    n.lastContact = 0x00010203;
    n.callStart = 0x00010000;
    n.total = 60;
    av_Bookmark_Record r;
    av_Bookmark_PackRecord(&n, &r);
    Bytes expected = GoldenRecord(4, kIdV4);
    std::memcpy(&expected[148], kIdV4, 8);  // this program's own user ID
    EXPECT_EQ(Bytes(r.bytes, r.bytes + 156), expected);

    // A 20-character name fills the field and keeps its terminator.
    std::strcpy(n.name, "ABCDEFGHIJKLMNOPQRST");
    av_Bookmark_PackRecord(&n, &r);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.bytes + 16)), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(r.bytes[36], 0);
}

class BookmarkFiles : public StoreTest {};

// Every version of the entry file is read; the older ones are written back as the current one and
// read again with the same user ID.
TEST_F(BookmarkFiles, AllFourVersionsAreReadAndOlderOnesConverted) {
    MakeFolders();
    WriteBytes(Folder("Saved") / "v4.TYB", GoldenRecord(4, kIdV4, "Four"));
    WriteBytes(Folder("Saved") / "v3.TYB", GoldenRecord(3, kIdV3, "Three"));
    WriteBytes(Folder("Saved") / "v2.tyb", GoldenRecord(2, kIdHostOrder, "Two"));
    WriteBytes(Folder("Saved") / "v1.TYB", GoldenV1());
    av_Bookmark_Initialize();
    const av_Bookmark_Node* saved = av_Bookmark_Folder(av_Bookmark_kSaved);
    std::vector<std::string> names;
    for (const av_Bookmark_Node* n = saved->firstChild; n; n = n->next) {
        names.push_back(n->name);
        SCOPED_TRACE(n->name);
        EXPECT_EQ(Bytes(n->userId, n->userId + 8), Bytes(kId, kId + 8));
        EXPECT_EQ(n->kind, av_Bookmark_kBookmark);
        if (std::string(n->name) == "Dave") {
            EXPECT_STREQ(n->comment, "Converted from old");
            EXPECT_STREQ(n->address, "10.0.0.9");  // the address text, by the address-only flag
            EXPECT_EQ(n->ip, IP(10, 0, 0, 9));
            EXPECT_EQ(Actions(n), "012/012");
            EXPECT_EQ(n->lastContact, 0);
        } else {
            EXPECT_STREQ(n->address, "dir.example");
            EXPECT_STREQ(n->comment, "met at work");
            EXPECT_EQ(n->ip, IP(10, 0, 0, 7));
            EXPECT_EQ(Actions(n), "012/012");  // the actions in force start as chosen
            EXPECT_EQ(n->total, 60u);
            EXPECT_EQ(n->lastContact, 0x00010203);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Dave", "Four", "Three", "Two"}));  // alphabetical in Saved
    for (const char* f : {"v1.TYB", "v2.tyb", "v3.TYB", "v4.TYB"}) {
        SCOPED_TRACE(f);
        const Bytes b = ReadBytes(Folder("Saved") / f);
        ASSERT_EQ(b.size(), 156u);
        EXPECT_EQ(b[0], 4);
        EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 12), Bytes(kIdV4, kIdV4 + 8));
        if (std::string(f) != "v4.TYB") EXPECT_EQ(Test_FileMode((Folder("Saved") / f).string()), 0600);
    }
    // Read again after the conversion: the same.
    Restart();
    int count = 0;
    for (const av_Bookmark_Node* n = av_Bookmark_Folder(av_Bookmark_kSaved)->firstChild; n; n = n->next, count++)
        EXPECT_EQ(Bytes(n->userId, n->userId + 8), Bytes(kId, kId + 8));
    EXPECT_EQ(count, 4);
}

// Damaged or foreign files are skipped and left as they are; the rest of the folder loads.
TEST_F(BookmarkFiles, DamagedFilesAreSkippedAndKept) {
    MakeFolders();
    struct Bad {
        const char* file;
        Bytes bytes;
    };
    Bytes truncated = GoldenRecord(4, kIdV4);
    truncated.resize(155);
    Bytes shortV1 = GoldenV1();
    shortV1.resize(500);
    Bytes v9 = GoldenRecord(9, kIdV4);
    Bytes badKind = GoldenRecord(4, kIdV4);
    badKind[1] = 7;
    Bytes huge = GoldenRecord(4, kIdV4);
    huge.resize(70000);
    const std::vector<Bad> bad = {{"trunc.TYB", truncated}, {"v1short.TYB", shortV1}, {"v9.TYB", v9},
                                  {"kind.TYB", badKind},    {"huge.TYB", huge},       {"empty.TYB", {}},
                                  {"notes.txt", GoldenRecord(4, kIdV4, "Notes")},      {"x.T", {1}}};
    for (const Bad& b : bad) WriteBytes(Folder("Saved") / b.file, b.bytes);
    // Chunks after the record are walked past, even one whose length runs past the end.
    Bytes chunked = GoldenRecord(4, kIdV4, "Chunked");
    for (uint8_t c : {0x01, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x02, 0xFF, 0xFF, 0xFF}) chunked.push_back(c);
    WriteBytes(Folder("Saved") / "chunk.TYB", chunked);
    WriteBytes(Folder("Saved") / "good.tyb", GoldenRecord(4, kIdV4, "Good"));
    av_Bookmark_Initialize();
    std::vector<std::string> loaded;
    for (const av_Bookmark_Node* n = av_Bookmark_Folder(av_Bookmark_kSaved)->firstChild; n; n = n->next)
        loaded.push_back(n->name);
    EXPECT_EQ(loaded, (std::vector<std::string>{"Chunked", "Good"}));
    for (const Bad& b : bad) EXPECT_EQ(ReadBytes(Folder("Saved") / b.file), b.bytes) << b.file;
    EXPECT_EQ(ReadBytes(Folder("Saved") / "chunk.TYB"), chunked);
}

// A pipe (or anything but a regular file) named like an entry or an archive file is refused when
// it is opened, not waited on: start-up and the open command go on.
TEST_F(BookmarkFiles, PipesNamedLikeBookmarksDoNotHoldUpStartUp) {
    MakeFolders();
    const fs::path archive = Folder("Autolog") / "~Archive";
    fs::create_directories(archive);
    const fs::path outside = fs::path(data_.Path()) / "outside.TYB";
    const std::vector<fs::path> pipes = {Folder("Saved") / "pipe.TYB", Folder("Incoming") / "pipe.TYA",
                                         archive / "Bookmarks", outside};
    for (const fs::path& p : pipes) ASSERT_EQ(mkfifo(p.c_str(), 0600), 0) << p;
    WriteBytes(Folder("Saved") / "good.TYB", GoldenRecord(4, kIdV4, "Good"));
    // Should a reader wait on a pipe after all, a writer lets it go on and the test fails.
    std::atomic<bool> done{false}, heldUp{false};
    std::thread release([&] {
        for (int i = 0; i < 2000 && !done; i++) usleep(10000);
        while (!done) {
            for (const fs::path& p : pipes) {
                const int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) heldUp = true, close(fd);
            }
            usleep(10000);
        }
    });
    av_Bookmark_Initialize();
    av_File f;
    f.path = outside.string();
    av_Bookmark_OpenFile(&f);
    done = true;
    release.join();
    EXPECT_FALSE(heldUp);
    ASSERT_NE(av_Bookmark_Root(), nullptr);
    std::vector<std::string> loaded;
    for (const av_Bookmark_Node* n = av_Bookmark_Folder(av_Bookmark_kSaved)->firstChild; n; n = n->next)
        loaded.push_back(n->name);
    EXPECT_EQ(loaded, (std::vector<std::string>{"Good"}));
    EXPECT_EQ(Names(Folder("Autolog")), (std::set<std::string>{"~Archive/"})) << "the open command made nothing";
    EXPECT_TRUE(fs::is_fifo(Folder("Saved") / "pipe.TYB"));
}

// Temporary files that a copy stopped half way through a rewrite left behind go at the next start;
// names that only look like them stay.
TEST_F(BookmarkFiles, StaleRewriteFilesAreRemovedAtStartUp) {
    MakeFolders();
    const fs::path archive = Folder("Autolog") / "~Archive";
    fs::create_directories(archive);
    const Bytes record = GoldenRecord(4, kIdV4, "Half");
    for (const fs::path& p : {Folder("Saved") / ".tymA1b2C3", Folder("Incoming") / ".tym000000", archive / ".tymzZ9yY8"})
        WriteBytes(p, record);
    const std::set<std::string> others = {".tymABC", ".tym12345!", "tymABCDEF", ".tymABCDEFG", "Kept.TYB"};
    for (const std::string& name : others) WriteBytes(Folder("Saved") / name, GoldenRecord(4, kIdV4, "Kept"));
    fs::create_directories(Folder("Saved") / ".tymFolder");
    av_Bookmark_Initialize();
    std::set<std::string> saved = others;
    saved.insert(".tymFolder/");
    EXPECT_EQ(Names(Folder("Saved")), saved);
    EXPECT_TRUE(Names(Folder("Incoming")).empty());
    EXPECT_TRUE(Names(archive).empty());
}

// ---- Archive ----

Bytes DataFile(const std::vector<Bytes>& records, uint8_t version = 4) {
    Bytes d = {version, 0, 0, static_cast<uint8_t>(records.size())};
    for (const Bytes& r : records) {
        d.push_back(0), d.push_back(0), d.push_back(0), d.push_back(156);
        d.insert(d.end(), r.begin(), r.end());
    }
    return d;
}

Bytes RecordFor(uint8_t idByte, const char* name, uint8_t version = 4) {
    av_Bookmark_Node n{};
    n.kind = av_Bookmark_kBookmark;
    n.flags = 1;
    n.userId[7] = idByte;
    std::strcpy(n.name, name);
    n.chosen[2] = n.inForce[2] = 2;
    av_Bookmark_Record r;
    av_Bookmark_PackRecord(&n, &r);
    Bytes b(r.bytes, r.bytes + 156);
    b[0] = version;
    if (version == 3) {
        for (int i = 0; i < 8; i++) b[4 + i] ^= kIdV4[i] ^ kIdV3[i];  // the other byte order of the constants
    }
    return b;
}

std::vector<std::string> ArchiveNames() {
    std::vector<std::string> names;
    const av_Bookmark_Node* autolog = av_Bookmark_Folder(av_Bookmark_kAutolog);
    for (const av_Bookmark_Node* n = autolog ? autolog->firstChild : nullptr; n; n = n->next)
        for (const av_Bookmark_ArchiveEntry* e = av_Bookmark_ArchiveListFor(n); e; e = e->next) names.push_back(e->name);
    return names;
}

void SetMtime(const fs::path& p, time_t t) {
    struct utimbuf u{t, t};
    ASSERT_EQ(utime(p.c_str(), &u), 0);
}

class BookmarkArchive : public StoreTest {
protected:
    // A data file with two records of party 1 (the later named "New") and one of party 2.
    void WriteDuplicates() {
        MakeFolders();
        fs::create_directories(Archive());
        WriteBytes(Archive() / "Bookmarks", DataFile({RecordFor(1, "Old"), RecordFor(2, "Other"), RecordFor(1, "New")}));
    }
};

// At shutdown the Autolog entries go to the archive; old ones leave Autolog, recent ones stay, and
// a party that calls again comes back from the archive with what was stored.
TEST_F(BookmarkArchive, ShutdownArchivesAutologAndACallRestoresFromIt) {
    av_Bookmark_Initialize();
    const int32_t now = av_Time_Now();
    WriteEntry(Folder("Autolog") / "Old.TYB", "Old", av_Bookmark_kBookmark, now - 300000, 1);
    WriteEntry(Folder("Autolog") / "Recent.TYB", "Recent", av_Bookmark_kBookmark, now - 100, 2);
    av_Bookmark_ReloadFolder(av_Bookmark_Folder(av_Bookmark_kAutolog));
    av_Bookmark_Shutdown();

    EXPECT_EQ(Names(Folder("Autolog")), (std::set<std::string>{"Recent.TYB", "~Archive/"}));
    const Bytes data = ReadBytes(Archive() / "Bookmarks");
    ASSERT_EQ(data.size(), 4u + 2 * 160u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), (Bytes{4, 0, 0, 2, 0, 0, 0, 156}));
    const Bytes index = ReadBytes(Archive() / "Index");
    ASSERT_EQ(index.size(), 8u + 2 * 44u);
    struct stat st;
    ASSERT_EQ(stat((Archive() / "Bookmarks").c_str(), &st), 0);
    const uint32_t mtime = static_cast<uint32_t>(st.st_mtime);
    EXPECT_EQ(Bytes(index.begin(), index.begin() + 8),
              (Bytes{4, 16, 2, 0, static_cast<uint8_t>(mtime), static_cast<uint8_t>(mtime >> 8),
                     static_cast<uint8_t>(mtime >> 16), static_cast<uint8_t>(mtime >> 24)}));

    av_Bookmark_Initialize();
    EXPECT_EQ(ArchiveNames().size(), 2u);
    CC* cc = Caller("Old", IP(10, 0, 0, 1), 0);
    cc->CC_UserId[7] = 1;
    av_Bookmark_LinkCall(cc);
    ASSERT_NE(cc->CC_Bookmark, nullptr);
    EXPECT_STREQ(cc->CC_Bookmark->name, "Old");
    EXPECT_EQ(Actions(cc->CC_Bookmark), "012/012");
    EXPECT_EQ(av_Bookmark_FolderKind(cc->CC_Bookmark), av_Bookmark_kAutolog);
    EXPECT_TRUE(fs::exists(Folder("Autolog") / "Old.TYB"));
}

// A missing, stale or damaged Index is rebuilt from the data file, keeping the later of two records
// of one party, and written back whole.
TEST_F(BookmarkArchive, BadIndexIsRebuiltKeepingTheLaterDuplicate) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& index, const fs::path& data)> spoil;
    };
    const auto goodIndex = [](const fs::path& data) {
        struct stat st;
        stat(data.c_str(), &st);
        Bytes idx = {4, 16, 1, 0};
        for (int i = 0; i < 4; i++) idx.push_back(static_cast<uint8_t>(st.st_mtime >> (8 * i)));
        Bytes entry(44, 0);
        entry[0] = 4;
        entry[4] = 156;
        Put(entry, 20, "Indexed");
        idx.insert(idx.end(), entry.begin(), entry.end());
        return idx;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&, const fs::path&) {}},
        {"stale", [&](const fs::path& i, const fs::path& d) {
             WriteBytes(i, goodIndex(d));
             SetMtime(d, 1000000);
         }},
        {"short", [&](const fs::path& i, const fs::path& d) {
             Bytes b = goodIndex(d);
             b.resize(30);
             WriteBytes(i, b);
         }},
        {"count too large", [&](const fs::path& i, const fs::path& d) {
             Bytes b = goodIndex(d);
             b[2] = 0xFF;
             WriteBytes(i, b);
         }},
        {"entry past the data", [&](const fs::path& i, const fs::path& d) {
             Bytes b = goodIndex(d);
             b[8 + 1] = 0x7F;
             WriteBytes(i, b);
         }},
        {"wrong version", [&](const fs::path& i, const fs::path& d) {
             Bytes b = goodIndex(d);
             b[0] = 3;
             WriteBytes(i, b);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Root());
        WriteDuplicates();
        c.spoil(Archive() / "Index", Archive() / "Bookmarks");
        av_Bookmark_Initialize();
        EXPECT_EQ(ArchiveNames(), (std::vector<std::string>{"New", "Other"}));
        EXPECT_EQ(ReadBytes(Archive() / "Index").size(), 8u + 2 * 44u);
        av_Bookmark_Shutdown();
        // The rebuilt Index is taken as it is at the next start.
        av_Bookmark_Initialize();
        EXPECT_EQ(ArchiveNames(), (std::vector<std::string>{"New", "Other"}));
        av_Bookmark_Shutdown();
    }
}

// Six superseded records make the next archiving copy only the live ones; an entry whose file has
// not changed since it was archived is not written again.
TEST_F(BookmarkArchive, CompactsAtSixSupersededAndSkipsUnchangedEntries) {
    MakeFolders();
    fs::create_directories(Archive());
    std::vector<Bytes> records;
    for (int i = 0; i < 7; i++) records.push_back(RecordFor(1, "Again"));
    records.push_back(RecordFor(2, "Other"));
    WriteBytes(Archive() / "Bookmarks", DataFile(records));
    av_Bookmark_Initialize();
    EXPECT_EQ(av_Bookmark_ArchiveRecordCount(), 8u);
    EXPECT_EQ(av_Bookmark_ArchiveEntryCount(), 2u);
    WriteEntry(Folder("Autolog") / "Fresh.TYB", "Fresh", av_Bookmark_kBookmark, av_Time_Now(), 3);
    av_Bookmark_ReloadFolder(av_Bookmark_Folder(av_Bookmark_kAutolog));
    av_Bookmark_Shutdown();
    Bytes data = ReadBytes(Archive() / "Bookmarks");
    ASSERT_EQ(data.size(), 4u + 3 * 160u);
    EXPECT_EQ(data[3], 3);

    av_Bookmark_Initialize();
    EXPECT_EQ(ArchiveNames(), (std::vector<std::string>{"Fresh", "Other", "Again"}));
    av_Bookmark_Shutdown();
    EXPECT_EQ(ReadBytes(Archive() / "Bookmarks"), data);
}

// A data file of a newer version is kept aside under another name and a new archive starts; an
// older one is converted with its IDs.
TEST_F(BookmarkArchive, NewerDataFileIsSetAsideAndOlderConverted) {
    WriteDuplicates();
    const Bytes newer = DataFile({RecordFor(1, "Future")}, 5);
    WriteBytes(Archive() / "Bookmarks", newer);
    WriteBytes(Archive() / "Index", Bytes(52, 0));
    av_Bookmark_Initialize();
    EXPECT_TRUE(ArchiveNames().empty());
    EXPECT_EQ(Names(Archive()), (std::set<std::string>{"Bookmarks_111"}));
    EXPECT_EQ(ReadBytes(Archive() / "Bookmarks_111"), newer);
    WriteEntry(Folder("Autolog") / "Now.TYB", "Now", av_Bookmark_kBookmark, av_Time_Now(), 4);
    av_Bookmark_ReloadFolder(av_Bookmark_Folder(av_Bookmark_kAutolog));
    av_Bookmark_Shutdown();
    EXPECT_EQ(ReadBytes(Archive() / "Bookmarks")[0], 4);

    fs::remove_all(Root());
    MakeFolders();
    fs::create_directories(Archive());
    WriteBytes(Archive() / "Bookmarks", DataFile({RecordFor(5, "Three", 3)}, 3));
    av_Bookmark_Initialize();
    ASSERT_EQ(ArchiveNames(), (std::vector<std::string>{"Three"}));
    const Bytes converted = ReadBytes(Archive() / "Bookmarks");
    EXPECT_EQ(converted[0], 4);
    EXPECT_EQ(converted[8], 4);  // the record itself is version 4 now
    CC* cc = Caller("Three", 0, 5);
    cc->CC_UserId[0] = 0;
    av_Bookmark_LinkCall(cc);
    ASSERT_NE(cc->CC_Bookmark, nullptr);
    EXPECT_STREQ(cc->CC_Bookmark->name, "Three");
}

// A data file that holds anything but whole records (one cut short at its end, a length word that
// runs past it) is kept aside whole for the records in it, and a new archive starts: the data file
// is neither counted short nor converted short.
TEST_F(BookmarkArchive, DamagedDataFileIsSetAsideWhole) {
    Bytes cut = DataFile({RecordFor(1, "A"), RecordFor(2, "B")});
    cut.resize(cut.size() - 10);
    Bytes overlong = DataFile({RecordFor(1, "A"), RecordFor(2, "B"), RecordFor(3, "C")});
    overlong[4 + 160] = 0x7F;
    Bytes oldCut = DataFile({RecordFor(1, "A", 3), RecordFor(2, "B", 3)}, 3);
    oldCut.resize(oldCut.size() - 10);
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {{"a record cut short", cut}, {"a length past the end", overlong}, {"an older version cut short", oldCut}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Root());
        MakeFolders();
        fs::create_directories(Archive());
        WriteBytes(Archive() / "Bookmarks", c.data);
        av_Bookmark_Initialize();
        EXPECT_TRUE(ArchiveNames().empty());
        EXPECT_EQ(Names(Archive()), (std::set<std::string>{"Bookmarks_111"}));
        EXPECT_EQ(ReadBytes(Archive() / "Bookmarks_111"), c.data);
        av_Bookmark_Shutdown();
    }
}

// A disk that fills up half way through an append: the record cut short does not stay, the data
// file keeps its count and Autolog what could not be archived. Once there is room again, every
// record archived before and every one appended since is found after the Index is rebuilt.
TEST_F(BookmarkArchive, AppendOnAFullDiskLosesNoRecord) {
    if (!Test_InOwnMountNamespace()) return;
    TestSmallDisk disk;
    ASSERT_EQ(disk.Mount(data_.Path(), 64 * 1024), "");
    MakeFolders();
    fs::create_directories(Archive());
    // 25 records end 92 bytes short of the data file's first page: the next one is cut there.
    std::set<std::string> names;
    std::vector<Bytes> records;
    for (uint8_t i = 1; i <= 25; i++) {
        const std::string name = "Old" + std::to_string(i);
        names.insert(name);
        records.push_back(RecordFor(i, name.c_str()));
    }
    const Bytes data = DataFile(records);
    WriteBytes(Archive() / "Bookmarks", data);
    av_Bookmark_Initialize();
    ASSERT_EQ(av_Bookmark_ArchiveRecordCount(), 25u);
    // Entries old enough to leave Autolog once archived.
    const int32_t old = av_Time_Now() - 300000;
    std::set<std::string> autolog = {"~Archive/"};
    for (uint8_t i = 0; i < 3; i++) {
        const std::string name = "New" + std::to_string(i);
        names.insert(name);
        autolog.insert(name + ".TYB");
        WriteEntry(Folder("Autolog") / (name + ".TYB"), name.c_str(), av_Bookmark_kBookmark, old, static_cast<uint8_t>(100 + i));
    }
    av_Bookmark_ReloadFolder(av_Bookmark_Folder(av_Bookmark_kAutolog));
    const std::string filler = Test_FillDisk(data_.Path());
    av_Bookmark_Shutdown();
    const Bytes after = ReadBytes(Archive() / "Bookmarks");
    EXPECT_EQ(after.size(), data.size()) << "the record cut short is taken back";
    EXPECT_TRUE(after == data) << "the data file keeps its count and records";
    EXPECT_EQ(Names(Folder("Autolog")), autolog) << "what is not archived is not pruned";

    fs::remove(filler);
    av_Bookmark_Initialize();
    av_Bookmark_Shutdown();
    EXPECT_EQ(Names(Folder("Autolog")), (std::set<std::string>{"~Archive/"}));
    fs::remove(Archive() / "Index");
    av_Bookmark_Initialize();
    const std::vector<std::string> found = ArchiveNames();
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), names);
    EXPECT_EQ(found.size(), names.size());
    av_Bookmark_Shutdown();
}

}  // namespace
