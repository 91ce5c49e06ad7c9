// The file and folder layer: every file the bookmark store and the recorder touch goes through
// here. Paths use "/" separators. Operations answer 0 on success and 1 on error; the folder
// operations answer av_File_kRefused for a name that could leave its folder, and FindInFolder
// answers 1 only for an entry that is absent (av_File_kUnreadable when the system cannot tell).
#pragma once
#include <cstdint>
#include <string>

constexpr uint16_t av_File_kRefused = 2;
constexpr uint16_t av_File_kUnreadable = 3;
constexpr int av_File_kNameBufferSize = 256;  // name in/out of av_File_MakeUniqueName
constexpr int av_File_kUniqueNameMax = 32;

struct av_File {
    uint8_t open = 0;
    uint8_t folder = 0;
    uint32_t size = 0;        // from the last information read; an entry count after CountInFolder
    int32_t timeStamp = 0;    // last modification, seconds of calendar time
    std::string path;
    int handle = -1;          // the system's descriptor while open
};

// A folder listing under way (av_File_NextInFolder).
struct av_File_Cursor;

void av_File_Init(av_File* file);
void av_File_Dispose(av_File* file);
uint16_t av_File_GetInfo(av_File* file);
bool av_File_HasTimeStamp(const av_File* file, int32_t t);
bool av_File_SameTimeStamp(const av_File* a, const av_File* b);
void av_File_GetTimeStamp(const av_File* file, int32_t* out);

// Opens regular files only: a pipe or device named like a file is refused at once.
uint16_t av_File_Open(av_File* file, bool writable);
uint16_t av_File_Close(av_File* file);
uint16_t av_File_Read(av_File* file, uint32_t n, void* buffer);
uint16_t av_File_Write(av_File* file, uint32_t n, const void* buffer);
uint16_t av_File_ReadSome(av_File* file, uint32_t* n, void* buffer);
uint16_t av_File_Skip(av_File* file, uint32_t n);
uint16_t av_File_Seek(av_File* file, uint32_t position);
// Cuts an open file back to length bytes.
uint16_t av_File_Truncate(av_File* file, uint32_t length);
// Flushes what was written to the disk.
uint16_t av_File_Sync(av_File* file);
uint16_t av_File_Nop(...);

uint16_t av_File_DeleteFile(av_File* file);
uint16_t av_File_Rename(av_File* file, const char* newName);
// Puts source in the target's place in one step: the target is never missing or half written.
uint16_t av_File_Replace(av_File* source, av_File* target);
void av_File_GetName(const av_File* file, std::string* out);
std::string av_File_FolderOf(const std::string& path);
uint16_t av_File_SamePath(const av_File* a, const av_File* b);

uint16_t av_File_GetAppFolder(av_File* folder);
uint16_t av_File_GetTempFolder(av_File* folder);
// The user's own data folder (created when missing).
uint16_t av_File_GetDataFolder(av_File* folder);
uint16_t av_File_OpenFolder(const av_File* parent, const char* name, av_File* out);
uint16_t av_File_FindInFolder(const av_File* folder, const char* name, av_File* out);
uint16_t av_File_CreateInFolder(const av_File* folder, const char* name, av_File* out);
// cursor starts null; at the end the listing is closed, the cursor is null again and 1 is answered.
uint16_t av_File_NextInFolder(const av_File* folder, av_File_Cursor** cursor, av_File* out);
void av_File_EndListing(av_File_Cursor** cursor);
uint16_t av_File_CountInFolder(av_File* folder);
uint16_t av_File_MakeUniqueName(const av_File* folder, char* name, const char* extension);
// True for a single path component that names something inside a folder.
bool av_File_IsSafeName(const char* name);
// Replaces in place whatever would make name unsafe ("/", "\", ":", control characters; "", ".",
// ".." become "_").
void av_File_MakeSafeName(char* name, int size);

uint16_t av_File_CreateTemp(av_File* file);
// A new temporary file in the same folder as target, for a rewrite that ends in av_File_Replace.
uint16_t av_File_CreateTempBeside(const av_File* target, av_File* file);
// True for the name such a temporary file has (a copy stopped half way may leave one behind).
bool av_File_IsRewriteTemp(const char* name);
// Deletes the temporary files of recordings (av_File_CreateTemp) that no running copy holds: those
// of copies that ended or were killed before the recording was saved. Answers the count.
int av_File_RemoveLeftoverTemps();
uint16_t av_File_OpenDialog(av_File* file);
uint16_t av_File_SaveAsDialog(av_File* file);
// Finishes a recording made in a temporary file: asks for its name with the Save As dialog and
// returns without waiting (1 when another save is under way). The temporary file stays open until
// the answer. Once the user has answered, the temporary file takes the chosen name (copied, synced
// and renamed across file systems; nothing is made under the name before the file is whole) and
// done is told: av_File_kSaved (target names the file), av_File_kSaveCancelled (the recording was
// discarded) or av_File_kSaveFailed (target names the path that could not be made; the recording
// is kept where temp names it: its temporary name with ".tyf" added). Both records must live until
// then, and temp ends closed.
enum : uint16_t { av_File_kSaved = 0, av_File_kSaveCancelled = 1, av_File_kSaveFailed = 4 };
using av_File_SavedFn = void (*)(uint16_t result);
uint16_t av_File_SaveRecording(av_File* temp, av_File* target, av_File_SavedFn done);
// A save that waits for its answer is let go: the answer, should it come, changes nothing, and the
// temporary file stays where it is.
void av_File_ForgetSave();
uint16_t av_File_OpenDocument(av_File* file);
