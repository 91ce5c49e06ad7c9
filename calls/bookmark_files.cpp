// Bookmark records and their files: packing, the four file versions, user-ID scrambling, and
// writing entry files so that an old file is never lost half way.
#include <cstring>

#include "calls/bookmarks_internal.h"
#include "calls/connection.h"
#include "calls/directory_client.h"
#include "transport/bytes.h"
#include "transport/log.h"
#include "transport/text.h"
#include "calls/settings.h"
#include "platform/files.h"

namespace {

// Mixed into stored user IDs so that a file does not show the ID as it travels.
constexpr uint32_t kScramble[2] = {0x5A3C96E1u, 0xC3A5691Eu};

// Record layout.
constexpr int kVersion = 0, kKind = 1, kFlags = 2, kUserId = 4, kScreening = 12, kName = 16, kAddress = 40,
              kComment = 104, kIP = 132, kLastContact = 136, kCallStart = 140, kTotal = 144, kLocalId = 148;
// The field runs from byte 16 up to the address at byte 40. It is wider than the text is allowed
// to be: the copies to and from it are held to av_Bookmark_kNameSize.
constexpr int kNameField = 24;
// Version-1 file layout.
constexpr int kV1Flags = 1, kV1UserId = 4, kV1Name = 20, kV1DirName = 276, kV1Address = 532, kV1IP = 788;

// Reverses the four bytes: 0x5A3C96E1 becomes 0xE1963C5A. Version-3 IDs are mixed with the
// scramble words in this reversed form.
uint32_t Swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

void CopyText(char* dst, int dstSize, const uint8_t* src, int srcMax) {
    av_Str_Copy(dst, static_cast<int16_t>(dstSize), reinterpret_cast<const char*>(src), static_cast<int16_t>(srcMax));
}

// The whole field is cleared first, so bytes behind a short text reach the file as zeros and not
// as remains of an earlier text.
void PutText(uint8_t* dst, int field, const char* text, int max) {
    std::memset(dst, 0, field);
    av_Str_Copy(reinterpret_cast<char*>(dst), static_cast<int16_t>(field), text, static_cast<int16_t>(max));
}

// Sets the chosen and the in-force action alike, so a new entry starts with no difference between
// the two.
void SetScreening(av_Bookmark_Node* node, uint8_t a0, uint8_t a1, uint8_t a2) {
    node->chosen[0] = node->inForce[0] = a0;
    node->chosen[1] = node->inForce[1] = a1;
    node->chosen[2] = node->inForce[2] = a2;
}

// Chunks may follow the record; they are walked to the end of the file and nothing is kept.
void WalkChunks(const uint8_t* data, uint32_t length) {
    // The caller must have checked that length covers the whole record; with a smaller length the
    // unsigned length - pos would wrap and the walk would leave the buffer.
    uint32_t pos = av_Bookmark_kRecordSize;
    while (length - pos >= 4) {
        // Only the low 24 bits of the chunk word are its size. A word of 0x02000010 gives 16, so
        // pos moves on by 20: the word itself and 16 bytes of content.
        const uint32_t size = av_Get32(data + pos) & 0xFFFFFFu;
        // Compared by subtraction, since pos + 4 + size is not yet known to lie inside the buffer.
        // The loop condition guarantees the 4 bytes taken off here, and pos therefore never passes
        // length.
        if (size > length - pos - 4) {
            av_Log_Text(2, "!Bookmark chunk runs past the end of the file");
            return;
        }
        pos += 4 + size;
    }
}

}  // namespace

// An all-zero ID means that the party has no user ID; the archive then matches it by IP address
// instead.
bool av_Bookmark_IsZeroId(const uint8_t id[8]) {
    for (int i = 0; i < 8; i++)
        if (id[i]) return false;
    return true;
}

// XOR with fixed words, so the same step undoes it. A zero ID is not stored as zeros: its first
// word becomes 0x5A3C96E1. Test for a zero ID only after unscrambling.
void av_Bookmark_ScrambleUID(const uint8_t id[8], uint8_t stored[8]) {
    for (int w = 0; w < 2; w++) av_Put32(stored + 4 * w, av_Get32(id + 4 * w) ^ kScramble[w]);
}

// The version must be that of the record or index the bytes came from, because word order and
// mixing differ between versions. The result has one byte order for all of them, so IDs from old
// and new files can be compared with memcmp.
void av_Bookmark_UnscrambleUID(uint8_t version, const uint8_t stored[8], uint8_t id[8]) {
    for (int w = 0; w < 2; w++) {
        uint32_t word;
        if (version <= 2)
            word = av_GetLE32(stored + 4 * w);  // the writer's own (little-endian) word order, unscrambled
        else if (version == 3)
            word = av_Get32(stored + 4 * w) ^ Swap32(kScramble[w]);
        else
            word = av_Get32(stored + 4 * w) ^ kScramble[w];
        av_Put32(id + 4 * w, word);
    }
}

// Writes version 4 whatever version the node was read from. The local ID comes from the current
// preferences, not from node->localUserId, so packing an entry again stamps it with the present
// user's ID.
void av_Bookmark_PackRecord(const av_Bookmark_Node* node, av_Bookmark_Record* record) {
    uint8_t* r = record->bytes;
    std::memset(r, 0, sizeof record->bytes);
    r[kVersion] = 4;
    r[kKind] = node->kind;
    r[kFlags] = node->flags;
    av_Bookmark_ScrambleUID(node->userId, r + kUserId);
    // Two actions share a byte, the chosen one in the high half and the one in force in the low
    // half: chosen 2 with 1 in force is stored as 0x21. Each must fit in 0 to 15.
    for (int m = 0; m < 3; m++) r[kScreening + m] = static_cast<uint8_t>((node->chosen[m] << 4) | (node->inForce[m] & 0x0F));
    PutText(r + kName, kNameField, node->name, av_Bookmark_kNameSize);
    PutText(r + kAddress, av_Bookmark_kAddressSize, node->address, av_Bookmark_kAddressSize);
    PutText(r + kComment, av_Bookmark_kCommentSize, node->comment, av_Bookmark_kCommentSize);
    av_PutNet32(r + kIP, node->ip);
    av_Put32(r + kLastContact, static_cast<uint32_t>(node->lastContact));
    av_Put32(r + kCallStart, static_cast<uint32_t>(node->callStart));
    av_Put32(r + kTotal, node->total);
    uint8_t own[8];
    av_Pref_UserID_Get(own);
    av_Bookmark_ScrambleUID(own, r + kLocalId);
}

// Reads versions 2 to 4, which share these offsets and differ here only in how the two IDs are
// stored. The length and kind checks come before the first write to node, so a refused record
// leaves it untouched. Fields that a record does not hold, such as parent and file, are never
// changed.
bool av_Bookmark_UnpackRecord(const uint8_t* r, uint32_t length, av_Bookmark_Node* node) {
    if (length < av_Bookmark_kRecordSize) return false;
    if (r[kKind] != av_Bookmark_kBookmark && r[kKind] != av_Bookmark_kLogEntry) return false;
    const uint8_t version = r[kVersion];
    node->kind = r[kKind];
    node->flags = r[kFlags];
    av_Bookmark_UnscrambleUID(version, r + kUserId, node->userId);
    for (int m = 0; m < 3; m++) {
        node->chosen[m] = static_cast<uint8_t>(r[kScreening + m] >> 4);
        node->inForce[m] = static_cast<uint8_t>(r[kScreening + m] & 0x0F);
    }
    CopyText(node->name, sizeof node->name, r + kName, av_Bookmark_kNameSize);
    CopyText(node->address, sizeof node->address, r + kAddress, av_Bookmark_kAddressSize);
    CopyText(node->comment, sizeof node->comment, r + kComment, av_Bookmark_kCommentSize);
    // A chunk that overruns the file is only logged; the record in front of it is still taken.
    WalkChunks(r, length);
    node->ip = av_GetNet32(r + kIP);
    av_Bookmark_UnscrambleUID(version, r + kLocalId, node->localUserId);
    node->lastContact = static_cast<int32_t>(av_Get32(r + kLastContact));
    node->callStart = static_cast<int32_t>(av_Get32(r + kCallStart));
    node->total = av_Get32(r + kTotal);
    return true;
}

// Data must hold a full version-1 file, which the caller checks, as the offsets reach past 788.
// Last contact, call start and total are not taken from the old file and stay zero.
void av_Bookmark_ConvertV1(const uint8_t* data, av_Bookmark_Record* record) {
    av_Bookmark_Node n{};
    n.kind = av_Bookmark_kBookmark;
    n.flags = data[kV1Flags];
    SetScreening(&n, 0, 1, 2);
    av_Bookmark_UnscrambleUID(1, data + kV1UserId, n.userId);
    CopyText(n.name, sizeof n.name, data + kV1Name, av_Bookmark_kNameSize);
    // The old layout has two places for the address. The address-only flag selects the one at 532,
    // otherwise the one at 276 is used.
    const int addr = (n.flags & av_Bookmark_kFlagAddressOnly) ? kV1Address : kV1DirName;
    CopyText(n.address, sizeof n.address, data + addr, av_Bookmark_kAddressSize);
    av_Str_Copy(n.comment, sizeof n.comment, "Converted from old", av_Bookmark_kCommentSize);
    n.ip = av_GetNet32(data + kV1IP);
    av_Bookmark_PackRecord(&n, record);
}

// On success rewrite tells the caller that the file on disk has an older version and should be
// replaced. It can also be set when parsing fails, so look at the return value first.
bool av_Bookmark_ParseEntry(const uint8_t* data, size_t size, av_Bookmark_Node* node, bool* rewrite) {
    *rewrite = false;
    if (size < 1) return false;
    const uint32_t length = size > av_Bookmark_kMaxFileSize ? av_Bookmark_kMaxFileSize : static_cast<uint32_t>(size);
    switch (data[kVersion]) {
        case 4:
            return av_Bookmark_UnpackRecord(data, length, node);
        case 2:
        case 3:
            *rewrite = true;
            return av_Bookmark_UnpackRecord(data, length, node);
        case 1: {
            if (size < static_cast<size_t>(av_Bookmark_kV1FileSize)) return false;
            av_Log_Text(3, "Converting Bookmark file");
            av_Bookmark_Record converted;
            av_Bookmark_ConvertV1(data, &converted);
            *rewrite = true;
            // The converted record is unpacked like any other, so the node also gets its local ID
            // and ends up as if read from a version-4 file.
            return av_Bookmark_UnpackRecord(converted.bytes, sizeof converted.bytes, node);
        }
        default:
            return false;
    }
}

// The node here is only a local carrier for the fields; it is never linked into a folder. Fields
// not set below, such as the comment and the times, are packed as zeros.
void av_Bookmark_RecordForCall(const CC* cc, av_Bookmark_Record* record) {
    av_Bookmark_Node n{};
    n.kind = av_Bookmark_kBookmark;
    n.flags = av_Bookmark_kFlagEntry | (cc->CC_ShareMembers ? av_Bookmark_kFlagShare : 0);
    std::memcpy(n.userId, cc->CC_UserId, 8);
    SetScreening(&n, 0, 1, 2);
    av_Str_Copy(n.name, sizeof n.name, cc->CC_PeerName, av_Bookmark_kNameSize);
    uint16_t serverLen = 0;
    const char* server = av_DS_GetServerName(&serverLen);
    // The server name comes with its own length, which limits the copy to at most 64 characters: a
    // length of 200 is cut to 64.
    if (server) av_Str_Copy(n.address, sizeof n.address, server, static_cast<int16_t>(serverLen < 64 ? serverLen : 64));
    n.ip = cc->CC_PeerAddr;
    av_Bookmark_PackRecord(&n, record);
}

// Differs from the record for a call in that no peer address is known, so the IP stays 0, and the
// share flag is not set.
void av_Bookmark_RecordForDirectoryUser(const uint8_t userId[8], const char* name, const char* comment,
                                        av_Bookmark_Record* record) {
    av_Bookmark_Node n{};
    n.kind = av_Bookmark_kBookmark;
    n.flags = av_Bookmark_kFlagEntry;
    std::memcpy(n.userId, userId, 8);
    SetScreening(&n, 0, 1, 2);
    av_Str_Copy(n.name, sizeof n.name, name, av_Bookmark_kNameSize);
    uint16_t serverLen = 0;
    const char* server = av_DS_GetServerName(&serverLen);
    if (server) av_Str_Copy(n.address, sizeof n.address, server, static_cast<int16_t>(serverLen < 64 ? serverLen : 64));
    av_Str_Copy(n.comment, sizeof n.comment, comment, av_Bookmark_kCommentSize);
    av_Bookmark_PackRecord(&n, record);
}

// ---- Entry files ----

bool av_Bookmark_HasEntryExtension(const char* name) {
    const size_t n = std::strlen(name);
    // Five characters are the least, so a bare ".TYB" without a name in front is refused.
    if (n < 5 || name[n - 4] != '.') return false;
    // Clearing bit 0x20 turns lower case into upper case, 't' (0x74) into 'T' (0x54), so "x.tyb"
    // is accepted too.
    const char a = static_cast<char>(name[n - 3] & ~0x20), b = static_cast<char>(name[n - 2] & ~0x20),
               c = static_cast<char>(name[n - 1] & ~0x20);
    return a == 'T' && b == 'Y' && (c == 'B' || c == 'A');
}

uint16_t av_Bookmark_ReadFile(av_Bookmark_Node* node) {
    std::string name;
    av_File_GetName(&node->file, &name);
    if (!av_Bookmark_HasEntryExtension(name.c_str())) return 1;
    if (av_File_GetInfo(&node->file) != 0 || node->file.folder) return 1;
    // One buffer shared by all calls: its content must be parsed before the next read, and two
    // reads must not overlap.
    static uint8_t buffer[av_Bookmark_kMaxFileSize];
    av_File f;
    f.path = node->file.path;
    if (av_File_Open(&f, false) != 0) return 1;
    // The size is the opened file's: the path may name a bigger one by now.
    if (f.size > av_Bookmark_kMaxFileSize) {
        av_File_Close(&f);
        av_Log_Text(1, "!Bookmark file too large, skipped");
        return 1;
    }
    uint32_t n = f.size;
    av_File_ReadSome(&f, &n, buffer);
    av_File_Close(&f);
    bool rewrite = false;
    if (!av_Bookmark_ParseEntry(buffer, n, node, &rewrite)) {
        av_Log_Text(1, "!Bookmark file not readable, skipped");
        return 1;
    }
    // The result is not looked at, because the node is already loaded. If the old file stays in
    // place, the next read converts it again.
    if (rewrite) {
        av_Bookmark_Record record;
        av_Bookmark_PackRecord(node, &record);
        av_Bookmark_RewriteFile(node, &record);
    }
    return 0;
}

// Sets the kind in the caller's record and hands the new file back in file. When writing behind, a
// return of 0 means that the write is queued, not that the file exists yet.
uint16_t av_Bookmark_WriteFile(av_Bookmark_Node* folder, av_Bookmark_Record* record, av_File* file,
                               const av_File* replacing) {
    // The folder decides the kind: Incoming and Outgoing hold log entries with ".TYA", other
    // folders bookmarks with ".TYB".
    const uint8_t folderKind = av_Bookmark_FolderKind(folder);
    const bool log = folderKind == av_Bookmark_kIncoming || folderKind == av_Bookmark_kOutgoing;
    record->bytes[kKind] = log ? av_Bookmark_kLogEntry : av_Bookmark_kBookmark;
    char name[av_File_kNameBufferSize] = {};
    // One more than the name size leaves room for the terminating zero behind a name of full
    // length.
    CopyText(name, av_Bookmark_kNameSize + 1, record->bytes + kName, av_Bookmark_kNameSize);
    // The unique name counts the files still to be made: nothing queued is waited for.
    const bool behind = av_Bookmark_WritingBehind();
    if (av_File_MakeUniqueName(&folder->file, name, log ? ".TYA" : ".TYB") != 0) return 1;
    if (behind) {
        // The name is the file's from now on; the writer makes it.
        if (!av_File_IsSafeName(name)) return 1;
        av_File_Init(file);
        file->path = folder->file.path;
        if (file->path.empty() || file->path.back() != '/') file->path += '/';
        file->path += name;
        plat_FileWriter_Put(file->path, record->bytes, sizeof record->bytes, true, replacing ? replacing->path : std::string());
        return 0;
    }
    if (av_File_CreateInFolder(&folder->file, name, file) != 0) return 1;
    if (av_File_Write(file, sizeof record->bytes, record->bytes) != 0 || av_File_Sync(file) != 0) {
        av_File_Close(file);
        av_File_DeleteFile(file);  // no half-written entry stays behind
        return 1;
    }
    av_File_Close(file);
    av_File_GetInfo(&folder->file);
    return 0;
}

// The node takes the record's values only after the file is written, or queued when writing
// behind. On failure it keeps its old ones.
uint16_t av_Bookmark_RewriteFile(av_Bookmark_Node* node, av_Bookmark_Record* record) {
    if (!node->parent) return 1;
    record->bytes[kKind] = node->kind;  // a bookmark stays a bookmark and a log entry a log entry
    if (av_Bookmark_WritingBehind()) {
        // Replaced whole by the writer (made anew when it has gone missing meanwhile).
        plat_FileWriter_Put(node->file.path, record->bytes, sizeof record->bytes, false);
        av_Bookmark_UnpackRecord(record->bytes, sizeof record->bytes, node);
        return 0;
    }
    av_Bookmark_ThroughFor(node->file.path);
    std::string name;
    av_File_GetName(&node->file, &name);
    av_File found;
    const uint16_t where = av_File_FindInFolder(&node->parent->file, name.c_str(), &found);
    // Refused is not the same as missing: creating a new file is right only when the old one is
    // not there.
    if (where == av_File_kRefused) return 1;
    if (where != 0) {
        av_Log_Text(1, "!Original file missing");
        av_File fresh;
        if (av_File_CreateInFolder(&node->parent->file, name.c_str(), &fresh) != 0) return 1;
        const bool ok = av_File_Write(&fresh, sizeof record->bytes, record->bytes) == 0 && av_File_Sync(&fresh) == 0;
        av_File_Close(&fresh);
        if (!ok) {
            av_File_DeleteFile(&fresh);
            return 1;
        }
    } else {
        // The new content is completed and synced under a temporary name first, so a failure up to
        // the replacement leaves the old file whole.
        av_File temp;
        if (av_File_CreateTempBeside(&node->file, &temp) != 0) return 1;
        const bool ok = av_File_Write(&temp, sizeof record->bytes, record->bytes) == 0 && av_File_Sync(&temp) == 0;
        av_File_Close(&temp);
        if (!ok || av_File_Replace(&temp, &node->file) != 0) {
            av_File_DeleteFile(&temp);
            return 1;
        }
    }
    // Both the file and its folder have changed, so their cached details are read anew.
    av_File_GetInfo(&node->file);
    av_File_GetInfo(&node->parent->file);
    av_Bookmark_UnpackRecord(record->bytes, sizeof record->bytes, node);
    return 0;
}
