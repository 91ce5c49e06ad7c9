// The bookmark store: the folder tree of bookmarks and contact-log entries in memory, kept in step
// with one file per entry on disk, and the call screening that the incoming-call decision reads.
#include "calls/bookmarks.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "calls/bookmarks_internal.h"
#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "calls/directory_client.h"
#include "transport/log.h"
#include "transport/queue.h"
#include "transport/text.h"
#include "transport/timestamp.h"
#include "calls/bridge.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr const char* kRootName = "Tessaly Bookmarks";

// Calls nobody answered (a busy answer, a call notice dropped or lapsed) are what strangers cause
// with one datagram each, so their entries are bounded: one per caller address a minute, and so
// many a minute in all. The rest are counted and said in one log line.
constexpr uint64_t kUnansweredWindowMs = 60000;
constexpr int kUnansweredPerMinute = 20;

struct UnansweredGate {
    uint64_t windowStart = 0;
    int taken = 0;       // entries let through in this window
    uint32_t skipped = 0;
    struct Recent {
        uint32_t ip;
        uint64_t at;
    } recent[2 * kUnansweredPerMinute] = {};  // every address let through within the last minute
    int next = 0;
};

struct Store {
    bool running = false;
    bool poolReady = false;
    uint8_t forTheLog = 0;  // nesting depth of the call events, whose nodes leave the reserve alone
    av_Pool pool;
    av_Bookmark_Node* root = nullptr;
    uint32_t lastId = 0;                // of the node taken last
    av_Bookmark_Node* folders[6] = {};  // by kind - 16: root, Incoming, Outgoing, Blacklist, Saved, Autolog
    uint8_t connectStatus = 0;          // of the directory connect request
    bool behind = false;                // the files of the event under way go to the file writer
    UnansweredGate gate;
};

Store g_store;

// ---- Nodes ----

av_Bookmark_Node* NewNode() {
    if (!g_store.poolReady) return nullptr;
    if (g_store.forTheLog && g_store.pool.count <= av_Bookmark_kUserReserve) return nullptr;
    void* mem = av_Pool_Alloc(&g_store.pool);
    if (!mem) return nullptr;
    std::memset(mem, 0, sizeof(av_Bookmark_Node));
    auto* n = new (mem) av_Bookmark_Node{};
    if (++g_store.lastId == 0) ++g_store.lastId;
    n->id = g_store.lastId;
    return n;
}

void FreeNode(av_Bookmark_Node* n) {
    if (n->connection && n->connection->CC_Bookmark == n) n->connection->CC_Bookmark = nullptr;
    n->~av_Bookmark_Node();
    std::memset(static_cast<void*>(n), 0, sizeof(av_Bookmark_Node));
    av_Pool_Free(&g_store.pool, n);
}

bool IsFolder(const av_Bookmark_Node* n) { return n->kind >= av_Bookmark_kRoot && n->kind <= av_Bookmark_kAutolog; }

void Unlink(av_Bookmark_Node* n) {
    if (av_Bookmark_Node* p = n->parent) {
        if (p->firstChild == n) p->firstChild = n->next;
    }
    if (n->prev) n->prev->next = n->next;
    if (n->next) n->next->prev = n->prev;
    n->next = n->prev = nullptr;
    n->parent = nullptr;
}

void FreeTree(av_Bookmark_Node* n) {
    while (av_Bookmark_Node* c = n->firstChild) {
        Unlink(c);
        FreeTree(c);
    }
    FreeNode(n);
}

void FreeChildren(av_Bookmark_Node* folder) {
    while (av_Bookmark_Node* c = folder->firstChild) {
        Unlink(c);
        FreeTree(c);
    }
}

av_Bookmark_Node* FolderOfKind(uint8_t kind) {
    if (kind < av_Bookmark_kRoot || kind > av_Bookmark_kAutolog) return nullptr;
    return g_store.folders[kind - av_Bookmark_kRoot];
}

int CompareNames(const char* a, const char* b) {
    for (int i = 0; i < av_Bookmark_kNameSize; i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

void LinkBefore(av_Bookmark_Node* folder, av_Bookmark_Node* at, av_Bookmark_Node* last, av_Bookmark_Node* n) {
    n->parent = folder;
    if (at) {
        n->next = at;
        n->prev = at->prev;
        if (at->prev) at->prev->next = n;
        else folder->firstChild = n;
        at->prev = n;
    } else {
        n->prev = last;
        n->next = nullptr;
        if (last) last->next = n;
        else folder->firstChild = n;
    }
}

void Insert(av_Bookmark_Node* folder, av_Bookmark_Node* n) {
    av_Bookmark_Node* last = nullptr;
    av_Bookmark_Node* at = folder->firstChild;
    switch (av_Bookmark_FolderKind(folder)) {
        case av_Bookmark_kRoot:
            break;
        case av_Bookmark_kSaved:
        case av_Bookmark_kBlacklist:
            for (; at && CompareNames(at->name, n->name) <= 0; at = at->next) last = at;
            break;
        default:
            // Files first, most recent contact first; then sub-folders.
            for (; at && !IsFolder(at); at = at->next) {
                if (!IsFolder(n) && at->lastContact <= n->lastContact) break;
                last = at;
            }
            break;
    }
    LinkBefore(folder, at, last, n);
}

// Files whose order may have changed move to their place again.
void Reposition(av_Bookmark_Node* n) {
    av_Bookmark_Node* folder = n->parent;
    if (!folder) return;
    Unlink(n);
    Insert(folder, n);
}

bool IsLive(const av_Bookmark_Node* from, const av_Bookmark_Node* n) {
    for (const av_Bookmark_Node* c = from; c; c = c->next) {
        if (c == n) return true;
        if (c->firstChild && IsLive(c->firstChild, n)) return true;
    }
    return false;
}

bool IsLiveNode(const av_Bookmark_Node* n) { return n && g_store.root && IsLive(g_store.root, n); }

uint16_t AccessMode() { return av_UI_Dir_AccessMode <= 2 ? av_UI_Dir_AccessMode : 1; }

void Refresh() {
    av_UI_Dir_RefreshBookmarks(false);
    av_UI_Dir_UpdateUserMarks(nullptr);
}

av_Bookmark_Node* FindByPath(av_Bookmark_Node* from, const std::string& path) {
    for (av_Bookmark_Node* c = from ? from->firstChild : nullptr; c; c = c->next) {
        if (c->file.path == path) return c;
        if (IsFolder(c))
            if (av_Bookmark_Node* f = FindByPath(c, path)) return f;
    }
    return nullptr;
}

// An entry whose new file the writer could not make (a full disk, a name taken) is still in its old
// file: it goes back to that file and the folder that holds it, as the disk has it.
void TakeBackFailedMoves() {
    for (const auto& [fresh, old] : plat_FileWriter_TakeFailedMoves()) {
        av_Bookmark_Node* n = FindByPath(g_store.root, fresh);
        if (!n) continue;
        av_Log_Text(1, "!An entry could not be moved and stays where it was");
        n->file.path = old;
        std::string folderPath = av_File_FolderOf(old);
        if (folderPath.size() > 1) folderPath.pop_back();
        av_Bookmark_Node* folder = FindByPath(g_store.root, folderPath);
        if (folder && IsFolder(folder) && folder != n->parent) {
            Unlink(n);
            Insert(folder, n);
        }
    }
}

// A save that could not be made is said to the user in the words the program has for a file it
// cannot write: path names the file, or the folder a new file was to go in.
void SayNotWritten(const std::string& path) {
    const std::string text = "Could not write " + path + ".";
    av_Log_Text(1, ("!" + text).c_str());
    av_UI_Alert(text.c_str());
}

void ReportWriterFailures() {
    if (const uint32_t n = plat_FileWriter_TakeFailures()) {
        av_Log_TextInt(1, "!Contact-log files the writer could not write:", static_cast<int>(n));
        if (g_store.root) SayNotWritten(g_store.root->file.path);
    }
    TakeBackFailedMoves();
}

void SayUnansweredSkipped() {
    if (!g_store.gate.skipped) return;
    av_Log_TextInt(2, "!Unanswered calls left out of the contact log in a minute:", static_cast<int>(g_store.gate.skipped));
    g_store.gate.skipped = 0;
}

// Whether a call from ip that nobody answered goes into the contact log.
bool AdmitUnanswered(uint32_t ip) {
    UnansweredGate& g = g_store.gate;
    const uint64_t now = plat_Clock_Ms64();
    if (now - g.windowStart >= kUnansweredWindowMs) {
        SayUnansweredSkipped();
        g.windowStart = now;
        g.taken = 0;
    }
    bool seen = false;
    for (const UnansweredGate::Recent& r : g.recent)
        if (r.at && r.ip == ip && now - r.at < kUnansweredWindowMs) seen = true;
    if (seen || g.taken >= kUnansweredPerMinute) {
        g.skipped++;
        return false;
    }
    g.taken++;
    g.recent[g.next] = {ip, now ? now : 1};
    g.next = (g.next + 1) % static_cast<int>(sizeof g.recent / sizeof g.recent[0]);
    return true;
}

// A party the user knows is not held to the strangers' limits, so that no flood keeps its missed
// call out of the log; calls in its name are still logged at most once a minute.
bool AdmitKnownUnanswered(av_Bookmark_Node* n) {
    const uint64_t now = plat_Clock_Ms64();
    if (n->missedLogged && now - n->missedLogged < kUnansweredWindowMs) {
        g_store.gate.skipped++;
        return false;
    }
    n->missedLogged = now ? now : 1;
    return true;
}

// While a call event is filed, its files are handed to the file writer: nothing a caller sends
// (a datagram from a stranger included) makes the loop wait for the disk.
struct WriteBehind {
    explicit WriteBehind(bool on) : was(g_store.behind) {
        if (on && !was) ReportWriterFailures();  // before the event finds its entries
        g_store.behind = was || on;
    }
    ~WriteBehind() { g_store.behind = was; }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    bool was;
};

void DeleteEntryFile(av_File* file) {
    if (g_store.behind) {
        plat_FileWriter_Delete(file->path);
        return;
    }
    av_Bookmark_ThroughFor(file->path);
    av_File_DeleteFile(file);
}

// Gives an entry's file another name in its folder (a name that is free); written behind, the
// writer makes the new file from the entry and deletes the old one once it is in place.
bool RenameEntryFile(av_Bookmark_Node* n, const char* name) {
    if (!g_store.behind) {
        av_Bookmark_ThroughFor(n->file.path);
        return av_File_Rename(&n->file, name) == 0;
    }
    if (!av_File_IsSafeName(name)) return false;
    const std::string old = n->file.path;
    const std::string fresh = av_File_FolderOf(old) + name;
    av_Bookmark_Record record;
    av_Bookmark_PackRecord(n, &record);
    plat_FileWriter_Put(fresh, record.bytes, sizeof record.bytes, true, old);
    n->file.path = fresh;
    return true;
}

// ---- Loading ----

// At start-up (reset), the temporary files of rewrites that a copy stopped half way left behind
// are deleted: the entry each was to replace is still whole.
void LoadFolder(av_Bookmark_Node* folder, bool reset) {
    av_Bookmark_ThroughFor(folder->file.path);
    // The listing is taken whole first: reading converts old files in place, and a folder that
    // changes while it is listed may list a name twice.
    struct Entry {
        std::string path;
        bool folder;
    };
    std::vector<Entry> entries;
    std::vector<av_File> stale;
    av_File_Cursor* cursor = nullptr;
    av_File entry;
    while (av_File_NextInFolder(&folder->file, &cursor, &entry) == 0) {
        std::string name;
        av_File_GetName(&entry, &name);
        if (reset && !entry.folder && av_File_IsRewriteTemp(name.c_str()))
            stale.push_back(entry);
        else
            entries.push_back({entry.path, entry.folder != 0});
    }
    for (av_File& f : stale) {
        av_Log_Text(2, "Stale temporary file removed");
        av_File_DeleteFile(&f);
    }
    const bool autolog = av_Bookmark_FolderKind(folder) == av_Bookmark_kAutolog;
    for (const Entry& e : entries) {
        if (autolog && g_store.pool.count < av_Bookmark_kAutologReserve) break;
        av_Bookmark_Node* n = NewNode();
        if (!n) break;
        n->file.path = e.path;
        n->parent = folder;
        if (e.folder) {
            av_File_GetInfo(&n->file);
            std::string name;
            av_File_GetName(&n->file, &name);
            av_Str_Copy(n->name, sizeof n->name, name.c_str(), av_Bookmark_kNameSize);
            n->kind = folder->kind;
            n->parent = nullptr;
            Insert(folder, n);
            LoadFolder(n, reset);
            continue;
        }
        if (av_Bookmark_ReadFile(n) != 0) {
            FreeNode(n);
            continue;
        }
        if (reset) std::memcpy(n->inForce, n->chosen, 3);
        n->parent = nullptr;
        Insert(folder, n);
    }
}

av_Bookmark_Node* MakeFolder(const char* name, uint8_t kind) {
    av_Bookmark_Node* n = NewNode();
    if (!n) return nullptr;
    if (av_File_OpenFolder(&g_store.root->file, name, &n->file) != 0) {
        av_Log_Text(1, "!Bookmark folder cannot be opened");
        FreeNode(n);
        return nullptr;
    }
    av_Str_Copy(n->name, sizeof n->name, name, av_Bookmark_kNameSize);
    n->kind = kind;
    Insert(g_store.root, n);
    g_store.folders[kind - av_Bookmark_kRoot] = n;
    return n;
}

// ---- Look-ups ----

bool SameParty(const av_Bookmark_Node* n, const uint8_t userId[8], uint32_t ip) {
    if (!av_Bookmark_IsZeroId(userId)) return std::memcmp(n->userId, userId, 8) == 0;
    return ip != 0 && n->ip == ip;
}

template <typename Match>
av_Bookmark_Node* Find(av_Bookmark_Node* from, uint8_t kind, const Match& match) {
    if (!from) return nullptr;
    for (av_Bookmark_Node* c = from->firstChild; c; c = c->next) {
        if (c->kind == kind && match(c)) return c;
        if (IsFolder(c))
            if (av_Bookmark_Node* f = Find(c, kind, match)) return f;
    }
    return nullptr;
}

// The party's bookmark anywhere in the tree, else restored from the archive. A party that sends an
// ID no bookmark holds is still the one the user blacklisted at its address while it had no ID
// (a call placed to an address learns none for the bookmark; the editor stores none).
av_Bookmark_Node* FindBookmark(const uint8_t userId[8], uint32_t ip) {
    const bool byId = !av_Bookmark_IsZeroId(userId);
    av_Bookmark_Node* n = byId ? av_Bookmark_FindByUser(g_store.root, av_Bookmark_kBookmark, userId)
                               : av_Bookmark_FindByIP(g_store.root, av_Bookmark_kBookmark, ip);
    if (n) return n;
    av_Bookmark_ArchiveEntry* e = byId ? av_Bookmark_ArchiveFindByUser(userId) : av_Bookmark_ArchiveFindByIP(ip);
    if (e) return av_Bookmark_ArchiveRestore(e);
    if (!byId || ip == 0) return nullptr;
    return Find(FolderOfKind(av_Bookmark_kBlacklist), av_Bookmark_kBookmark,
                [ip](const av_Bookmark_Node* c) { return c->ip == ip && av_Bookmark_IsZeroId(c->userId); });
}

av_Bookmark_Node* FindLogEntry(uint8_t folderKind, const av_Bookmark_Node* of) {
    return Find(FolderOfKind(folderKind), av_Bookmark_kLogEntry,
                [of](const av_Bookmark_Node* c) { return SameParty(c, of->userId, of->ip); });
}

// ---- Filing ----

void RemoveNode(av_Bookmark_Node* n) {
    if (!IsFolder(n) || !n->firstChild) DeleteEntryFile(&n->file);
    Unlink(n);
    FreeTree(n);
}

// The node takes a new file in folder written from record; the old file goes once the new is in
// place, and stays when the new one cannot be made (a full disk, a name taken meanwhile).
bool MoveTo(av_Bookmark_Node* n, av_Bookmark_Node* folder, av_Bookmark_Record record) {
    av_File fresh;
    if (av_Bookmark_WriteFile(folder, &record, &fresh, &n->file) != 0) return false;
    if (!g_store.behind) DeleteEntryFile(&n->file);  // behind, the writer's job deletes it
    Unlink(n);
    n->file = fresh;
    av_Bookmark_UnpackRecord(record.bytes, sizeof record.bytes, n);
    Insert(folder, n);
    return true;
}

// A file that cannot be rewritten leaves its node as it was; notWritten takes the first such path.
bool Rewrite(av_Bookmark_Node* n, av_Bookmark_Record record, std::string* notWritten) {
    if (av_Bookmark_RewriteFile(n, &record) != 0) {
        if (notWritten->empty()) *notWritten = n->file.path;
        return false;
    }
    Reposition(n);
    return true;
}

bool MoveOrSay(av_Bookmark_Node* n, av_Bookmark_Node* folder, const av_Bookmark_Record& record,
               std::string* notWritten) {
    if (MoveTo(n, folder, record)) return true;
    if (notWritten->empty()) *notWritten = folder->file.path;
    return false;
}

bool NamedAfter(const av_Bookmark_Node* n, const char* wanted) {
    std::string current;
    av_File_GetName(&n->file, &current);
    return current == wanted;
}

void RenameLogEntry(av_Bookmark_Node* log, const char* name) {
    if (!log || !log->parent) return;
    char wanted[av_File_kNameBufferSize] = {};
    std::snprintf(wanted, sizeof wanted, "%s.TYA", name);
    if (NamedAfter(log, wanted)) return;
    char unique[av_File_kNameBufferSize] = {};
    av_Str_Copy(unique, sizeof unique, name, av_Bookmark_kNameSize);
    if (av_File_MakeUniqueName(&log->parent->file, unique, ".TYA") == 0) RenameEntryFile(log, unique);
}

// A bookmark in Saved or Blacklist is named after the person; a name taken by another file sends
// the user to the editor to choose another.
void RenameAfterName(av_Bookmark_Node* bm) {
    const uint8_t kind = av_Bookmark_FolderKind(bm);
    if (kind != av_Bookmark_kSaved && kind != av_Bookmark_kBlacklist) return;
    char safe[av_File_kNameBufferSize] = {};
    av_Str_Copy(safe, av_Bookmark_kNameSize + 1, bm->name, av_Bookmark_kNameSize);
    av_File_MakeSafeName(safe, av_Bookmark_kNameSize + 1);
    char wanted[av_File_kNameBufferSize] = {};
    std::snprintf(wanted, sizeof wanted, "%s.TYB", safe);
    if (NamedAfter(bm, wanted)) return;
    // Done at once, the name is looked for once the writer's jobs on it are done.
    if (!g_store.behind) av_Bookmark_ThroughFor(av_File_FolderOf(bm->file.path) + wanted);
    av_File other;
    if (av_File_FindInFolder(&bm->parent->file, wanted, &other) == 0) {
        av_Bookmark_OpenEditor(bm, true);
        return;
    }
    if (!RenameEntryFile(bm, wanted)) return;
    RenameLogEntry(FindLogEntry(av_Bookmark_kIncoming, bm), safe);
    RenameLogEntry(FindLogEntry(av_Bookmark_kOutgoing, bm), safe);
}

// True when the node's own entry in folder was written; a file that could not be written is said
// to the user.
bool StoreEntry(av_Bookmark_Node* folder, av_Bookmark_Node* node, bool rename) {
    if (!folder || !av_Bookmark_IsEntry(node)) return false;
    av_Bookmark_Record record;
    av_Bookmark_PackRecord(node, &record);
    av_Bookmark_Node* bm = node;
    if (node->kind == av_Bookmark_kLogEntry) {
        bm = av_Bookmark_IsZeroId(node->userId) ? av_Bookmark_FindByIP(g_store.root, av_Bookmark_kBookmark, node->ip)
                                                : av_Bookmark_FindByUser(g_store.root, av_Bookmark_kBookmark, node->userId);
        if (!bm) {
            av_Bookmark_Record copy = record;
            bm = av_Bookmark_Create(FolderOfKind(av_Bookmark_kAutolog), &copy);
        }
    }
    av_Bookmark_Node* in = FindLogEntry(av_Bookmark_kIncoming, node);
    av_Bookmark_Node* out = FindLogEntry(av_Bookmark_kOutgoing, node);
    const uint8_t kind = av_Bookmark_FolderKind(folder);
    // The user is told of the entry filed, else of the first other file that could not be written.
    std::string notWritten, others;
    bool stored = false;
    if (kind == av_Bookmark_kIncoming || kind == av_Bookmark_kOutgoing) {
        av_Bookmark_Node* own = kind == av_Bookmark_kIncoming ? in : out;
        av_Bookmark_Node* other = kind == av_Bookmark_kIncoming ? out : in;
        if (bm) Rewrite(bm, record, &others);
        if (other) Rewrite(other, record, &others);
        if (own && own->parent == folder) {
            stored = Rewrite(own, record, &notWritten);
        } else if (own) {
            stored = MoveOrSay(own, folder, record, &notWritten);
        } else {
            av_Bookmark_Record copy = record;
            stored = av_Bookmark_Create(folder, &copy) != nullptr;
        }
    } else {
        if (in) Rewrite(in, record, &others);
        if (out) Rewrite(out, record, &others);
        if (bm && bm->parent == folder) {
            stored = Rewrite(bm, record, &notWritten);
        } else if (bm) {
            // Dropped from the archive only once it has left Autolog.
            const bool fromAutolog = av_Bookmark_FolderKind(bm) == av_Bookmark_kAutolog;
            stored = MoveOrSay(bm, folder, record, &notWritten);
            if (stored && fromAutolog) av_Bookmark_ArchiveDrop(bm);
        }
    }
    if (rename && bm && stored) RenameAfterName(bm);
    Refresh();
    if (notWritten.empty()) notWritten = others;
    if (!notWritten.empty()) SayNotWritten(notWritten);
    return stored;
}

// What a user's change to an entry touches, kept so that a change its file could not take is taken
// back: what is listed is what is stored.
struct EntryContents {
    explicit EntryContents(const av_Bookmark_Node* n) : kept(*n) {}
    void PutBack(av_Bookmark_Node* n) const {
        std::memcpy(n->name, kept.name, sizeof n->name);
        std::memcpy(n->password, kept.password, sizeof n->password);
        std::memcpy(n->address, kept.address, sizeof n->address);
        std::memcpy(n->comment, kept.comment, sizeof n->comment);
        std::memcpy(n->userId, kept.userId, sizeof n->userId);
        std::memcpy(n->chosen, kept.chosen, sizeof n->chosen);
        std::memcpy(n->inForce, kept.inForce, sizeof n->inForce);
        n->ip = kept.ip;
        n->flags = kept.flags;
    }
    av_Bookmark_Node kept;
};

// Files a node the user changed; the change is taken back when its file could not take it.
bool StoreChange(av_Bookmark_Node* folder, av_Bookmark_Node* node, bool rename, const EntryContents& before) {
    if (StoreEntry(folder, node, rename)) return true;
    before.PutBack(node);
    Refresh();
    return false;
}

void SetAll(av_Bookmark_Node* n, uint8_t action) {
    for (int m = 0; m < 3; m++) n->chosen[m] = n->inForce[m] = action;
}

void SetDefaults(av_Bookmark_Node* n) {
    for (int m = 0; m < 3; m++) n->chosen[m] = n->inForce[m] = static_cast<uint8_t>(m);
}

uint32_t ParseDotted(const char* text) {
    uint32_t ip = 0;
    return av_Str_ParseIP(text, &ip) ? ip : 0;
}

// ---- The contact log's bound ----

// A party that only ever called without an answer: never in a call, never called by the user, its
// screening as it was made. Such entries are all that unanswered calls may recycle, so that a flood
// of them never pushes out the user's genuine history.
bool OnlyUnanswered(const av_Bookmark_Node* n) {
    return n->total == 0 && n->callStart == 0 && n->chosen[0] == 0 && n->chosen[1] == 1 && n->chosen[2] == 2 &&
           !FindLogEntry(av_Bookmark_kOutgoing, n);
}

// Whether a call nobody answered goes into the contact log: a known party's by its own bound, a
// stranger's by the strangers' limits.
bool AdmitUnansweredCall(CC* cc) {
    if (cc && cc->CC_Bookmark && av_Bookmark_IsKnown(cc->CC_Bookmark)) return AdmitKnownUnanswered(cc->CC_Bookmark);
    return AdmitUnanswered(cc ? cc->CC_PeerAddr : 0);
}

// The party of the oldest contact in Autolog that no call holds goes (with onlyUnanswered, the
// oldest of those that OnlyUnanswered), with its log entries and their files; false when there is none.
bool RecycleOldest(bool onlyUnanswered) {
    av_Bookmark_Node* autolog = FolderOfKind(av_Bookmark_kAutolog);
    if (!autolog) return false;
    av_Bookmark_Node* last = nullptr;
    for (av_Bookmark_Node* n = autolog->firstChild; n && !IsFolder(n); n = n->next) last = n;
    for (av_Bookmark_Node* n = last; n; n = n->prev) {
        if (n->kind != av_Bookmark_kBookmark || n->inCall || n->connection) continue;
        if (onlyUnanswered && !OnlyUnanswered(n)) continue;
        av_Log_Text(3, "Contact log full: the oldest caller's entries are recycled");
        for (uint8_t kind : {av_Bookmark_kIncoming, av_Bookmark_kOutgoing})
            while (av_Bookmark_Node* log = FindLogEntry(kind, n)) RemoveNode(log);
        RemoveNode(n);
        return true;
    }
    return false;
}

// While a call event runs, the nodes it makes are the contact log's: they never take the last
// av_Bookmark_kUserReserve nodes, which are kept for what the user saves, so that callers, real or
// forged, cannot crowd the user's own bookmarks out. Room for the few nodes one event makes is
// found first, before the event holds any node, by recycling the oldest callers' entries, those of
// strangers whose calls nobody answered before any other. The event's files, the recycled ones'
// included, are written behind: a call event never makes the loop wait for the disk.
enum class Recycle { kAny, kUnanswered, kNone };

struct ForTheLog {
    explicit ForTheLog(Recycle recycle = Recycle::kAny) {
        g_store.forTheLog++;
        while (recycle != Recycle::kNone && g_store.poolReady &&
               g_store.pool.count <= av_Bookmark_kUserReserve + kEventNodes &&
               (RecycleOldest(true) || (recycle == Recycle::kAny && RecycleOldest(false)))) {
        }
    }
    ~ForTheLog() { g_store.forTheLog--; }
    ForTheLog(const ForTheLog&) = delete;
    ForTheLog& operator=(const ForTheLog&) = delete;
    static constexpr int kEventNodes = 3;  // a bookmark, and log entries made for it
    WriteBehind behind{true};  // set before the constructor recycles
};

// What a call event may recycle. What a caller alone sets off (a call left unanswered, refused as
// blacklisted) recycles only strangers' unanswered entries, so that no stranger's call ever pushes
// out the user's genuine history; a call the user answered, accepted or refused may recycle the
// oldest caller. A blacklisted caller the decision refuses has its bookmark: only files change.
Recycle RecycleFor(const CC* cc, int event) {
    if (event == 5 || (event == 4 && cc && cc->CC_Bookmark)) return Recycle::kUnanswered;
    return Recycle::kAny;
}

// The node of a call event: its address noted and its last contact now.
av_Bookmark_Node* Touch(CC* cc) {
    av_Bookmark_Node* n = cc ? cc->CC_Bookmark : nullptr;
    if (!n) return nullptr;
    n->ip = cc->CC_PeerAddr;
    n->lastContact = av_Time_Now();
    return n;
}

// Finds the party's bookmark (or, with create, makes one in Autolog) and links it to the call;
// true when one was made.
bool Link(CC* cc, bool create) {
    if (!cc || !g_store.root) return false;
    av_Bookmark_Node* n = cc->CC_Bookmark;
    bool made = false;
    if (!n) {
        n = FindBookmark(cc->CC_UserId, cc->CC_PeerAddr);
        if (!n && create) {
            av_Bookmark_Record record;
            av_Bookmark_RecordForCall(cc, &record);
            n = av_Bookmark_Create(FolderOfKind(av_Bookmark_kAutolog), &record);
            made = n != nullptr;
        }
        if (!n) return false;
    } else if (av_Bookmark_IsZeroId(n->userId) && !av_Bookmark_IsZeroId(cc->CC_UserId)) {
        av_Bookmark_Node* found = FindBookmark(cc->CC_UserId, 0);
        const uint8_t folder = av_Bookmark_FolderKind(n);
        if (found && found != n && (folder == av_Bookmark_kSaved || folder == av_Bookmark_kBlacklist)) {
            // The peer chooses the ID it sends: a bookmark the user made stays, and stays linked,
            // whatever other entry holds that ID.
            av_Log_Text(2, "!Peer's user ID belongs to another bookmark; both kept");
        } else if (found && found != n) {
            RemoveNode(n);  // clears the call's link
            n = found;
        }
    }
    n->ip = cc->CC_PeerAddr;
    av_Str_Copy(n->callName, sizeof n->callName, cc->CC_PeerName, av_Bookmark_kNameSize);
    if (n->connection && n->connection != cc && n->connection->CC_Bookmark == n) n->connection->CC_Bookmark = nullptr;
    n->connection = cc;
    cc->CC_Bookmark = n;
    return made;
}

}  // namespace

uint8_t av_Bookmark_FolderKind(const av_Bookmark_Node* node) {
    if (!node) return 0;
    if (IsFolder(node)) return node->kind;
    return node->parent ? node->parent->kind : 0;
}

// ---- Start and stop ----

void av_Bookmark_Initialize() {
    if (g_store.running) return;
    av_Time_Initialize();
    g_store = Store{};
    av_Pool_Initialize(&g_store.pool, sizeof(av_Bookmark_Node), av_Bookmark_kPoolSize);
    g_store.poolReady = true;
    g_store.running = true;
    av_Bookmark_ArchiveInit();
    av_File data;
    av_Bookmark_Node* root = NewNode();
    if (!root || av_File_GetDataFolder(&data) != 0 || av_File_OpenFolder(&data, kRootName, &root->file) != 0) {
        av_Log_Text(1, "!Bookmark folder cannot be opened");
        if (root) FreeNode(root);
        av_UI_BmEdit_Initialize();
        return;
    }
    av_Str_Copy(root->name, sizeof root->name, kRootName, av_Bookmark_kNameSize);
    root->kind = av_Bookmark_kRoot;
    g_store.root = g_store.folders[0] = root;
    MakeFolder("Autolog", av_Bookmark_kAutolog);
    MakeFolder("Blacklist", av_Bookmark_kBlacklist);
    MakeFolder("Saved", av_Bookmark_kSaved);
    MakeFolder("Outgoing", av_Bookmark_kOutgoing);
    MakeFolder("Incoming", av_Bookmark_kIncoming);
    for (uint8_t kind : {av_Bookmark_kBlacklist, av_Bookmark_kSaved, av_Bookmark_kOutgoing, av_Bookmark_kIncoming,
                         av_Bookmark_kAutolog})
        if (av_Bookmark_Node* f = FolderOfKind(kind)) LoadFolder(f, true);
    av_Bookmark_LoadArchiveIndex();
    av_UI_BmEdit_Initialize();
}

void av_Bookmark_Shutdown() {
    if (!g_store.running) return;
    av_Bookmark_Through();  // the archive takes what is on the disk
    SayUnansweredSkipped();
    if (g_store.root) {
        av_Bookmark_PruneFolder(FolderOfKind(av_Bookmark_kIncoming));
        av_Bookmark_PruneFolder(FolderOfKind(av_Bookmark_kOutgoing));
        av_Bookmark_ArchiveAutolog();
        FreeTree(g_store.root);
    }
    av_Bookmark_ArchiveDispose();
    av_Pool_Dispose(&g_store.pool);
    av_UI_BmEdit_Shutdown();
    g_store = Store{};
}

av_Bookmark_Node* av_Bookmark_Root() { return g_store.root; }
av_Bookmark_Node* av_Bookmark_Folder(uint8_t kind) { return FolderOfKind(kind); }

void av_Bookmark_PruneFolder(av_Bookmark_Node* folder) {
    if (!folder) return;
    const int32_t now = av_Time_Now();
    int kept = 0;
    for (av_Bookmark_Node* n = folder->firstChild; n;) {
        av_Bookmark_Node* next = n->next;
        // Stamps come from files: the age is taken wide enough for any two of them.
        const int64_t age = static_cast<int64_t>(now) - n->lastContact;
        if (IsFolder(n) || (kept < av_Bookmark_kLogKeepCount && age <= av_Bookmark_kLogKeepSeconds)) {
            kept++;
        } else {
            RemoveNode(n);
        }
        n = next;
    }
}

av_Bookmark_Node* av_Bookmark_Create(av_Bookmark_Node* folder, av_Bookmark_Record* record) {
    if (!folder) return nullptr;
    av_Bookmark_Node* n = NewNode();
    if (!n) return nullptr;
    if (av_Bookmark_WriteFile(folder, record, &n->file) != 0) {
        FreeNode(n);
        SayNotWritten(folder->file.path);
        return nullptr;
    }
    if (!av_Bookmark_UnpackRecord(record->bytes, sizeof record->bytes, n)) {
        FreeNode(n);
        return nullptr;
    }
    Insert(folder, n);
    RenameAfterName(n);
    Refresh();
    return n;
}

// ---- Call events ----

bool av_Bookmark_LinkCall(CC* cc) {
    ForTheLog log;
    return Link(cc, true);
}

void av_Bookmark_LinkKnown(CC* cc) {
    // Every Open comes here before anyone answers it: nothing the datagram sets off waits for the
    // disk, and it recycles no one (a party restored from the archive needs room that is free).
    WriteBehind behind(true);
    ForTheLog log(Recycle::kNone);
    Link(cc, false);
}

int av_Bookmark_OnOutgoingCall(CC* cc) {
    ForTheLog log;
    Link(cc, true);
    av_Bookmark_Node* n = cc ? cc->CC_Bookmark : nullptr;
    if (!n) return 1;
    std::memcpy(cc->CC_Ticket2, n->localUserId, 8);
    const bool blacklisted = n->inForce[0] == av_Bookmark_kBlacklisted;
    const uint16_t mode = AccessMode();
    if (!blacklisted && n->inForce[mode] == av_Bookmark_kBusy)
        for (uint16_t m = 0; m <= mode; m++)
            if (n->inForce[m] == av_Bookmark_kBusy) n->inForce[m] = av_Bookmark_kAsk;
    StoreEntry(FolderOfKind(av_Bookmark_kOutgoing), n, false);
    return blacklisted ? 0 : 1;
}

void av_Bookmark_OnEvent(CC* cc, int event) {
    if (event != 1 && (event < 3 || event > 6)) return;
    ReportWriterFailures();
    const bool unanswered = event == 5;
    if (unanswered && !AdmitUnansweredCall(cc)) return;
    ForTheLog log(RecycleFor(cc, event));
    // An incoming call is entered in the log once it is answered or has waited its time out.
    if (cc && !cc->CC_Bookmark) Link(cc, true);
    av_Bookmark_Node* n = Touch(cc);
    if (!n) return;
    const int32_t now = n->lastContact;
    switch (event) {
        case 1:
            n->inCall = 1;
            n->callStart = now;
            StoreEntry(FolderOfKind(av_Bookmark_kIncoming), n, false);
            break;
        case 3:
            for (int m = AccessMode(); m <= 2; m++) {
                if (n->chosen[m] < av_Bookmark_kBusy) n->chosen[m] = av_Bookmark_kBusy;
                if (n->inForce[m] < av_Bookmark_kBusy) n->inForce[m] = av_Bookmark_kBusy;
            }
            StoreEntry(FolderOfKind(av_Bookmark_kIncoming), n, false);
            break;
        case 4:
            SetAll(n, av_Bookmark_kBlacklisted);
            StoreEntry(FolderOfKind(av_Bookmark_kBlacklist), n, true);
            break;
        case 5:
            StoreEntry(FolderOfKind(av_Bookmark_kIncoming), n, false);
            break;
        case 6:
            n->inCall = 1;
            n->callStart = now;
            StoreEntry(n->parent, n, false);
            break;
        default:
            break;
    }
}

// The result and the end of a call file only the entries the call has: they make no node, and so
// recycle none (a stranger's call that is refused or closed, at a quit too, ends here).
void av_Bookmark_OnOutgoingResult(CC* cc, bool connected) {
    ForTheLog log(Recycle::kNone);
    av_Bookmark_Node* n = Touch(cc);
    if (!n) return;
    if (connected) {
        n->inCall = 1;
        n->callStart = n->lastContact;
    }
    StoreEntry(n->parent, n, false);
}

void av_Bookmark_OnDisconnect(CC* cc) {
    ForTheLog log(Recycle::kNone);
    av_Bookmark_Node* n = Touch(cc);
    if (!n) return;
    const int32_t now = n->lastContact;
    if (n->inCall) {
        const int64_t seconds = static_cast<int64_t>(now) - n->callStart;
        if (seconds > 0) n->total += static_cast<uint32_t>(seconds);
        n->callStart = now;
    }
    n->inCall = 0;
    StoreEntry(n->parent, n, false);
    char when[64];
    av_Time_Format(now, when, sizeof when);
    char line[160];
    std::snprintf(line, sizeof line, "Disconnect, duration = %u %s", n->total, when);
    av_Log_Text(3, line);
}

bool av_Bookmark_IsKnown(const av_Bookmark_Node* node) {
    if (!av_Bookmark_IsEntry(node)) return false;
    const uint8_t folder = av_Bookmark_FolderKind(node);
    return folder == av_Bookmark_kSaved || folder == av_Bookmark_kBlacklist || !OnlyUnanswered(node);
}

bool av_Bookmark_IsKnownCaller(const uint8_t userId[8], uint32_t ip) {
    if (!g_store.root || !userId) return false;
    return av_Bookmark_IsKnown(av_Bookmark_IsZeroId(userId)
                                   ? av_Bookmark_FindByIP(g_store.root, av_Bookmark_kBookmark, ip)
                                   : av_Bookmark_FindByUser(g_store.root, av_Bookmark_kBookmark, userId));
}

void av_Bookmark_UnlinkCall(CC* cc) {
    if (!cc || !cc->CC_Bookmark) return;
    if (cc->CC_Bookmark->connection == cc) cc->CC_Bookmark->connection = nullptr;
}

bool av_Bookmark_SaveOrBlacklist(CC* cc, int kind) {
    Link(cc, true);  // the user's command: it may take the reserve
    av_Bookmark_Node* n = cc ? cc->CC_Bookmark : nullptr;
    if (!n) return false;
    const uint8_t folder = av_Bookmark_FolderKind(n);
    if (kind == 1) {
        av_CC_SetReason(cc, 2, "Blacklisted");
        if (folder != av_Bookmark_kBlacklist) {
            const EntryContents before(n);
            SetAll(n, av_Bookmark_kBlacklisted);
            return StoreChange(FolderOfKind(av_Bookmark_kBlacklist), n, true, before);
        }
    } else if (folder == av_Bookmark_kSaved || folder == av_Bookmark_kBlacklist) {
        av_Bookmark_OpenEditor(n, false);
    } else {
        return StoreEntry(FolderOfKind(av_Bookmark_kSaved), n, true);
    }
    return true;
}

bool av_Bookmark_IsBlacklisted(const uint8_t userId[8]) {
    if (!userId || av_Bookmark_IsZeroId(userId)) return false;
    return av_Bookmark_FindByUser(FolderOfKind(av_Bookmark_kBlacklist), av_Bookmark_kBookmark, userId) != nullptr;
}

// ---- Directory window and browser ----

void av_Bookmark_AddDirectoryUser(const uint8_t userId[8], const char* name, const char* comment) {
    if (!g_store.root || !userId || av_Bookmark_IsZeroId(userId)) return;
    if (av_Bookmark_Node* n = FindBookmark(userId, 0)) {
        if (av_Bookmark_FolderKind(n) == av_Bookmark_kAutolog)
            StoreEntry(FolderOfKind(av_Bookmark_kSaved), n, true);
        else
            av_Bookmark_OpenEditor(n, false);
        return;
    }
    av_Bookmark_Record record;
    av_Bookmark_RecordForDirectoryUser(userId, name, comment, &record);
    av_Bookmark_Create(FolderOfKind(av_Bookmark_kSaved), &record);
}

bool av_Bookmark_CycleScreening(av_Bookmark_Node* node) {
    if (!av_Bookmark_IsEntry(node) || node->inForce[0] == av_Bookmark_kBlacklisted) return false;
    const EntryContents before(node);
    uint8_t& action = node->inForce[AccessMode()];
    action = action >= av_Bookmark_kBusy ? uint8_t{av_Bookmark_kAccept} : static_cast<uint8_t>(action + 1);
    return StoreChange(node->parent, node, false, before);
}

void av_Bookmark_Delete(av_Bookmark_Node* node) {
    if (!IsLiveNode(node) || node == g_store.root) return;
    for (av_Bookmark_Node* f : g_store.folders)
        if (f == node) return;
    const uint8_t folder = av_Bookmark_FolderKind(node);
    if (av_Bookmark_IsEntry(node) && (folder == av_Bookmark_kSaved || folder == av_Bookmark_kBlacklist)) {
        const EntryContents before(node);
        SetDefaults(node);
        StoreChange(FolderOfKind(av_Bookmark_kAutolog), node, false, before);
    } else {
        RemoveNode(node);
    }
    Refresh();
}

void av_Bookmark_ReloadFolder(av_Bookmark_Node* node) {
    if (!IsLiveNode(node) || !IsFolder(node)) return;
    if (node == g_store.root) {
        for (int k = av_Bookmark_kIncoming; k <= av_Bookmark_kAutolog; k++)
            if (av_Bookmark_Node* f = FolderOfKind(static_cast<uint8_t>(k))) {
                FreeChildren(f);
                LoadFolder(f, false);
            }
    } else {
        FreeChildren(node);
        LoadFolder(node, false);
    }
    Refresh();
}

void av_Bookmark_Connect(av_Bookmark_Node* node) {
    if (!av_Bookmark_IsEntry(node)) return;
    const uint8_t share = (node->flags & av_Bookmark_kFlagShare) ? 1 : 0;
    if (node->flags & av_Bookmark_kFlagAddressOnly) {
        if (node->address[0]) av_CC_Initiate(0, node->address, 0, 0, share, share, node->name, nullptr, nullptr);
    } else if (!av_Bookmark_IsZeroId(node->userId) && av_UI_Dir_GetStatus() == 3) {
        av_DS_Connect(node->userId, nullptr, &g_store.connectStatus);
    } else if (node->ip != 0) {
        av_CC_Initiate(node->ip, nullptr, 0, 0, share, share, node->name, nullptr, nullptr);
    }
}

void av_Bookmark_OpenEditor(av_Bookmark_Node* node, bool warn) {
    if (!av_Bookmark_IsEntry(node)) return;
    av_UI_BmEditRecord* r = av_UI_BmEdit_New();
    if (!r) return;
    r->bookmark = node;
    r->bookmarkId = node->id;
    std::memcpy(r->screening, node->chosen, 3);
    r->share = (node->flags & av_Bookmark_kFlagShare) ? 1 : 0;
    r->addressOnly = (node->flags & av_Bookmark_kFlagAddressOnly) ? 1 : 0;
    av_Str_Copy(r->name, sizeof r->name, node->name, av_Bookmark_kNameSize);
    av_Str_Copy(r->password, sizeof r->password, node->password, av_Bookmark_kPasswordSize);
    av_Str_Copy(r->address, sizeof r->address, node->address, av_Bookmark_kAddressSize);
    av_Str_Copy(r->comment, sizeof r->comment, node->comment, av_Bookmark_kCommentSize);
    r->mode = static_cast<uint8_t>(AccessMode());
    if (!av_UI_BmEdit_Open(r, warn)) av_UI_BmEdit_Free(r);
}

void av_Bookmark_OpenEditorForUser(av_Bookmark_ArchiveEntry* entry) {
    if (!entry || !g_store.root) return;
    if (av_Bookmark_Node* n = FindBookmark(entry->userId, entry->ip)) av_Bookmark_OpenEditor(n, false);
}

void av_Bookmark_OpenNewEditor() {
    av_UI_BmEditRecord* r = av_UI_BmEdit_New();
    if (!r) return;
    r->screening[0] = 0;
    r->screening[1] = 1;
    r->screening[2] = 2;
    r->share = av_CC_ShareConnect ? 1 : 0;
    r->addressOnly = 1;
    r->mode = static_cast<uint8_t>(AccessMode());
    if (!av_UI_BmEdit_Open(r, false)) av_UI_BmEdit_Free(r);
}

void av_Bookmark_EditorDone(av_UI_BmEditRecord* r, int result) {
    if (!r) return;
    if (result < av_Bookmark_kEditSave || result > av_Bookmark_kEditSaveConnect || !g_store.root) {
        av_UI_BmEdit_Free(r);
        return;
    }
    // The bookmark may have gone while its editor was open, and its slot hold another one by now:
    // an address bookmark is then made anew from the editor's record; a directory user's cannot
    // be, its user ID went with it.
    av_Bookmark_Node* n = av_Bookmark_EditorBookmark(r);
    const bool isNew = n == nullptr;
    if (isNew && r->bookmark && !r->addressOnly) {
        av_Log_Text(1, "!Bookmark deleted while its editor was open");
        av_UI_BmEdit_Free(r);
        return;
    }
    if (isNew && r->addressOnly) {
        const uint32_t ip = ParseDotted(r->address);
        n = ip ? av_Bookmark_FindByIP(g_store.root, av_Bookmark_kBookmark, ip)
               : av_Bookmark_FindByAddress(g_store.root, av_Bookmark_kBookmark, r->address);
    }
    av_Bookmark_Node* folder = FolderOfKind(av_Bookmark_kSaved);
    if (r->screening[0] == av_Bookmark_kBlacklisted)
        folder = FolderOfKind(av_Bookmark_kBlacklist);
    else if (n && av_Bookmark_FolderKind(n) == av_Bookmark_kSaved)
        folder = n->parent;
    const bool save = result == av_Bookmark_kEditSave || result == av_Bookmark_kEditSaveConnect;
    bool saved = true;
    if (n && save) {
        const EntryContents before(n);
        std::memcpy(n->chosen, r->screening, 3);
        std::memcpy(n->inForce, r->screening, 3);
        n->flags = static_cast<uint8_t>((n->flags & ~(av_Bookmark_kFlagShare | av_Bookmark_kFlagAddressOnly)) |
                                        (r->share ? av_Bookmark_kFlagShare : 0) |
                                        (r->addressOnly ? av_Bookmark_kFlagAddressOnly : 0));
        if (r->addressOnly) {
            std::memset(n->userId, 0, 8);
            if (uint32_t ip = ParseDotted(r->address)) n->ip = ip;
        }
        av_Str_Copy(n->name, sizeof n->name, r->name, av_Bookmark_kNameSize);
        av_Str_Copy(n->password, sizeof n->password, r->password, av_Bookmark_kPasswordSize);
        av_Str_Copy(n->address, sizeof n->address, r->address, av_Bookmark_kAddressSize);
        av_Str_Copy(n->comment, sizeof n->comment, r->comment, av_Bookmark_kCommentSize);
        saved = StoreChange(folder, n, true, before);
    } else if (!n) {
        if (!r->addressOnly) av_Log_Text(1, "!Tried to create new UID bookmark without UID");
        av_Bookmark_Node fresh{};
        fresh.kind = av_Bookmark_kBookmark;
        fresh.flags = av_Bookmark_kFlagEntry | av_Bookmark_kFlagAddressOnly | (r->share ? av_Bookmark_kFlagShare : 0);
        std::memcpy(fresh.chosen, r->screening, 3);
        std::memcpy(fresh.inForce, r->screening, 3);
        av_Str_Copy(fresh.name, sizeof fresh.name, r->name, av_Bookmark_kNameSize);
        av_Str_Copy(fresh.address, sizeof fresh.address, r->address, av_Bookmark_kAddressSize);
        av_Str_Copy(fresh.comment, sizeof fresh.comment, r->comment, av_Bookmark_kCommentSize);
        fresh.ip = ParseDotted(r->address);
        av_Bookmark_Record record;
        av_Bookmark_PackRecord(&fresh, &record);
        n = av_Bookmark_Create(result == av_Bookmark_kEditConnect ? FolderOfKind(av_Bookmark_kAutolog) : folder, &record);
        if (n) av_Str_Copy(n->password, sizeof n->password, r->password, av_Bookmark_kPasswordSize);
    }
    // Changes that could not be saved are not called with: the user was told, and the entry is as before.
    if (n && saved && result != av_Bookmark_kEditSave) av_Bookmark_Connect(n);
    av_UI_BmEdit_Free(r);
}

bool av_Bookmark_IsLive(const av_Bookmark_Node* node) { return IsLiveNode(node); }

av_Bookmark_Node* av_Bookmark_EditorBookmark(const av_UI_BmEditRecord* r) {
    if (!r || !r->bookmark || !IsLiveNode(r->bookmark) || r->bookmark->id != r->bookmarkId) return nullptr;
    return r->bookmark;
}

bool av_Bookmark_IsEntry(const av_Bookmark_Node* node) {
    return node && (node->kind == av_Bookmark_kBookmark || node->kind == av_Bookmark_kLogEntry);
}

// ---- Files from outside ----

void av_Bookmark_OpenFile(av_File* file) {
    if (!file || !g_store.root) return;
    av_File f;
    f.path = file->path;
    if (av_File_Open(&f, false) != 0) return;
    uint8_t data[av_Bookmark_kV1FileSize];
    uint32_t n = sizeof data;
    av_File_ReadSome(&f, &n, data);
    const uint32_t size = f.size;
    av_File_Close(&f);
    av_Bookmark_Node read{};
    av_Bookmark_Record record;
    if (n >= 1 && data[0] == 1) {
        if (size != av_Bookmark_kV1FileSize) return;
        av_Bookmark_ConvertV1(data, &record);
    } else if (n >= av_Bookmark_kRecordSize && data[0] >= 2 && data[0] <= 4) {
        av_Bookmark_Node parsed{};
        if (!av_Bookmark_UnpackRecord(data, av_Bookmark_kRecordSize, &parsed)) return;
        av_Bookmark_PackRecord(&parsed, &record);
    } else {
        av_Log_Text(1, "!Not a bookmark file");
        return;
    }
    av_Bookmark_UnpackRecord(record.bytes, sizeof record.bytes, &read);
    // A dotted address without its IPv4 field gets it, as the editor gives it, so that the call
    // this starts finds the entry again instead of making a second one.
    if ((read.flags & av_Bookmark_kFlagAddressOnly) && read.ip == 0 && (read.ip = ParseDotted(read.address)) != 0)
        av_Bookmark_PackRecord(&read, &record);
    av_Bookmark_Node* node = av_Bookmark_IsZeroId(read.userId)
                                 ? av_Bookmark_FindByAddress(g_store.root, av_Bookmark_kBookmark, read.address)
                                 : FindBookmark(read.userId, 0);
    if (!node) node = av_Bookmark_Create(FolderOfKind(av_Bookmark_kAutolog), &record);
    if (node) av_Bookmark_Connect(node);
}

// ---- Look-ups ----

av_Bookmark_Node* av_Bookmark_FindByUser(av_Bookmark_Node* from, uint8_t kind, const uint8_t userId[8]) {
    if (!userId || av_Bookmark_IsZeroId(userId)) return nullptr;
    return Find(from, kind, [userId](const av_Bookmark_Node* c) { return std::memcmp(c->userId, userId, 8) == 0; });
}

av_Bookmark_Node* av_Bookmark_FindByIP(av_Bookmark_Node* from, uint8_t kind, uint32_t ip) {
    if (ip == 0) return nullptr;
    return Find(from, kind, [ip](const av_Bookmark_Node* c) { return c->ip == ip; });
}

av_Bookmark_Node* av_Bookmark_FindByAddress(av_Bookmark_Node* from, uint8_t kind, const char* address) {
    if (!address || !address[0]) return nullptr;
    return Find(from, kind, [address](const av_Bookmark_Node* c) {
        return std::strncmp(c->address, address, av_Bookmark_kAddressSize) == 0;
    });
}

bool av_Bookmark_WritingBehind() { return g_store.behind; }

void av_Bookmark_Through() {
    if (plat_FileWriter_Busy()) plat_FileWriter_Wait();
    ReportWriterFailures();
}

void av_Bookmark_ThroughFor(const std::string& path) {
    plat_FileWriter_WaitFor(path);
    ReportWriterFailures();
}
