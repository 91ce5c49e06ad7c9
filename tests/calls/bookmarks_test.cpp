#include <functional>
#include <map>

#include "transport/timestamp.h"
#include "tests/calls/bookmark_test_support.h"
#include "platform/files.h"
#include "tests/support/harness.h"
#include "tests/support/mountns.h"

namespace {

using namespace bmtest;

class BookmarkStore : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        av_Bookmark_Initialize();
        ASSERT_NE(av_Bookmark_Root(), nullptr);
    }
    av_Bookmark_Node* Only(uint8_t folder) {
        av_Bookmark_Node* f = av_Bookmark_Folder(folder);
        int n = 0;
        av_Bookmark_Node* found = nullptr;
        for (av_Bookmark_Node* c = f->firstChild; c; c = c->next)
            if (av_Bookmark_IsEntry(c)) n++, found = c;
        return n == 1 ? found : nullptr;
    }
};

TEST_F(BookmarkStore, FoldersAreMadeOwnerOnlyInTheirOrder) {
    std::vector<std::string> order;
    for (const av_Bookmark_Node* n = av_Bookmark_Root()->firstChild; n; n = n->next) order.push_back(n->name);
    EXPECT_EQ(order, (std::vector<std::string>{"Incoming", "Outgoing", "Saved", "Blacklist", "Autolog"}));
    for (const char* f : {"Incoming", "Outgoing", "Blacklist", "Saved", "Autolog"})
        EXPECT_EQ(Test_FileMode(Folder(f).string()), 0700) << f;
    EXPECT_EQ(Test_FileMode(Root().string()), 0700);
}

// A caller never seen before gets a bookmark in Autolog and a log entry in Incoming; the call's
// time is added up when it ends, and all of it is on disk.
TEST_F(BookmarkStore, NewCallerIsLoggedAndTheCallTimed) {
    CC* cc = Caller("Eve", IP(10, 0, 0, 5), 9);
    av_Bookmark_LinkCall(cc);
    av_Bookmark_OnEvent(cc, 1);
    av_Bookmark_Node* bm = Only(av_Bookmark_kAutolog);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(cc->CC_Bookmark, bm);
    EXPECT_EQ(bm->connection, cc);
    EXPECT_EQ(Actions(bm), "012/012");
    EXPECT_EQ(bm->inCall, 1);
    av_Bookmark_Node* log = Only(av_Bookmark_kIncoming);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->kind, av_Bookmark_kLogEntry);
    EXPECT_EQ(Names(Folder("Autolog")), (std::set<std::string>{"Eve.TYB"}));
    EXPECT_EQ(Names(Folder("Incoming")), (std::set<std::string>{"Eve.TYA"}));
    EXPECT_EQ(Test_FileMode((Folder("Incoming") / "Eve.TYA").string()), 0600);
    EXPECT_EQ(ReadBytes(Folder("Incoming") / "Eve.TYA")[1], av_Bookmark_kLogEntry);

    // The call began 42 seconds ago (set just before it ends, so that no second passes between).
    bm->callStart = av_Time_Now() - 42;
    av_Bookmark_OnDisconnect(cc);
    EXPECT_EQ(bm->inCall, 0);
    EXPECT_EQ(bm->total, 42u);
    av_Bookmark_UnlinkCall(cc);
    EXPECT_EQ(bm->connection, nullptr);

    // The same caller is found again after a restart, by user ID.
    Restart();
    CC* again = Caller("Eve", IP(10, 0, 0, 6), 9);
    av_Bookmark_LinkCall(again);
    ASSERT_NE(again->CC_Bookmark, nullptr);
    EXPECT_EQ(again->CC_Bookmark->total, 42u);
    EXPECT_EQ(Names(Folder("Autolog")).size(), 2u);  // Eve.TYB and the archive
}

struct ScreeningCase {
    const char* what;
    int mode;
    int event;        // call event, or 0 for an outgoing call
    const char* before;  // chosen/in force
    const char* after;
    uint8_t folder;   // where the bookmark is filed
};

// Call events raise or relax the screening as the user's answers say.
TEST_F(BookmarkStore, CallEventsChangeTheScreening) {
    const std::vector<ScreeningCase> cases = {
        {"refused in caller ID", 1, 3, "012/012", "022/022", av_Bookmark_kAutolog},
        {"refused in auto-accept", 0, 3, "012/012", "222/222", av_Bookmark_kAutolog},
        {"busy is only logged", 1, 5, "012/012", "012/012", av_Bookmark_kAutolog},
        {"blacklisted", 1, 4, "012/012", "333/333", av_Bookmark_kBlacklist},
        {"calling relaxes busy up to the mode", 1, 0, "222/222", "222/112", av_Bookmark_kAutolog},
        {"calling a blacklisted party relaxes nothing", 2, 0, "333/333", "333/333", av_Bookmark_kAutolog},
    };
    uint8_t id = 20;
    for (const ScreeningCase& c : cases) {
        SCOPED_TRACE(c.what);
        av_UI_Dir_AccessMode = static_cast<uint16_t>(c.mode);
        CC* cc = Caller("Pat", IP(10, 0, 1, id), id);
        id++;
        av_Bookmark_LinkCall(cc);
        av_Bookmark_Node* n = cc->CC_Bookmark;
        ASSERT_NE(n, nullptr);
        for (int m = 0; m < 3; m++) {
            n->chosen[m] = static_cast<uint8_t>(c.before[m] - '0');
            n->inForce[m] = static_cast<uint8_t>(c.before[4 + m] - '0');
        }
        if (c.event) {
            av_Bookmark_OnEvent(cc, c.event);
        } else {
            EXPECT_EQ(av_Bookmark_OnOutgoingCall(cc), c.before[0] == '3' ? 0 : 1);
        }
        n = cc->CC_Bookmark;
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(Actions(n), c.after);
        EXPECT_EQ(av_Bookmark_FolderKind(n), c.folder);
        EXPECT_EQ(av_Bookmark_IsBlacklisted(cc->CC_UserId), c.folder == av_Bookmark_kBlacklist);
        // Every event but blacklisting leaves a log entry.
        const uint8_t logFolder = c.event ? av_Bookmark_kIncoming : av_Bookmark_kOutgoing;
        EXPECT_EQ(av_Bookmark_FindByUser(av_Bookmark_Folder(logFolder), av_Bookmark_kLogEntry, cc->CC_UserId) != nullptr,
                  c.event != 4);
    }
    // What is in force comes back to what was chosen at the next start.
    av_UI_Dir_AccessMode = 1;
    Restart();
    for (uint8_t party : {20, 24}) {  // still in Autolog, and back from the archive
        CC* cc = Caller("Pat", IP(10, 0, 1, party), party);
        av_Bookmark_LinkCall(cc);
        ASSERT_NE(cc->CC_Bookmark, nullptr);
        EXPECT_EQ(Actions(cc->CC_Bookmark), party == 20 ? "022/022" : "222/222");
    }
}

// The remote window's blacklist command moves the bookmark to Blacklist with its name, and the
// Close carries the reason.
TEST_F(BookmarkStore, BlacklistFromTheRemoteWindow) {
    CC* cc = Caller("Mallory", IP(10, 0, 0, 66), 66);
    ASSERT_TRUE(av_Bookmark_SaveOrBlacklist(cc, 1));
    EXPECT_EQ(cc->CC_ReasonKind, 2);
    EXPECT_STREQ(cc->CC_ReasonText, "Blacklisted");
    EXPECT_EQ(Actions(cc->CC_Bookmark), "333/333");
    EXPECT_EQ(Names(Folder("Blacklist")), (std::set<std::string>{"Mallory.TYB"}));
    EXPECT_TRUE(Names(Folder("Autolog")).empty());
    EXPECT_TRUE(av_Bookmark_IsBlacklisted(cc->CC_UserId));
    // Deleting it from Blacklist takes it back to Autolog with the default screening.
    av_Bookmark_Delete(cc->CC_Bookmark);
    EXPECT_EQ(Actions(cc->CC_Bookmark), "012/012");
    EXPECT_EQ(Names(Folder("Autolog")), (std::set<std::string>{"Mallory.TYB"}));
    EXPECT_FALSE(av_Bookmark_IsBlacklisted(cc->CC_UserId));
}

// Saved bookmarks are named after the person; a second one of the same name sends the user to the
// editor, whose save with another name renames the file.
TEST_F(BookmarkStore, SavedNamesAreUniqueThroughTheEditor) {
    CC* first = Caller("Sam", IP(10, 0, 0, 1), 1);
    CC* second = Caller("Sam", IP(10, 0, 0, 2), 2);
    ASSERT_TRUE(av_Bookmark_SaveOrBlacklist(first, 0));
    EXPECT_TRUE(NullUi_State().editors.empty());
    ASSERT_TRUE(av_Bookmark_SaveOrBlacklist(second, 0));
    ASSERT_EQ(NullUi_State().editors.size(), 1u);
    EXPECT_TRUE(NullUi_State().editors[0].nameInUse);
    av_UI_BmEditRecord* r = NullUi_State().editors[0].record;
    EXPECT_EQ(r->bookmark, second->CC_Bookmark);
    EXPECT_EQ(Names(Folder("Saved")), (std::set<std::string>{"Sam.TYB", "Sam_111.TYB"}));
    std::strcpy(r->name, "Sam Two");
    ASSERT_TRUE(NullUi_FinishEditor(r, av_Bookmark_kEditSave));
    EXPECT_EQ(Names(Folder("Saved")), (std::set<std::string>{"Sam.TYB", "Sam Two.TYB"}));
    // Saving again a bookmark already in Saved opens its editor.
    ASSERT_TRUE(av_Bookmark_SaveOrBlacklist(first, 0));
    ASSERT_EQ(NullUi_State().editors.size(), 1u);
    EXPECT_FALSE(NullUi_State().editors[0].nameInUse);
    NullUi_FinishEditor(NullUi_State().editors[0].record, av_Bookmark_kEditCancel);
}

// A new bookmark made in the editor: address only, its IPv4 address parsed, filed in Saved.
TEST_F(BookmarkStore, NewBookmarkFromTheEditor) {
    av_Bookmark_OpenNewEditor();
    ASSERT_EQ(NullUi_State().editors.size(), 1u);
    av_UI_BmEditRecord* r = NullUi_State().editors[0].record;
    EXPECT_EQ(r->addressOnly, 1);
    EXPECT_EQ(r->mode, 1);
    EXPECT_EQ(std::string(r->screening, r->screening + 3), std::string("\0\1\2", 3));
    std::strcpy(r->name, "Zed");
    std::strcpy(r->address, "10.1.2.3");
    r->screening[2] = 1;
    ASSERT_TRUE(NullUi_FinishEditor(r, av_Bookmark_kEditSave));
    av_Bookmark_Node* n = Only(av_Bookmark_kSaved);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->name, "Zed");
    EXPECT_EQ(n->ip, IP(10, 1, 2, 3));
    EXPECT_EQ(n->flags & (av_Bookmark_kFlagEntry | av_Bookmark_kFlagAddressOnly), 0x05);
    EXPECT_EQ(Actions(n), "011/011");
    EXPECT_EQ(Names(Folder("Saved")), (std::set<std::string>{"Zed.TYB"}));
    // The editor's cycle of the screening for the current mode: ask, busy, accept.
    av_Bookmark_CycleScreening(n);
    EXPECT_EQ(Actions(n), "011/021");
    av_Bookmark_CycleScreening(n);
    EXPECT_EQ(Actions(n), "011/001");
}

// Names from the network become file names inside their folder and nowhere else.
TEST_F(BookmarkStore, HostilePeerNamesStayInTheirFolder) {
    const char* names[] = {"../../escape", "..", "a/b\\c:d", "\x01\x02", ""};
    uint8_t id = 40;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        CC* cc = Caller(name, IP(10, 0, 2, id), id);
        id++;
        av_Bookmark_LinkCall(cc);
        av_Bookmark_OnEvent(cc, 1);
        ASSERT_NE(cc->CC_Bookmark, nullptr);
        EXPECT_EQ(fs::path(cc->CC_Bookmark->file.path).parent_path(), Folder("Autolog"));
    }
    EXPECT_EQ(Names(Folder("Autolog")).size(), 5u);
    EXPECT_EQ(Names(Folder("Incoming")).size(), 5u);
    EXPECT_EQ(Names(Root()), (std::set<std::string>{"Autolog/", "Blacklist/", "Incoming/", "Outgoing/", "Saved/"}));
    EXPECT_FALSE(fs::exists(data_.Path() + "/escape.TYB"));
}

// At shutdown the logs keep at most 50 entries of the last three days; sub-folders are kept.
TEST_F(BookmarkStore, LogsArePrunedAtShutdown) {
    const int32_t now = av_Time_Now();
    for (int i = 0; i < 55; i++)
        WriteEntry(Folder("Incoming") / ("r" + std::to_string(i) + ".TYA"), "Recent", av_Bookmark_kLogEntry, now - i, 1);
    for (int i = 0; i < 5; i++)
        WriteEntry(Folder("Outgoing") / ("o" + std::to_string(i) + ".TYA"), "Old", av_Bookmark_kLogEntry,
                   now - 259201 - i, 2);
    WriteEntry(Folder("Outgoing") / "new.TYA", "New", av_Bookmark_kLogEntry, now, 3);
    fs::create_directories(Folder("Incoming") / "kept");
    av_Bookmark_ReloadFolder(av_Bookmark_Root());
    av_Bookmark_Shutdown();
    std::set<std::string> incoming = Names(Folder("Incoming"));
    EXPECT_EQ(incoming.size(), 51u);
    EXPECT_TRUE(incoming.count("kept/"));
    EXPECT_TRUE(incoming.count("r0.TYA"));  // the most recent are kept
    EXPECT_FALSE(incoming.count("r54.TYA"));
    EXPECT_EQ(Names(Folder("Outgoing")), (std::set<std::string>{"new.TYA"}));
}

// A bookmark file opened from outside joins Autolog (once) and is called.
TEST_F(BookmarkStore, OpeningAFileFromOutside) {
    const fs::path outside = fs::path(data_.Path()) / "Carol.tyb";
    WriteBytes(outside, GoldenRecord(3, kIdV3));
    av_File f;
    f.path = "\"" + outside.string() + "\"";
    av_File_OpenDocument(&f);
    av_Bookmark_Node* n = Only(av_Bookmark_kAutolog);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->name, "Carol");
    EXPECT_EQ(Bytes(n->userId, n->userId + 8), Bytes(kId, kId + 8));
    av_File_OpenDocument(&f);
    EXPECT_NE(Only(av_Bookmark_kAutolog), nullptr);
    // Anything else is ignored.
    const fs::path junk = fs::path(data_.Path()) / "junk.TYB";
    WriteBytes(junk, Bytes(10, 0xEE));
    av_File j;
    j.path = junk.string();
    av_Bookmark_OpenFile(&j);
    EXPECT_NE(Only(av_Bookmark_kAutolog), nullptr);
}

// The peer chooses the user ID it sends: one that another entry holds never takes away a bookmark
// the user made (saved or blacklisted), which stays linked to the call; an automatic entry gives
// way to the one that holds the ID.
TEST_F(BookmarkStore, APeersUserIdNeverDeletesTheUsersOwnBookmark) {
    CC* holder = Caller("Holder", IP(10, 0, 3, 1), 77);
    av_Bookmark_LinkCall(holder);
    const av_Bookmark_Node* held = holder->CC_Bookmark;
    ASSERT_NE(held, nullptr);
    const struct {
        const char* what;
        uint8_t folder;
        bool kept;
    } cases[] = {{"saved", av_Bookmark_kSaved, true},
                 {"blacklisted", av_Bookmark_kBlacklist, true},
                 {"automatic", av_Bookmark_kAutolog, false}};
    int host = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t ip = IP(10, 0, 3, host++);
        // The user's bookmark of an address, without a user ID.
        CC* first = Caller(c.what, ip, 0);
        av_Bookmark_LinkCall(first);
        av_Bookmark_Node* own = first->CC_Bookmark;
        ASSERT_NE(own, nullptr);
        if (c.folder != av_Bookmark_kAutolog) av_Bookmark_SaveOrBlacklist(first, c.folder == av_Bookmark_kBlacklist);
        ASSERT_EQ(av_Bookmark_FolderKind(own), c.folder);
        const fs::path file = own->file.path;
        // A call from that address names the other entry's ID.
        CC* call = Caller(c.what, ip, 0);
        av_Bookmark_LinkCall(call);
        ASSERT_EQ(call->CC_Bookmark, own);
        std::memcpy(call->CC_UserId, holder->CC_UserId, 8);
        av_Bookmark_LinkCall(call);
        EXPECT_EQ(fs::exists(file), c.kept);
        EXPECT_EQ(call->CC_Bookmark, c.kept ? own : held);
        if (c.kept) {
            EXPECT_EQ(av_Bookmark_FolderKind(own), c.folder);
            EXPECT_TRUE(av_Bookmark_IsZeroId(own->userId)) << "the peer's word is not taken into it";
        }
    }
    EXPECT_TRUE(fs::exists(held->file.path));
}

// Calls nobody answered (a dropped or lapsed notice, a busy answer) are what forged Opens cause:
// one entry per caller address a minute and twenty a minute in all, written by the file writer.
TEST_F(BookmarkStore, UnansweredCallsAreLoggedOncePerAddressAMinuteAndTwentyAMinuteInAll) {
    TestClock clock;
    clock.Set(5000000);
    plat_FileWriter_Start();
    auto logged = [&] {
        av_Bookmark_Through();
        return std::make_pair(Names(Folder("Incoming")).size(), Names(Folder("Autolog")).size());
    };
    CC* first = Caller("Anon", IP(10, 0, 2, 1), 0);
    av_Bookmark_OnEvent(first, 5);
    av_Bookmark_OnEvent(first, 5);  // the same address again within the minute
    EXPECT_EQ(logged(), std::make_pair(size_t{1}, size_t{1}));
    for (int i = 2; i <= 30; i++) av_Bookmark_OnEvent(Caller("Anon", IP(10, 0, 2, i), 0), 5);
    EXPECT_EQ(logged(), std::make_pair(size_t{20}, size_t{20}));
    // A minute on, the first caller is entered again (its entry brought up to date) and newcomers
    // find room.
    clock.Advance(60000);
    av_Bookmark_OnEvent(first, 5);
    av_Bookmark_OnEvent(Caller("Anon", IP(10, 0, 2, 31), 0), 5);
    EXPECT_EQ(logged(), std::make_pair(size_t{21}, size_t{21}));
    // What the writer wrote reads back as the store holds it.
    Restart();
    EXPECT_NE(av_Bookmark_FindByIP(av_Bookmark_Folder(av_Bookmark_kIncoming), av_Bookmark_kLogEntry, IP(10, 0, 2, 31)), nullptr);
    av_Bookmark_Shutdown();
    plat_FileWriter_Stop();
}

// A call event that moves a party's log entry into another folder (written behind) on a full disk:
// the old file goes only once the new one is in place, so the entry is still stored, and the store
// lists it where the disk has it. Once there is room, the next call moves it, and the party has
// one entry after a restart.
using BookmarkStoreOnSmallDisk = StoreTest;
TEST_F(BookmarkStoreOnSmallDisk, AnEntryThatCannotBeMovedKeepsItsFile) {
    if (!Test_InOwnMountNamespace()) return;
    TestSmallDisk disk;
    ASSERT_EQ(disk.Mount(data_.Path(), 64 * 1024), "");
    MakeFolders();
    const uint32_t ip = IP(10, 0, 3, 7);
    CC* cc = Caller("Mallory", ip, 0x42);
    const auto write = [&](const fs::path& file, uint8_t kind) {
        av_Bookmark_Node n{};
        n.kind = kind;
        n.flags = 1;
        std::strncpy(n.name, "Mallory", 20);
        std::memcpy(n.userId, cc->CC_UserId, 8);
        n.ip = ip;
        n.chosen[1] = n.inForce[1] = 1;
        n.chosen[2] = n.inForce[2] = 2;
        n.lastContact = av_Time_Now() - 100;
        av_Bookmark_Record r;
        av_Bookmark_PackRecord(&n, &r);
        WriteBytes(file, Bytes(r.bytes, r.bytes + sizeof r.bytes));
    };
    // Its log entry sits in a sub-folder of Incoming: an unanswered call files it in Incoming itself.
    fs::create_directories(Folder("Incoming") / "Earlier");
    const fs::path entry = Folder("Incoming") / "Earlier" / "Mallory.TYA";
    write(entry, av_Bookmark_kLogEntry);
    write(Folder("Autolog") / "Mallory.TYB", av_Bookmark_kBookmark);
    av_Bookmark_Initialize();
    ASSERT_NE(av_Bookmark_FindByUser(av_Bookmark_Folder(av_Bookmark_kIncoming), av_Bookmark_kLogEntry, cc->CC_UserId), nullptr);
    const std::string filler = Test_FillDisk(data_.Path());
    av_Bookmark_OnEvent(cc, 5);
    av_Bookmark_Through();
    EXPECT_TRUE(fs::exists(entry)) << "the entry's only file was deleted";
    const av_Bookmark_Node* log =
        av_Bookmark_FindByUser(av_Bookmark_Folder(av_Bookmark_kIncoming), av_Bookmark_kLogEntry, cc->CC_UserId);
    ASSERT_NE(log, nullptr);
    EXPECT_STREQ(log->parent->name, "Earlier") << "listed where the disk does not have it";
    fs::remove(filler);
    av_Bookmark_OnEvent(cc, 1);
    Restart();
    EXPECT_EQ(Names(Folder("Incoming")), (std::set<std::string>{"Earlier/", "Mallory.TYA"}));
    EXPECT_TRUE(Names(Folder("Incoming") / "Earlier").empty());
}

// A data folder on a full disk: every command of the user that changes an entry answers that it
// could not, the user is told which file or folder could not be written, every file keeps its
// bytes, and every entry in memory is what its file holds, also once the folders are read again.
class BookmarkStoreFullDisk : public StoreTest {
protected:
    // Every entry file's bytes, by path.
    std::map<std::string, Bytes> Files() const {
        std::map<std::string, Bytes> files;
        for (auto& e : fs::recursive_directory_iterator(Root()))
            if (e.is_regular_file()) files[e.path().string()] = ReadBytes(e.path());
        return files;
    }
    // Each entry as listed: its folder, its file and what it holds, which must be what the file holds.
    std::vector<std::string> Listing() {
        std::vector<std::string> out;
        for (const av_Bookmark_Node* f = av_Bookmark_Root()->firstChild; f; f = f->next)
            for (const av_Bookmark_Node* n = f->firstChild; n; n = n->next) {
                if (!av_Bookmark_IsEntry(n)) continue;
                av_Bookmark_Record r;
                av_Bookmark_PackRecord(n, &r);
                EXPECT_EQ(Bytes(r.bytes, r.bytes + sizeof r.bytes), ReadBytes(n->file.path)) << n->file.path;
                out.push_back(std::string(f->name) + "/" + fs::path(n->file.path).filename().string() + " " + n->name +
                              " " + Actions(n));
            }
        return out;
    }
};

TEST_F(BookmarkStoreFullDisk, AChangeThatCannotBeWrittenIsToldAndTakenBack) {
    if (!Test_InOwnMountNamespace()) return;
    TestSmallDisk disk;
    ASSERT_EQ(disk.Mount(data_.Path(), 64 * 1024), "");
    av_Bookmark_Initialize();
    ASSERT_NE(av_Bookmark_Root(), nullptr);
    // Alice called and is in Autolog and Incoming; Bob was saved.
    CC* alice = Caller("Alice", IP(10, 0, 0, 1), 1);
    av_Bookmark_LinkCall(alice);
    av_Bookmark_OnEvent(alice, 1);
    CC* bob = Caller("Bob", IP(10, 0, 0, 2), 2);
    ASSERT_TRUE(av_Bookmark_SaveOrBlacklist(bob, 0));
    av_Bookmark_Node* aliceBm = alice->CC_Bookmark;
    av_Bookmark_Node* bobBm = bob->CC_Bookmark;
    av_Bookmark_Node* aliceLog = av_Bookmark_Folder(av_Bookmark_kIncoming)->firstChild;
    ASSERT_EQ(av_Bookmark_FolderKind(aliceBm), av_Bookmark_kAutolog);
    ASSERT_EQ(av_Bookmark_FolderKind(bobBm), av_Bookmark_kSaved);
    ASSERT_TRUE(av_Bookmark_IsEntry(aliceLog));
    const std::map<std::string, Bytes> files = Files();
    const std::vector<std::string> listed = Listing();
    ASSERT_EQ(listed.size(), 3u);
    const std::string filler = Test_FillDisk(data_.Path());
    const std::string root = Root().string();

    auto editor = [](av_Bookmark_Node* n) {
        if (n)
            av_Bookmark_OpenEditor(n, false);
        else
            av_Bookmark_OpenNewEditor();
        av_UI_BmEditRecord* r = NullUi_State().editors.empty() ? nullptr : NullUi_State().editors.back().record;
        if (r) {
            std::strcpy(r->name, "Robert");
            std::strcpy(r->address, "10.0.0.3");
            r->screening[0] = 2;
        }
        return r;
    };
    // Each command, whether it answers (then that it could not), and what the user is told of.
    const struct {
        const char* what;
        std::function<bool()> command;
        bool answers;
        std::string notWritten;
    } cases[] = {
        {"screening of a caller", [&] { return av_Bookmark_CycleScreening(aliceBm); }, true, aliceBm->file.path},
        {"screening of a log entry", [&] { return av_Bookmark_CycleScreening(aliceLog); }, true, aliceLog->file.path},
        {"saving a caller", [&] { return av_Bookmark_SaveOrBlacklist(alice, 0); }, true, root + "/Saved"},
        {"blacklisting a caller", [&] { return av_Bookmark_SaveOrBlacklist(alice, 1); }, true, root + "/Blacklist"},
        {"saving in the editor", [&] { return NullUi_FinishEditor(editor(bobBm), av_Bookmark_kEditSave); }, false,
         bobBm->file.path},
        {"a new bookmark in the editor",
         [&] { return NullUi_FinishEditor(editor(nullptr), av_Bookmark_kEditSave); }, false, root + "/Saved"},
        {"deleting a saved bookmark", [&] { av_Bookmark_Delete(bobBm); return false; }, false, root + "/Autolog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NullUi_State().alerts.clear();
        const bool done = c.command();
        if (c.answers) EXPECT_FALSE(done) << "the command answers that it could not";
        ASSERT_FALSE(NullUi_State().alerts.empty()) << "the user is told";
        EXPECT_EQ(NullUi_State().alerts.front(), "Could not write " + c.notWritten + ".");
        EXPECT_EQ(Files(), files) << "every file keeps its bytes";
        EXPECT_EQ(Listing(), listed) << "what is listed is what is stored";
    }

    av_Bookmark_ReloadFolder(av_Bookmark_Root());
    EXPECT_EQ(Listing(), listed);
    fs::remove(filler);
    Restart();
    EXPECT_EQ(Listing(), listed);
    // With room again the same change is made.
    av_Bookmark_Node* again = av_Bookmark_Folder(av_Bookmark_kAutolog)->firstChild;
    ASSERT_TRUE(av_Bookmark_CycleScreening(again));
    EXPECT_EQ(Actions(again), "012/022");
    EXPECT_NE(Listing(), listed);
}

// Calls on a full disk: the contact log, which the file writer writes, could not be written, and
// the user is told so, whether the call was answered or not.
TEST_F(BookmarkStoreFullDisk, AContactLogThatCannotBeWrittenIsTold) {
    if (!Test_InOwnMountNamespace()) return;
    TestSmallDisk disk;
    ASSERT_EQ(disk.Mount(data_.Path(), 64 * 1024), "");
    plat_FileWriter_Start();
    av_Bookmark_Initialize();
    ASSERT_NE(av_Bookmark_Root(), nullptr);
    Test_FillDisk(data_.Path());
    const std::string root = Root().string();
    for (int event : {1, 5}) {
        SCOPED_TRACE(event);
        NullUi_State().alerts.clear();
        av_Bookmark_OnEvent(Caller("Caller", IP(10, 0, 0, static_cast<uint8_t>(event)), static_cast<uint8_t>(event)), event);
        av_Bookmark_Through();
        ASSERT_FALSE(NullUi_State().alerts.empty()) << "the user is told";
        for (const std::string& alert : NullUi_State().alerts) EXPECT_EQ(alert, "Could not write " + root + ".");
    }
    av_Bookmark_Shutdown();
    plat_FileWriter_Stop();
}

}  // namespace
