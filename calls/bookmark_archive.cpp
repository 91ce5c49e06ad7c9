// The contact-log archive in Autolog's "~Archive" folder: the data file "Bookmarks" of appended
// records and the "Index" of the live ones, loaded at start-up and written at shutdown.
#include <cstring>
#include <vector>

#include "calls/bookmarks_internal.h"
#include "transport/bytes.h"
#include "transport/log.h"
#include "transport/text.h"

namespace {

constexpr const char* kFolderName = "~Archive";
constexpr const char* kDataName = "Bookmarks";
constexpr const char* kIndexName = "Index";
constexpr uint32_t kDataHead = 4;
constexpr uint32_t kIndexHead = 8;
constexpr uint32_t kIndexEntry = 44;
constexpr uint16_t kCompactSlack = 6;

struct Archive {
    bool present = false;   // folder and data file exist and were read
    av_File folder;
    av_File data;
    av_Bookmark_ArchiveEntry* head = nullptr;  // live entries, newest first
    uint16_t recordCount = 0;
    uint16_t entryCount = 0;
};

Archive g_archive;

void Unlink(av_Bookmark_ArchiveEntry* e) {
    if (e->prev) e->prev->next = e->next;
    else if (g_archive.head == e) g_archive.head = e->next;
    if (e->next) e->next->prev = e->prev;
    e->next = e->prev = nullptr;
}

void PushFront(av_Bookmark_ArchiveEntry* e) {
    e->prev = nullptr;
    e->next = g_archive.head;
    if (g_archive.head) g_archive.head->prev = e;
    g_archive.head = e;
}

void FreeEntries() {
    while (av_Bookmark_ArchiveEntry* e = g_archive.head) {
        Unlink(e);
        delete e;
    }
    g_archive.entryCount = 0;
}

void Remove(av_Bookmark_ArchiveEntry* e) {
    Unlink(e);
    delete e;
    if (g_archive.entryCount) g_archive.entryCount--;
}

// The entry fields a record gives: user ID, address and name.
void TakeRecordFields(av_Bookmark_ArchiveEntry* e, const uint8_t* record) {
    av_Bookmark_UnscrambleUID(record[0], record + 4, e->userId);
    e->ip = av_GetNet32(record + 132);
    av_Str_Copy(e->name, sizeof e->name, reinterpret_cast<const char*>(record + 16), av_Bookmark_kNameSize);
}

bool SameParty(const av_Bookmark_ArchiveEntry* a, const uint8_t userId[8], uint32_t ip) {
    if (!av_Bookmark_IsZeroId(userId)) return std::memcmp(a->userId, userId, 8) == 0;
    return ip != 0 && a->ip == ip;
}

uint16_t WriteAt(av_File* f, uint32_t offset, const void* bytes, uint32_t n) {
    if (av_File_Seek(f, offset) != 0) return 1;
    return av_File_Write(f, n, bytes);
}

uint16_t WriteDataHead(uint16_t count) {
    uint8_t head[kDataHead] = {4, 0, 0, 0};
    av_Put16(head + 2, count);
    av_File f;
    f.path = g_archive.data.path;
    if (av_File_Open(&f, true) != 0) return 1;
    const uint16_t rc = WriteAt(&f, 0, head, sizeof head) || av_File_Sync(&f);
    av_File_Close(&f);
    av_File_GetInfo(&g_archive.data);
    return rc;
}

// Copies n bytes from in's current position to out, a block at a time.
uint16_t CopyBytes(av_File* in, av_File* out, uint32_t n) {
    uint8_t block[1024];
    while (n > 0) {
        const uint32_t step = n < sizeof block ? n : static_cast<uint32_t>(sizeof block);
        if (av_File_Read(in, step, block) != 0 || av_File_Write(out, step, block) != 0) return 1;
        n -= step;
    }
    return 0;
}

enum class Walk { Record, End, Damaged };

// The record whose length word is at offset in a data file of size bytes: its length and its first
// bytes, f left just behind them. Anything that is not a whole record up to the end is damage.
Walk ReadRecordAt(av_File* f, uint32_t size, uint32_t offset, uint32_t* length, uint8_t* record) {
    if (offset == size) return Walk::End;
    if (size - offset < 4 + av_Bookmark_kRecordSize) return Walk::Damaged;
    uint8_t word[4];
    if (av_File_Seek(f, offset) != 0 || av_File_Read(f, 4, word) != 0) return Walk::Damaged;
    *length = av_Get32(word);
    if (*length < av_Bookmark_kRecordSize || *length > size - offset - 4) return Walk::Damaged;
    if (av_File_Read(f, av_Bookmark_kRecordSize, record) != 0) return Walk::Damaged;
    return Walk::Record;
}

// Finishes a rewrite made in temp: synced and put in target's place, or deleted on failure.
uint16_t Commit(av_File* temp, av_File* target, bool ok) {
    ok = ok && av_File_Sync(temp) == 0;
    av_File_Close(temp);
    if (!ok || av_File_Replace(temp, target) != 0) {
        av_File_DeleteFile(temp);
        return 1;
    }
    return 0;
}

bool ReadHead(uint8_t head[kDataHead]) {
    av_File f;
    f.path = g_archive.data.path;
    if (av_File_Open(&f, false) != 0) return false;
    const bool ok = av_File_Read(&f, kDataHead, head) == 0;
    av_File_Close(&f);
    return ok;
}

// A data file this program cannot use is kept under a free name and a new archive starts.
void SetDataAside() {
    char name[av_File_kNameBufferSize] = "Bookmarks";
    if (av_File_MakeUniqueName(&g_archive.folder, name, "") == 0) av_File_Rename(&g_archive.data, name);
    av_File index;
    if (av_File_FindInFolder(&g_archive.folder, kIndexName, &index) == 0) av_File_DeleteFile(&index);
    g_archive.present = false;
}

// Reads the Index when it belongs to the data file as it is now; false when it must be rebuilt.
bool ReadIndex() {
    av_File index;
    if (av_File_FindInFolder(&g_archive.folder, kIndexName, &index) != 0) return false;
    if (av_File_Open(&index, false) != 0) return false;
    uint8_t head[kIndexHead];
    bool ok = av_File_Read(&index, kIndexHead, head) == 0 && head[0] == 4 && head[1] == 16 &&
              static_cast<int32_t>(av_GetLE32(head + 4)) == g_archive.data.timeStamp;
    const uint16_t count = ok ? av_GetLE16(head + 2) : 0;
    ok = ok && count > 0 && index.size == kIndexHead + kIndexEntry * count;
    av_Bookmark_ArchiveEntry* last = nullptr;
    for (uint16_t i = 0; ok && i < count; i++) {
        uint8_t raw[kIndexEntry];
        if (av_File_Read(&index, kIndexEntry, raw) != 0) {
            ok = false;
            break;
        }
        auto* e = new av_Bookmark_ArchiveEntry{};
        e->offset = av_GetLE32(raw);
        e->length = av_GetLE32(raw + 4);
        av_Bookmark_UnscrambleUID(head[0], raw + 8, e->userId);
        e->ip = av_GetNet32(raw + 16);
        av_Str_Copy(e->name, sizeof e->name, reinterpret_cast<const char*>(raw + 20), av_Bookmark_kNameSize);
        e->timeStamp = static_cast<int32_t>(av_GetLE32(raw + 40));
        // Every entry must point at a whole record inside the data file.
        const uint64_t end = static_cast<uint64_t>(e->offset) + 4 + e->length;
        if (e->offset < kDataHead || e->length < av_Bookmark_kRecordSize || end > g_archive.data.size) ok = false;
        // File order is kept: the list is appended at its end.
        e->prev = last;
        if (last) last->next = e;
        else g_archive.head = e;
        last = e;
        g_archive.entryCount++;
    }
    av_File_Close(&index);
    if (!ok) FreeEntries();
    return ok;
}

}  // namespace

void av_Bookmark_ArchiveInit() {
    FreeEntries();
    g_archive = Archive{};
}

void av_Bookmark_ArchiveDispose() {
    FreeEntries();
    g_archive = Archive{};
}

uint16_t av_Bookmark_ArchiveRecordCount() { return g_archive.recordCount; }
uint16_t av_Bookmark_ArchiveEntryCount() { return g_archive.entryCount; }

void av_Bookmark_LoadArchiveIndex() {
    av_Bookmark_ArchiveInit();
    av_Bookmark_Node* autolog = av_Bookmark_Folder(av_Bookmark_kAutolog);
    if (!autolog) return;
    if (av_File_FindInFolder(&autolog->file, kFolderName, &g_archive.folder) != 0 || !g_archive.folder.folder) return;
    if (av_File_FindInFolder(&g_archive.folder, kDataName, &g_archive.data) != 0) return;
    uint8_t head[kDataHead];
    if (!ReadHead(head)) {
        av_Log_Text(1, "!Archive data file too short, set aside");
        SetDataAside();
        return;
    }
    g_archive.present = true;
    if (head[0] > 4) {
        SetDataAside();
        return;
    }
    g_archive.recordCount = av_Get16(head + 2);
    if (head[0] < 4) g_archive.recordCount = av_Bookmark_ArchiveConvert();
    if (!g_archive.present) return;
    av_File_GetInfo(&g_archive.data);
    if (ReadIndex()) {
        av_Log_Text2Ints(3, "Index loaded i d ", g_archive.entryCount, g_archive.recordCount);
        return;
    }
    av_Bookmark_RebuildArchiveIndex();
}

void av_Bookmark_RebuildArchiveIndex() {
    av_Log_Text(1, "!Rebuilding Archive Index");
    FreeEntries();
    av_File f;
    f.path = g_archive.data.path;
    if (av_File_Open(&f, false) != 0) return;
    uint8_t head[kDataHead];
    if (av_File_Read(&f, kDataHead, head) != 0 || head[0] > 4) {
        av_File_Close(&f);
        return;
    }
    const int32_t stamp = f.timeStamp;
    const uint32_t size = f.size;
    uint32_t offset = kDataHead;
    uint16_t count = 0;
    Walk walk = Walk::End;
    while (count < 0xFFFF) {
        uint32_t length = 0;
        uint8_t record[av_Bookmark_kRecordSize];
        walk = ReadRecordAt(&f, size, offset, &length, record);
        if (walk != Walk::Record) break;
        auto* e = new av_Bookmark_ArchiveEntry{};
        e->offset = offset;
        e->length = length;
        TakeRecordFields(e, record);
        e->timeStamp = stamp;
        // A later record of the same party supersedes the earlier one.
        for (av_Bookmark_ArchiveEntry* o = g_archive.head; o; o = o->next)
            if (SameParty(o, e->userId, e->ip)) {
                Remove(o);
                break;
            }
        PushFront(e);
        g_archive.entryCount++;
        count++;
        offset += 4 + length;
    }
    av_File_Close(&f);
    if (walk == Walk::Damaged) {
        // Counting only the records before the damage would lose the ones behind it at the next
        // compaction: the file is kept whole under another name and a new archive starts.
        av_Log_TextInt(1, "!Archive data file damaged at offset", static_cast<int>(offset));
        FreeEntries();
        g_archive.recordCount = 0;
        SetDataAside();
        return;
    }
    g_archive.recordCount = count;
    if (av_Get16(head + 2) != count || head[0] != 4) WriteDataHead(count);
    g_archive.present = true;
    av_Bookmark_SaveArchiveIndex();
}

uint16_t av_Bookmark_SaveArchiveIndex() {
    av_File index;
    if (av_File_FindInFolder(&g_archive.folder, kIndexName, &index) != 0) {
        index.path = g_archive.folder.path + "/" + kIndexName;
    }
    av_File_GetInfo(&g_archive.data);
    av_File temp;
    if (av_File_CreateTempBeside(&index, &temp) != 0) return 1;
    uint8_t head[kIndexHead] = {4, 16};
    av_PutLE16(head + 2, g_archive.entryCount);
    av_PutLE32(head + 4, static_cast<uint32_t>(g_archive.data.timeStamp));
    bool ok = av_File_Write(&temp, kIndexHead, head) == 0;
    for (av_Bookmark_ArchiveEntry* e = g_archive.head; ok && e; e = e->next) {
        uint8_t raw[kIndexEntry] = {};
        av_PutLE32(raw, e->offset);
        av_PutLE32(raw + 4, e->length);
        av_Bookmark_ScrambleUID(e->userId, raw + 8);
        av_PutNet32(raw + 16, e->ip);
        av_Str_Copy(reinterpret_cast<char*>(raw + 20), 20, e->name, 20);
        av_PutLE32(raw + 40, static_cast<uint32_t>(e->timeStamp));
        ok = av_File_Write(&temp, kIndexEntry, raw) == 0;
    }
    if (Commit(&temp, &index, ok) != 0) return 1;
    av_Log_Text2Ints(3, "Index saved i d ", g_archive.entryCount, g_archive.recordCount);
    return 0;
}

uint16_t av_Bookmark_ArchiveAppend(av_Bookmark_Node* node) {
    av_Bookmark_ArchiveEntry* e = av_Bookmark_ArchiveFindByUser(node->userId);
    if (!e && node->ip != 0)
        for (av_Bookmark_ArchiveEntry* o = g_archive.head; o; o = o->next)
            if (o->ip == node->ip) {
                if (av_Bookmark_IsZeroId(o->userId)) e = o;
                break;
            }
    av_File_GetInfo(&node->file);
    if (e && e->timeStamp == node->file.timeStamp) return 0;
    av_File data;
    data.path = g_archive.data.path;
    if (av_File_Open(&data, true) != 0) return 1;
    const bool fresh = !(e && e->length >= av_Bookmark_kRecordSize);
    uint32_t length = av_Bookmark_kRecordSize;
    if (fresh) {
        e = new av_Bookmark_ArchiveEntry{};
        std::memcpy(e->userId, node->userId, 8);
        e->offset = data.size;
        e->length = length;
        g_archive.recordCount++;
        g_archive.entryCount++;
        PushFront(e);
    } else {
        // The old length word stays, so chunks behind an old record are still walked past.
        length = e->length;
    }
    e->ip = node->ip;
    av_Str_Copy(e->name, sizeof e->name, node->name, av_Bookmark_kNameSize);
    av_Bookmark_Record record;
    av_Bookmark_PackRecord(node, &record);
    uint8_t word[4];
    av_Put32(word, length);
    bool ok = true;
    if (fresh) {
        uint8_t head[kDataHead] = {4, 0, 0, 0};
        av_Put16(head + 2, g_archive.recordCount);
        ok = WriteAt(&data, 0, head, kDataHead) == 0;
    }
    ok = ok && WriteAt(&data, e->offset, word, 4) == 0 && av_File_Write(&data, sizeof record.bytes, record.bytes) == 0 &&
         av_File_Sync(&data) == 0;
    // A record cut short (a full disk) must not stay: the next one would be appended behind it and
    // a rebuild would stop there. The file goes back to its length before, its count with it.
    if (!ok && fresh) av_File_Truncate(&data, e->offset);
    av_File_Close(&data);
    av_File_GetInfo(&g_archive.data);
    if (!ok) {
        if (fresh) {
            g_archive.recordCount--;
            Remove(e);
            WriteDataHead(g_archive.recordCount);
        }
        return 1;
    }
    e->timeStamp = node->file.timeStamp;
    Unlink(e);
    PushFront(e);
    return 0;
}

uint16_t av_Bookmark_CompactArchive() {
    av_Log_Text2Ints(3, "Updating archive data file i d ", g_archive.entryCount, g_archive.recordCount);
    av_File in;
    in.path = g_archive.data.path;
    av_File temp;
    bool ok = av_File_Open(&in, false) == 0 && av_File_CreateTempBeside(&g_archive.data, &temp) == 0;
    uint8_t head[kDataHead] = {4, 0, 0, 0};
    av_Put16(head + 2, g_archive.entryCount);
    ok = ok && av_File_Write(&temp, kDataHead, head) == 0;
    uint32_t offset = kDataHead;
    uint16_t copied = 0;
    struct Move {
        av_Bookmark_ArchiveEntry* e;
        uint32_t offset;
    };
    std::vector<Move> moves;
    for (av_Bookmark_ArchiveEntry* e = g_archive.head; ok && e; e = e->next) {
        ok = av_File_Seek(&in, e->offset) == 0 && CopyBytes(&in, &temp, 4 + e->length) == 0;
        moves.push_back({e, offset});
        offset += 4 + e->length;
        copied++;
    }
    if (ok && copied != g_archive.entryCount) {
        av_Put16(head + 2, copied);
        ok = WriteAt(&temp, 0, head, kDataHead) == 0;
    }
    av_File_Close(&in);
    if (temp.path.empty() || Commit(&temp, &g_archive.data, ok) != 0) {
        av_Bookmark_RebuildArchiveIndex();
        return 1;
    }
    // Offsets change only once the new data file is in place.
    for (const Move& m : moves) m.e->offset = m.offset;
    g_archive.recordCount = copied;
    g_archive.entryCount = copied;
    av_File_GetInfo(&g_archive.data);
    av_Bookmark_SaveArchiveIndex();
    av_Log_Text2Ints(3, "Update complete i d ", g_archive.entryCount, g_archive.recordCount);
    return 0;
}

uint16_t av_Bookmark_ArchiveConvert() {
    av_Log_Text(1, "converting archive to V4");
    av_File in;
    in.path = g_archive.data.path;
    av_File temp;
    if (av_File_Open(&in, false) != 0) return 0;
    if (av_File_CreateTempBeside(&g_archive.data, &temp) != 0) {
        av_File_Close(&in);
        return 0;
    }
    const uint32_t size = in.size;
    uint8_t head[kDataHead] = {4, 0, 0, 0};
    bool ok = av_File_Write(&temp, kDataHead, head) == 0;
    uint32_t offset = kDataHead;
    uint16_t count = 0;
    while (ok && count < 0xFFFF) {
        uint32_t length = 0;
        av_Bookmark_Record record;
        const Walk walk = ReadRecordAt(&in, size, offset, &length, record.bytes);
        if (walk == Walk::End) break;
        if (walk == Walk::Damaged) {
            // A converted copy would end at the damage: the old file is kept aside whole instead.
            av_Log_TextInt(1, "!Archive data file damaged at offset", static_cast<int>(offset));
            ok = false;
            break;
        }
        av_Bookmark_Node n{};
        if (record.bytes[0] < 4 && av_Bookmark_UnpackRecord(record.bytes, sizeof record.bytes, &n))
            av_Bookmark_PackRecord(&n, &record);
        uint8_t word[4];
        av_Put32(word, length);
        ok = av_File_Write(&temp, 4, word) == 0 && av_File_Write(&temp, sizeof record.bytes, record.bytes) == 0 &&
             CopyBytes(&in, &temp, length - av_Bookmark_kRecordSize) == 0;
        offset += 4 + length;
        count++;
    }
    av_Put16(head + 2, count);
    ok = ok && WriteAt(&temp, 0, head, kDataHead) == 0;
    av_File_Close(&in);
    if (Commit(&temp, &g_archive.data, ok) != 0) {
        // The old file cannot be read as it is: keep it aside rather than lose it.
        SetDataAside();
        return 0;
    }
    av_File_GetInfo(&g_archive.data);
    return count;
}

void av_Bookmark_ArchiveAutolog() {
    av_Bookmark_Node* autolog = av_Bookmark_Folder(av_Bookmark_kAutolog);
    if (!autolog || !autolog->firstChild) return;
    bool any = false;
    for (av_Bookmark_Node* n = autolog->firstChild; n; n = n->next) any = any || av_Bookmark_IsEntry(n);
    if (!any) return;
    if (av_File_OpenFolder(&autolog->file, kFolderName, &g_archive.folder) != 0) return;
    if (av_File_FindInFolder(&g_archive.folder, kDataName, &g_archive.data) != 0 || !g_archive.present) {
        // A new archive: an empty data file with its head.
        av_File created;
        if (av_File_FindInFolder(&g_archive.folder, kDataName, &created) != 0) {
            if (av_File_CreateInFolder(&g_archive.folder, kDataName, &created) != 0) return;
            const uint8_t head[kDataHead] = {4, 0, 0, 0};
            const bool ok = av_File_Write(&created, kDataHead, head) == 0 && av_File_Sync(&created) == 0;
            av_File_Close(&created);
            if (!ok) {
                av_File_DeleteFile(&created);
                return;
            }
        }
        g_archive.data = created;
        FreeEntries();
        g_archive.recordCount = 0;
        g_archive.present = true;
    }
    bool archived = true;
    for (av_Bookmark_Node* n = autolog->firstChild; n; n = n->next)
        if (n->kind == av_Bookmark_kBookmark && av_Bookmark_ArchiveAppend(n) != 0) archived = false;
    if (g_archive.recordCount >= g_archive.entryCount + kCompactSlack)
        av_Bookmark_CompactArchive();
    else
        av_Bookmark_SaveArchiveIndex();
    // A data file found damaged meanwhile was set aside: what was appended is not in the archive.
    archived = archived && g_archive.present;
    // Pruning deletes files whose only other copy is the archive: not when a copy failed.
    if (archived)
        av_Bookmark_PruneFolder(autolog);
    else
        av_Log_Text(1, "!Archive not written, Autolog kept");
}

av_Bookmark_Node* av_Bookmark_ArchiveRestore(av_Bookmark_ArchiveEntry* entry) {
    if (!entry || !g_archive.present) return nullptr;
    av_File f;
    f.path = g_archive.data.path;
    if (av_File_Open(&f, false) != 0) return nullptr;
    uint8_t word[4];
    av_Bookmark_Record record;
    const bool ok = av_File_Seek(&f, entry->offset) == 0 && av_File_Read(&f, 4, word) == 0 &&
                    av_Get32(word) >= av_Bookmark_kRecordSize && av_File_Read(&f, sizeof record.bytes, record.bytes) == 0;
    av_File_Close(&f);
    if (!ok) return nullptr;
    // Coming back is a load like any other: the actions in force start as chosen.
    for (int m = 0; m < 3; m++) record.bytes[12 + m] = static_cast<uint8_t>((record.bytes[12 + m] & 0xF0) | (record.bytes[12 + m] >> 4));
    av_Bookmark_Node* autolog = av_Bookmark_Folder(av_Bookmark_kAutolog);
    return autolog ? av_Bookmark_Create(autolog, &record) : nullptr;
}

av_Bookmark_ArchiveEntry* av_Bookmark_ArchiveFindByUser(const uint8_t userId[8]) {
    if (av_Bookmark_IsZeroId(userId)) return nullptr;
    for (av_Bookmark_ArchiveEntry* e = g_archive.head; e; e = e->next)
        if (std::memcmp(e->userId, userId, 8) == 0) return e;
    return nullptr;
}

av_Bookmark_ArchiveEntry* av_Bookmark_ArchiveFindByIP(uint32_t ip) {
    if (ip == 0) return nullptr;
    for (av_Bookmark_ArchiveEntry* e = g_archive.head; e; e = e->next)
        if (e->ip == ip) return e;
    return nullptr;
}

void av_Bookmark_ArchiveDrop(const av_Bookmark_Node* node) {
    av_Bookmark_ArchiveEntry* e = av_Bookmark_IsZeroId(node->userId) ? av_Bookmark_ArchiveFindByIP(node->ip)
                                                                      : av_Bookmark_ArchiveFindByUser(node->userId);
    if (!e) return;
    Remove(e);
    if (g_archive.present) av_Bookmark_SaveArchiveIndex();
}

void av_Bookmark_RemoveArchived(av_Bookmark_ArchiveEntry* entry) {
    for (av_Bookmark_ArchiveEntry* e = g_archive.head; e; e = e->next)
        if (e == entry) {
            Remove(e);
            if (g_archive.present) av_Bookmark_SaveArchiveIndex();
            return;
        }
}

av_Bookmark_ArchiveEntry* av_Bookmark_ArchiveListFor(const av_Bookmark_Node* node) {
    if (!node || !g_archive.present) return nullptr;
    return av_File_SamePath(&node->file, &g_archive.folder) == 0 ? g_archive.head : nullptr;
}
