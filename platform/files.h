// Files and folders on the local disk, for the file layer. Results are 0 on success, else the
// system's error number. New files and folders are the owner's alone (0600, 0700).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct plat_FileInfo {
    bool folder = false;
    uint32_t size = 0;   // capped at 0xFFFFFFFF
    int32_t mtime = 0;   // seconds, calendar time
};

int plat_File_Stat(const std::string& path, plat_FileInfo* info);
// Opens a regular file only: anything else (a pipe, a device, a folder) is refused at once instead
// of blocking or being read. info, when given, describes the file that was opened.
int plat_File_Open(const std::string& path, bool writable, int* fd, plat_FileInfo* info = nullptr);
// Creates a file that must not exist yet, opened read-write.
int plat_File_CreateNew(const std::string& path, int* fd);
// The name every temporary file made beside a target starts with: what a crash leaves of them is
// known by it and cleared away at the next start.
inline constexpr const char* plat_kTempPrefix = ".tym";
// Creates a file of a unique, unpredictable name in folder (its name starts with prefix, followed by
// six letters or digits), opened read-write; path receives its full path. The file is locked for
// as long as a descriptor of it stays open, so that plat_File_RemoveLeftovers leaves it alone.
int plat_File_CreateTemp(const std::string& folder, const char* prefix, std::string* path, int* fd);
// Deletes the user's own files in folder whose names match and that no running program holds
// (see plat_File_CreateTemp): what copies that ended or were killed left behind. Answers the count.
int plat_File_RemoveLeftovers(const std::string& folder, bool (*match)(const char* name));
// Reads until n bytes or the end of the file; got receives the count.
int plat_File_Read(int fd, void* buffer, size_t n, size_t* got);
int plat_File_Write(int fd, const void* buffer, size_t n);
int plat_File_Seek(int fd, uint32_t position);
// Cuts the file back to length bytes.
int plat_File_Truncate(int fd, uint32_t length);
int plat_File_Sync(int fd);
// A disk shared with other work, for tests and benchmarks: TESSALY_SLOW_SYNC_MS=N (read once) makes
// every flush to the disk N ms slower. Flushes made on the event loop's thread are counted either way.
uint32_t plat_File_LoopSyncs();
void plat_File_Close(int fd);
// Deletes a file, or a folder that is empty.
int plat_File_Delete(const std::string& path);
// Moves from over to in one step, so that to is always either the old or the new file. Across
// file systems the data is copied into to's folder, synced and renamed, and from is removed; a copy
// cut short by a crash leaves nothing in to's folder where the system makes unnamed files (else a
// temporary file that plat_File_RemoveLeftovers takes).
int plat_File_Replace(const std::string& from, const std::string& to);
int plat_File_MakeFolder(const std::string& path);

// A folder listing; "." and ".." are left out wherever the system lists them.
struct plat_FolderListing;
int plat_Folder_Open(const std::string& path, plat_FolderListing** listing);
// False at the end of the listing.
bool plat_Folder_Next(plat_FolderListing* listing, std::string* name, bool* folder);
void plat_Folder_Close(plat_FolderListing* listing);

// The user's data folder for this program ($XDG_DATA_HOME/Tessaly, else ~/.local/share/Tessaly),
// created owner-only when missing; empty when it cannot be made. Read from the environment at
// every call, so a test or a second copy can point it elsewhere.
std::string plat_File_DataFolder();
// $TMPDIR, else /tmp.
std::string plat_File_TempFolder();
// The folder of the running program file.
std::string plat_File_ProgramFolder();

// The file writer: one thread that makes files durable (written to a temporary file beside the
// target, flushed, renamed into place, the folder flushed) for the loop thread, which hands the
// work over and does not wait for the disk. Jobs run in the order given; a file's content handed
// again while its earlier content still waits in the queue replaces that content, so a file
// written often costs the disk one write however long the queue. While the writer is not running,
// a job runs at once on the caller's thread, to the same effect.
void plat_FileWriter_Start();
// Finishes every job handed over, then ends the thread.
void plat_FileWriter_Stop();
bool plat_FileWriter_Running();
// path takes these bytes; with mustBeNew an existing file of that name is left alone (and the job
// fails). Until the job is done, plat_FileWriter_Pending(path) answers true for a new file. With
// replaces (a move), that file is deleted once path is in place, and kept when the job fails.
void plat_FileWriter_Put(const std::string& path, const void* bytes, size_t n, bool mustBeNew,
                         const std::string& replaces = {});
void plat_FileWriter_Delete(const std::string& path);
// Whether a file is still to be made at path by a job handed over.
bool plat_FileWriter_Pending(const std::string& path);
// Whether jobs handed over are not done yet.
bool plat_FileWriter_Busy();
// Returns once every job handed over so far is done.
void plat_FileWriter_Wait();
// Returns once no job handed over so far touches path, or, for a folder, anything in it: what
// others queued for other files is not waited for.
void plat_FileWriter_WaitFor(const std::string& path);
// The number of jobs that failed since the last call.
uint32_t plat_FileWriter_TakeFailures();
// The moves whose new file could not be made since the last call, as (new path, old path): the file
// is still at the old path, and the jobs for the new path handed until this call went there.
std::vector<std::pair<std::string, std::string>> plat_FileWriter_TakeFailedMoves();
// The longest single wait for the writer on the event loop's thread since the last call, in
// milliseconds (rounded up), for tests and benchmarks.
uint32_t plat_FileWriter_TakeLoopWaitMs();
