#include "media/file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "calls/bookmarks.h"
#include "media/recording.h"
#include "platform/files.h"
#include "platform/prompts.h"

namespace {

constexpr const char* kRecordingFilter = "Tessaly video files (*.tyf)|*.tyf||";
// Temporary files of rewrites are this prefix and the system's six unique characters.
constexpr const char* kRewritePrefix = plat_kTempPrefix;
// Recordings are made in the temporary folder under this prefix.
constexpr const char* kRecordingPrefix = "tym";
constexpr size_t kTempSuffix = 6;
// Counter characters of numbered names: digits and letters only, so every candidate is a name
// the folder operations accept.
constexpr char kCounterChars[] = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kCounterCount = sizeof kCounterChars - 1;

uint16_t Fail() { return 1; }

bool Refused(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F;
}

void TakeInfo(av_File* file, const plat_FileInfo& info) {
    file->folder = info.folder ? 1 : 0;
    file->size = info.size;
    file->timeStamp = info.mtime;
}

std::string Join(const av_File* folder, const char* name) {
    std::string p = folder->path;
    if (p.empty() || p.back() != '/') p += '/';
    return p + name;
}

// The checks every folder operation starts with: 0, 1 for a bad folder, or refused.
uint16_t CheckFolderAndName(const av_File* folder, const char* name) {
    if (!folder || !folder->folder || folder->path.empty()) return 1;
    if (!av_File_IsSafeName(name)) return av_File_kRefused;
    return 0;
}

// A name the temporary files of prefix have: the prefix and six letters or digits.
bool IsTempName(const char* name, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (!name || std::strlen(name) != n + kTempSuffix || std::strncmp(name, prefix, n) != 0) return false;
    for (const char* c = name + n; *c; c++)
        if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
    return true;
}

bool IsRecordingTemp(const char* name) { return IsTempName(name, kRecordingPrefix); }

bool EndsWithNoCase(const std::string& s, const char* ext) {
    const size_t n = std::strlen(ext);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++) {
        char a = s[s.size() - n + i], b = ext[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        if (a != b) return false;
    }
    return true;
}

}  // namespace

struct av_File_Cursor {
    plat_FolderListing* listing = nullptr;
};

void av_File_Init(av_File* file) {
    file->open = 0;
    file->folder = 0;
    file->size = 0;
    file->handle = -1;
    file->path.clear();
}

void av_File_Dispose(av_File* file) {
    if (file->open) av_File_Close(file);
    std::string().swap(file->path);
}

uint16_t av_File_GetInfo(av_File* file) {
    plat_FileInfo info;
    if (file->path.empty() || plat_File_Stat(file->path, &info) != 0) return Fail();
    TakeInfo(file, info);
    return 0;
}

bool av_File_HasTimeStamp(const av_File* file, int32_t t) { return file->timeStamp == t; }
bool av_File_SameTimeStamp(const av_File* a, const av_File* b) { return a->timeStamp == b->timeStamp; }
void av_File_GetTimeStamp(const av_File* file, int32_t* out) { *out = file->timeStamp; }

uint16_t av_File_Open(av_File* file, bool writable) {
    int fd = -1;
    plat_FileInfo info;
    if (file->path.empty() || plat_File_Open(file->path, writable, &fd, &info) != 0) {
        file->open = 0;
        file->handle = -1;
        const std::string text = "Could not open " + file->path + ".";
        plat_Prompt_Message(text.c_str(), plat_PromptIcon::Exclamation);
        return Fail();
    }
    file->open = 1;
    file->handle = fd;
    // The size and time stamp are those of the file opened, whatever the path names by now.
    TakeInfo(file, info);
    return 0;
}

uint16_t av_File_Close(av_File* file) {
    if (file->open) {
        plat_File_Close(file->handle);
        file->open = 0;
        file->handle = -1;
        av_File_GetInfo(file);
    }
    return 0;
}

uint16_t av_File_Read(av_File* file, uint32_t n, void* buffer) {
    if (!file->open) return Fail();
    size_t got = 0;
    if (plat_File_Read(file->handle, buffer, n, &got) != 0 || got < n) return Fail();
    return 0;
}

uint16_t av_File_Write(av_File* file, uint32_t n, const void* buffer) {
    if (!file->open) return Fail();
    return plat_File_Write(file->handle, buffer, n) != 0 ? Fail() : 0;
}

uint16_t av_File_ReadSome(av_File* file, uint32_t* n, void* buffer) {
    if (!file->open) {
        *n = 0;
        return Fail();
    }
    size_t got = 0;
    const int rc = plat_File_Read(file->handle, buffer, *n, &got);
    const bool shortRead = got < *n;
    *n = static_cast<uint32_t>(got);
    return (rc != 0 || shortRead) ? Fail() : 0;
}

uint16_t av_File_Skip(av_File* file, uint32_t n) {
    if (!file->open) return Fail();
    char scratch[1024];
    while (n > 0) {
        const uint32_t step = n < sizeof scratch ? n : sizeof scratch;
        size_t got = 0;
        plat_File_Read(file->handle, scratch, step, &got);
        if (got < step) break;
        n -= step;
    }
    return 0;
}

uint16_t av_File_Seek(av_File* file, uint32_t position) {
    if (!file->open) return Fail();
    return plat_File_Seek(file->handle, position) != 0 ? Fail() : 0;
}

uint16_t av_File_Truncate(av_File* file, uint32_t length) {
    if (!file->open) return Fail();
    return plat_File_Truncate(file->handle, length) != 0 ? Fail() : 0;
}

uint16_t av_File_Sync(av_File* file) {
    if (!file->open) return Fail();
    return plat_File_Sync(file->handle) != 0 ? Fail() : 0;
}

uint16_t av_File_Nop(...) { return 0; }

uint16_t av_File_DeleteFile(av_File* file) {
    if (file->path.empty()) return Fail();
    return plat_File_Delete(file->path) != 0 ? Fail() : 0;
}

uint16_t av_File_Rename(av_File* file, const char* newName) {
    if (file->path.empty() || !av_File_IsSafeName(newName)) return Fail();
    const std::string target = av_File_FolderOf(file->path) + newName;
    plat_FileInfo info;
    // A rename never replaces another entry.
    if (plat_File_Stat(target, &info) == 0) return Fail();
    if (plat_File_Replace(file->path, target) != 0) return Fail();
    file->path = target;
    av_File_GetInfo(file);
    return 0;
}

uint16_t av_File_Replace(av_File* source, av_File* target) {
    if (source->path.empty() || target->path.empty()) return Fail();
    if (target->open) av_File_Close(target);
    // An open temporary file stays open, and so locked, until it has its new name: no sweep of
    // left-over temporaries can take it meanwhile.
    const int rc = plat_File_Replace(source->path, target->path);
    if (source->open) av_File_Close(source);
    if (rc != 0) return Fail();
    source->path = target->path;
    av_File_GetInfo(source);
    av_File_GetInfo(target);
    return 0;
}

void av_File_GetName(const av_File* file, std::string* out) {
    const size_t slash = file->path.find_last_of('/');
    *out = slash == std::string::npos ? file->path : file->path.substr(slash + 1);
}

std::string av_File_FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

uint16_t av_File_SamePath(const av_File* a, const av_File* b) {
    return (!a->path.empty() && !b->path.empty() && a->path == b->path) ? 0 : 1;
}

uint16_t av_File_GetAppFolder(av_File* folder) {
    const std::string p = plat_File_ProgramFolder();
    if (p.empty()) return Fail();
    folder->path = p + "/";
    folder->folder = 1;
    return 0;
}

uint16_t av_File_GetTempFolder(av_File* folder) {
    folder->path = plat_File_TempFolder();
    if (folder->path.size() > 255) folder->path.resize(255);
    return av_File_GetInfo(folder);
}

uint16_t av_File_GetDataFolder(av_File* folder) {
    folder->path = plat_File_DataFolder();
    if (folder->path.empty()) return Fail();
    return av_File_GetInfo(folder) == 0 && folder->folder ? 0 : Fail();
}

uint16_t av_File_OpenFolder(const av_File* parent, const char* name, av_File* out) {
    if (uint16_t rc = CheckFolderAndName(parent, name)) return rc;
    out->path = Join(parent, name);
    plat_FileInfo info;
    if (plat_File_Stat(out->path, &info) != 0) {
        if (plat_File_MakeFolder(out->path) != 0 || plat_File_Stat(out->path, &info) != 0) return Fail();
    }
    TakeInfo(out, info);
    return out->folder ? 0 : Fail();
}

uint16_t av_File_FindInFolder(const av_File* folder, const char* name, av_File* out) {
    if (uint16_t rc = CheckFolderAndName(folder, name)) return rc;
    const std::string path = Join(folder, name);
    // A file the writer is still to make has its name already. Asked before the disk: the writer
    // lets go of the name only once the file is in place, so a name neither pending nor on the disk
    // is free.
    if (plat_FileWriter_Pending(path)) {
        out->path = path;
        TakeInfo(out, plat_FileInfo{});
        return 0;
    }
    plat_FileInfo info;
    if (const int rc = plat_File_Stat(path, &info)) return rc == ENOENT ? Fail() : av_File_kUnreadable;
    out->path = path;
    TakeInfo(out, info);
    return 0;
}

uint16_t av_File_CreateInFolder(const av_File* folder, const char* name, av_File* out) {
    if (uint16_t rc = CheckFolderAndName(folder, name)) return rc;
    const std::string path = Join(folder, name);
    int fd = -1;
    if (plat_File_CreateNew(path, &fd) != 0) return Fail();
    out->path = path;
    out->open = 1;
    out->handle = fd;
    av_File_GetInfo(out);
    return 0;
}

uint16_t av_File_NextInFolder(const av_File* folder, av_File_Cursor** cursor, av_File* out) {
    if (!*cursor) {
        if (!folder->folder || folder->path.empty()) return Fail();
        plat_FolderListing* listing = nullptr;
        if (plat_Folder_Open(folder->path, &listing) != 0) return Fail();
        *cursor = new av_File_Cursor{listing};
    }
    std::string name;
    bool isFolder = false;
    if (!plat_Folder_Next((*cursor)->listing, &name, &isFolder)) {
        av_File_EndListing(cursor);
        return Fail();
    }
    out->path = Join(folder, name.c_str());
    out->folder = isFolder ? 1 : 0;
    return 0;
}

void av_File_EndListing(av_File_Cursor** cursor) {
    if (!*cursor) return;
    plat_Folder_Close((*cursor)->listing);
    delete *cursor;
    *cursor = nullptr;
}

uint16_t av_File_CountInFolder(av_File* folder) {
    plat_FolderListing* listing = nullptr;
    if (folder->path.empty() || plat_Folder_Open(folder->path, &listing) != 0) return Fail();
    uint32_t n = 2;  // "." and ".."
    std::string name;
    bool isFolder;
    while (plat_Folder_Next(listing, &name, &isFolder)) n++;
    plat_Folder_Close(listing);
    folder->size = n;
    return 0;
}

bool av_File_IsSafeName(const char* name) {
    if (!name || !name[0] || !std::strcmp(name, ".") || !std::strcmp(name, "..")) return false;
    for (const char* c = name; *c; c++)
        if (Refused(*c)) return false;
    return true;
}

void av_File_MakeSafeName(char* name, int size) {
    if (!name || size < 2) return;
    int n = 0;
    for (; n < size - 1 && name[n]; n++)
        if (Refused(name[n])) name[n] = '_';
    name[n] = 0;
    if (n == 0 || !std::strcmp(name, ".") || !std::strcmp(name, "..")) std::strcpy(name, "_");
}

uint16_t av_File_MakeUniqueName(const av_File* folder, char* name, const char* extension) {
    char base[av_File_kNameBufferSize];
    std::strncpy(base, name, sizeof base - 1);
    base[sizeof base - 1] = 0;
    av_File_MakeSafeName(base, sizeof base);
    char ext[5] = {};
    std::strncpy(ext, extension ? extension : "", 4);
    for (char* c = ext; *c; c++)
        if (Refused(*c)) *c = '_';

    char candidate[av_File_kUniqueNameMax + 1];
    std::snprintf(candidate, sizeof candidate, "%.28s%s", base, ext);
    av_File probe;
    // Only an absent entry frees a name; anything else (refused, unreadable folder) stops here.
    uint16_t rc = av_File_FindInFolder(folder, candidate, &probe);
    if (rc == 1 && folder->folder && !folder->path.empty()) {
        std::strcpy(name, candidate);
        return 0;
    }
    if (rc != 0) return 1;
    for (int c1 = 0; c1 < kCounterCount; c1++)
        for (int c2 = 0; c2 < kCounterCount; c2++)
            for (int c3 = 0; c3 < kCounterCount; c3++) {
                std::snprintf(candidate, sizeof candidate, "%.24s_%c%c%c%s", base, kCounterChars[c1],
                              kCounterChars[c2], kCounterChars[c3], ext);
                rc = av_File_FindInFolder(folder, candidate, &probe);
                if (rc == 1) {
                    std::strcpy(name, candidate);
                    return 0;
                }
                if (rc != 0) return 1;
            }
    return 1;
}

uint16_t av_File_CreateTemp(av_File* file) {
    av_File_Init(file);
    std::string path;
    int fd = -1;
    if (plat_File_CreateTemp(plat_File_TempFolder(), kRecordingPrefix, &path, &fd) != 0) return Fail();
    file->path = path;
    file->handle = fd;
    file->open = 1;
    return 0;
}

uint16_t av_File_CreateTempBeside(const av_File* target, av_File* file) {
    av_File_Init(file);
    std::string folder = av_File_FolderOf(target->path);
    if (folder.empty()) return Fail();
    std::string path;
    int fd = -1;
    // A dot keeps the half-made file out of the listings the store loads.
    if (plat_File_CreateTemp(folder, kRewritePrefix, &path, &fd) != 0) return Fail();
    file->path = path;
    file->handle = fd;
    file->open = 1;
    return 0;
}

bool av_File_IsRewriteTemp(const char* name) { return IsTempName(name, kRewritePrefix); }

int av_File_RemoveLeftoverTemps() { return plat_File_RemoveLeftovers(plat_File_TempFolder(), IsRecordingTemp); }

uint16_t av_File_OpenDialog(av_File* file) {
    if (file->open) return Fail();
    const std::string chosen =
        plat_Prompt_ChooseFile({plat_FileDialogKind::Open, "tyf", "", kRecordingFilter});
    if (chosen.empty()) return Fail();
    plat_FileInfo info;
    if (plat_File_Stat(chosen, &info) != 0) return Fail();  // the file must exist
    file->path = chosen;
    return av_File_Open(file, false);
}

namespace {

const plat_FileDialogRequest kSaveRequest{plat_FileDialogKind::SaveAs, "tyf", "Recording.tyf", kRecordingFilter};

// Creates the chosen file, or opens it when it exists, for writing; created tells which.
uint16_t CreateChosen(av_File* file, const std::string& chosen, bool* created) {
    int fd = -1;
    *created = plat_File_CreateNew(chosen, &fd) == 0;
    if (!*created && plat_File_Open(chosen, true, &fd) != 0) return Fail();
    file->path = chosen;
    file->handle = fd;
    file->open = 1;
    av_File_GetInfo(file);
    return 0;
}

// The save waiting for the user's answer; its generation tells a late answer to a save since let
// go from the answer to the one under way.
struct PendingSave {
    av_File* temp = nullptr;
    av_File* target = nullptr;
    av_File_SavedFn done = nullptr;
    uintptr_t generation = 0;
    bool busy = false;
};
PendingSave g_save;

// Whether the chosen name may take the recording: nothing there yet, or a file that opens for
// writing. Nothing is made under the name here: it appears only with the whole recording.
bool MayTake(const std::string& chosen) {
    plat_FileInfo info;
    if (plat_File_Stat(chosen, &info) != 0) return true;
    int fd = -1;
    if (plat_File_Open(chosen, true, &fd) != 0) return false;
    plat_File_Close(fd);
    return true;
}

// A recording whose save failed stays where it was made, under a name of its own that no start
// takes for a left-over temporary file (renamed while it is still open, and so locked).
void Keep(av_File* temp) {
    std::string name;
    av_File_GetName(temp, &name);
    name += ".tyf";
    av_File_Rename(temp, name.c_str());
    av_File_Close(temp);
}

void OnSaveChosen(void* context, const std::string& chosen) {
    if (!g_save.busy || reinterpret_cast<uintptr_t>(context) != g_save.generation) return;
    const PendingSave job = g_save;
    g_save.busy = false;
    uint16_t result = av_File_kSaved;
    if (chosen.empty()) {
        av_File_DeleteFile(job.temp);  // cancelled: the recording is discarded
        av_File_Close(job.temp);
        result = av_File_kSaveCancelled;
    } else {
        job.target->path = chosen;
        // A save killed half way may have left a temporary copy beside the name (where the file
        // system makes no unnamed files): one that nobody holds goes now.
        const std::string folder = av_File_FolderOf(chosen);
        if (!folder.empty()) plat_File_RemoveLeftovers(folder, av_File_IsRewriteTemp);
        // The temporary file takes the chosen name in one step, so an existing file of that name is
        // only lost once the recording is in its place; on failure the recording stays where it was.
        if (!MayTake(chosen) || plat_File_Replace(job.temp->path, chosen) != 0) {
            Keep(job.temp);
            result = av_File_kSaveFailed;
        } else {
            av_File_Close(job.temp);
            job.temp->path = chosen;
            av_File_GetInfo(job.temp);
            av_File_GetInfo(job.target);
        }
    }
    if (job.done) job.done(result);
}

}  // namespace

uint16_t av_File_SaveAsDialog(av_File* file) {
    if (file->open) return Fail();
    const std::string chosen = plat_Prompt_ChooseFile(kSaveRequest);
    if (chosen.empty()) return Fail();
    bool created = false;
    return CreateChosen(file, chosen, &created);
}

uint16_t av_File_SaveRecording(av_File* temp, av_File* target, av_File_SavedFn done) {
    if (g_save.busy) return Fail();
    // The temporary file stays open, and so locked, until the answer: a copy that starts meanwhile
    // does not take it for left over.
    g_save.temp = temp;
    g_save.target = target;
    g_save.done = done;
    g_save.generation++;
    g_save.busy = true;
    plat_Prompt_ChooseFileLater(kSaveRequest, OnSaveChosen, reinterpret_cast<void*>(g_save.generation));
    return 0;
}

void av_File_ForgetSave() { g_save.busy = false; }

uint16_t av_File_OpenDocument(av_File* file) {
    std::string p = file->path;
    for (char& c : p)
        if (c == '"') c = ' ';
    const size_t first = p.find_first_not_of(" \t");
    const size_t last = p.find_last_not_of(" \t");
    p = first == std::string::npos ? std::string() : p.substr(first, last - first + 1);
    file->path = p;
    if (p.size() <= 3) return 0;
    if (EndsWithNoCase(p, ".tyf")) {
        av_Record_PlayFile(file);
    } else if (EndsWithNoCase(p, ".tya") || EndsWithNoCase(p, ".tyb") || EndsWithNoCase(p, ".tyi")) {
        av_Bookmark_OpenFile(file);
    }
    return 0;
}
