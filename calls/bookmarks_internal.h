// Shared by the bookmark store, its files and its archive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "calls/bookmarks.h"

struct av_Bookmark_Record {
    uint8_t bytes[av_Bookmark_kRecordSize];
};

// Largest entry file read; anything bigger is not a bookmark.
constexpr uint32_t av_Bookmark_kMaxFileSize = 65536;
constexpr int32_t av_Bookmark_kLogKeepSeconds = 259200;
constexpr int av_Bookmark_kLogKeepCount = 50;
constexpr int av_Bookmark_kAutologReserve = 50;
// Nodes that the contact log never takes: what the user saves always has room.
constexpr int av_Bookmark_kUserReserve = 100;

// ---- Records ----
void av_Bookmark_ScrambleUID(const uint8_t id[8], uint8_t stored[8]);
void av_Bookmark_UnscrambleUID(uint8_t version, const uint8_t stored[8], uint8_t id[8]);
void av_Bookmark_PackRecord(const av_Bookmark_Node* node, av_Bookmark_Record* record);
// length: the bytes available from the record's start (record and chunks). False for kinds other
// than bookmark and log entry, or fewer than a record's bytes; the node is then left alone.
bool av_Bookmark_UnpackRecord(const uint8_t* record, uint32_t length, av_Bookmark_Node* node);
// An entry file's contents of any version into a node; rewrite is set for an older version that
// the caller writes back as the current one. False for anything else.
bool av_Bookmark_ParseEntry(const uint8_t* data, size_t size, av_Bookmark_Node* node, bool* rewrite);
// A version-1 file (792 bytes) converted to a record.
void av_Bookmark_ConvertV1(const uint8_t* data, av_Bookmark_Record* record);
// Records built for the store.
void av_Bookmark_RecordForCall(const CC* cc, av_Bookmark_Record* record);
void av_Bookmark_RecordForDirectoryUser(const uint8_t userId[8], const char* name, const char* comment,
                                        av_Bookmark_Record* record);
bool av_Bookmark_IsZeroId(const uint8_t id[8]);

// ---- Entry files ----
// While true, entry files are written, replaced and deleted by the file writer, in order, and the
// loop does not wait for them.
bool av_Bookmark_WritingBehind();
// Lets the writer finish everything it was handed (the archive and the tests take the disk whole).
void av_Bookmark_Through();
// A file operation that waits for the disk first lets the writer finish what it was handed for that
// file (or, for a folder, the files in it), so that the disk sees every change to it in the order
// the store made it; other parties' queued writes are not waited for.
void av_Bookmark_ThroughFor(const std::string& path);
bool av_Bookmark_HasEntryExtension(const char* name);
uint16_t av_Bookmark_ReadFile(av_Bookmark_Node* node);
// With replacing (a move), the writer deletes that file only once the new one is in place; written
// at once, the caller deletes it after success.
uint16_t av_Bookmark_WriteFile(av_Bookmark_Node* folder, av_Bookmark_Record* record, av_File* file,
                               const av_File* replacing = nullptr);
uint16_t av_Bookmark_RewriteFile(av_Bookmark_Node* node, av_Bookmark_Record* record);

// ---- Archive ----
void av_Bookmark_ArchiveInit();
void av_Bookmark_LoadArchiveIndex();
void av_Bookmark_RebuildArchiveIndex();
void av_Bookmark_ArchiveAutolog();
uint16_t av_Bookmark_SaveArchiveIndex();
uint16_t av_Bookmark_CompactArchive();
uint16_t av_Bookmark_ArchiveConvert();
uint16_t av_Bookmark_ArchiveAppend(av_Bookmark_Node* node);
av_Bookmark_Node* av_Bookmark_ArchiveRestore(av_Bookmark_ArchiveEntry* entry);
av_Bookmark_ArchiveEntry* av_Bookmark_ArchiveFindByUser(const uint8_t userId[8]);
av_Bookmark_ArchiveEntry* av_Bookmark_ArchiveFindByIP(uint32_t ip);
void av_Bookmark_ArchiveDrop(const av_Bookmark_Node* node);
void av_Bookmark_ArchiveDispose();
// Counts kept for the log lines and the tests.
uint16_t av_Bookmark_ArchiveRecordCount();
uint16_t av_Bookmark_ArchiveEntryCount();

// ---- Store ----
av_Bookmark_Node* av_Bookmark_Create(av_Bookmark_Node* folder, av_Bookmark_Record* record);
void av_Bookmark_PruneFolder(av_Bookmark_Node* folder);
// The five folders' kind that a node's folder belongs to (sub-folders take their parent's).
uint8_t av_Bookmark_FolderKind(const av_Bookmark_Node* node);
