#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "platform/random.h"

namespace {

int Err() { return errno ? errno : EIO; }

std::atomic<uint32_t> g_loopSyncs{0};

int SlowSyncMs() {
    static const int ms = [] {
        const char* v = std::getenv("TESSALY_SLOW_SYNC_MS");
        const int n = v ? std::atoi(v) : 0;
        return n > 0 && n < 10000 ? n : 0;
    }();
    return ms;
}

int Sync(int fd) {
    if (plat_Loop_OnLoopThread()) g_loopSyncs++;
    if (const int ms = SlowSyncMs()) ::usleep(static_cast<useconds_t>(ms) * 1000);
    return ::fsync(fd);
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is only durable once the folder holding the names is synced too.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    Sync(fd);
    ::close(fd);
}

int CopyFile(int in, int out) {
    char block[16384];
    for (;;) {
        ssize_t n = ::read(in, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err();
        }
        if (n == 0) return 0;
        if (int rc = plat_File_Write(out, block, static_cast<size_t>(n))) return rc;
    }
}

int MakeFolders(const std::string& path) {
    if (path.empty()) return EINVAL;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const std::string parent = ParentOf(path);
    if (parent != path) {
        if (int rc = MakeFolders(parent)) return rc;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Err();
    return 0;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    std::string p = folder;
    if (p.empty() || p.back() != '/') p += '/';
    return p + name;
}

// Held while any descriptor of the file stays open, whichever program holds it: a sweep of
// left-over temporary files passes over a locked one.
int HoldLock(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return Err();
    return 0;
}

// prefix and six letters or digits, as the system's own temporary names are made.
std::string RandomName(const char* prefix) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[6] = {};
    plat_Random_Bytes(bytes, sizeof bytes);
    std::string name = prefix;
    for (uint8_t b : bytes) name += kChars[b % (sizeof kChars - 1)];
    return name;
}

// A file without a name in folder, locked: what a program killed while writing it leaves
// disappears with it. -1 where the file system cannot make one.
int OpenUnnamed(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (HoldLock(fd) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Gives an unnamed file a new name of prefix and six unique characters in folder.
int NameUnnamed(int fd, const std::string& folder, const char* prefix, std::string* path) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int tries = 0; tries < 100; tries++) {
        const std::string p = JoinPath(folder, RandomName(prefix));
        if (::linkat(AT_FDCWD, self, AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            *path = p;
            return 0;
        }
        if (errno != EEXIST) return Err();
    }
    return EEXIST;
}

void TakeStat(const struct stat& st, plat_FileInfo* info) {
    info->folder = S_ISDIR(st.st_mode);
    info->size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    info->mtime = static_cast<int32_t>(st.st_mtime);
}

}  // namespace

int plat_File_Stat(const std::string& path, plat_FileInfo* info) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Err();
    TakeStat(st, info);
    return 0;
}

int plat_File_Open(const std::string& path, bool writable, int* fd, plat_FileInfo* info) {
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
    *fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
    if (*fd < 0) return Err();
    struct stat st;
    int rc = ::fstat(*fd, &st) != 0 ? Err() : 0;
    if (rc == 0 && !S_ISREG(st.st_mode)) rc = EINVAL;
    if (rc == 0) {
        const int flags = ::fcntl(*fd, F_GETFL);
        if (flags < 0 || ::fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK) != 0) rc = Err();
    }
    if (rc != 0) {
        ::close(*fd);
        *fd = -1;
        return rc;
    }
    if (info) TakeStat(st, info);
    return 0;
}

int plat_File_CreateNew(const std::string& path, int* fd) {
    *fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return *fd < 0 ? Err() : 0;
}

int plat_File_CreateTemp(const std::string& folder, const char* prefix, std::string* path, int* fd) {
    // Locked before it has a name, so that no sweep can ever take it for left over.
    *fd = OpenUnnamed(folder);
    if (*fd >= 0) {
        if (NameUnnamed(*fd, folder, prefix, path) == 0) return 0;
        ::close(*fd);
    }
    // Where there are no unnamed files: named at once and locked a moment later.
    std::string pattern = JoinPath(folder, std::string(prefix) + "XXXXXX");
    *fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // 0600
    if (*fd < 0) return Err();
    if (int rc = HoldLock(*fd)) {
        ::close(*fd);
        ::unlink(pattern.c_str());
        *fd = -1;
        return rc;
    }
    *path = pattern;
    return 0;
}

int plat_File_Read(int fd, void* buffer, size_t n, size_t* got) {
    size_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < n) {
        ssize_t r = ::read(fd, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            *got = done;
            return Err();
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    *got = done;
    return 0;
}

int plat_File_Write(int fd, const void* buffer, size_t n) {
    size_t done = 0;
    auto* p = static_cast<const char*>(buffer);
    while (done < n) {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return Err();
        }
        done += static_cast<size_t>(w);
    }
    return 0;
}

int plat_File_Seek(int fd, uint32_t position) {
    return ::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0 ? Err() : 0;
}

int plat_File_Truncate(int fd, uint32_t length) {
    return ::ftruncate(fd, static_cast<off_t>(length)) != 0 ? Err() : 0;
}

int plat_File_Sync(int fd) { return Sync(fd) != 0 ? Err() : 0; }

uint32_t plat_File_LoopSyncs() { return g_loopSyncs.load(); }

void plat_File_Close(int fd) {
    if (fd >= 0) ::close(fd);
}

int plat_File_Delete(const std::string& path) { return ::remove(path.c_str()) != 0 ? Err() : 0; }

int plat_File_Replace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
        SyncFolder(ParentOf(to));
        return 0;
    }
    if (errno != EXDEV) return Err();
    // Another file system: copy beside the target first, so the target still changes in one step.
    // The copy has no name until it is whole and on the disk: a copy cut short leaves nothing.
    int in = -1;
    if (int rc = plat_File_Open(from, false, &in)) return rc;
    const std::string folder = ParentOf(to);
    std::string temp;
    int out = OpenUnnamed(folder);
    int rc = out >= 0 ? 0 : plat_File_CreateTemp(folder, plat_kTempPrefix, &temp, &out);
    if (rc == 0) rc = CopyFile(in, out);
    if (rc == 0) rc = plat_File_Sync(out);
    if (rc == 0 && temp.empty()) rc = NameUnnamed(out, folder, plat_kTempPrefix, &temp);
    if (rc == 0 && ::rename(temp.c_str(), to.c_str()) != 0) rc = Err();
    if (rc != 0 && !temp.empty()) ::unlink(temp.c_str());
    // Closed only now: named, the copy stays locked until it has taken the target's place.
    plat_File_Close(in);
    if (out >= 0) plat_File_Close(out);
    if (rc != 0) return rc;
    SyncFolder(ParentOf(to));
    ::unlink(from.c_str());
    return 0;
}

int plat_File_RemoveLeftovers(const std::string& folder, bool (*match)(const char* name)) {
    plat_FolderListing* listing = nullptr;
    if (!match || plat_Folder_Open(folder, &listing) != 0) return 0;
    int removed = 0;
    std::string name;
    bool isFolder = false;
    while (plat_Folder_Next(listing, &name, &isFolder)) {
        if (isFolder || !match(name.c_str())) continue;
        const std::string path = JoinPath(folder, name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st, now;
        // Only the user's own regular files, and only while nobody holds them; the name must still
        // be that file once it is locked.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino && ::unlink(path.c_str()) == 0)
            removed++;
        ::close(fd);
    }
    plat_Folder_Close(listing);
    return removed;
}

int plat_File_MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0700) != 0 ? Err() : 0;
}

struct plat_FolderListing {
    DIR* dir = nullptr;
    std::string path;
};

int plat_Folder_Open(const std::string& path, plat_FolderListing** listing) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return Err();
    *listing = new plat_FolderListing{dir, path};
    return 0;
}

bool plat_Folder_Next(plat_FolderListing* listing, std::string* name, bool* folder) {
    if (!listing || !listing->dir) return false;
    while (struct dirent* e = ::readdir(listing->dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        *name = e->d_name;
        bool isFolder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            const std::string full = listing->path + "/" + e->d_name;
            isFolder = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        *folder = isFolder;
        return true;
    }
    return false;
}

void plat_Folder_Close(plat_FolderListing* listing) {
    if (!listing) return;
    if (listing->dir) ::closedir(listing->dir);
    delete listing;
}

std::string plat_File_DataFolder() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0]) {
        base = std::string(home) + "/.local/share";
    } else {
        return {};
    }
    const std::string folder = base + "/Tessaly";
    if (MakeFolders(folder) != 0) return {};
    ::chmod(folder.c_str(), 0700);
    return folder;
}

std::string plat_File_TempFolder() {
    const char* t = std::getenv("TMPDIR");
    std::string folder = (t && t[0]) ? t : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string plat_File_ProgramFolder() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    return ParentOf(buf);
}

// ---- The file writer ----

namespace {

struct WriterJob {
    std::string path;
    std::vector<uint8_t> bytes;
    std::string replaces;  // deleted once path is in place
    bool remove = false;
    bool mustBeNew = false;
};

struct Writer {
    std::mutex lock;
    std::condition_variable wake;   // jobs arrived, or stop
    std::condition_variable done;   // a job finished
    std::deque<WriterJob> jobs;
    std::multiset<std::string> pending;  // new files not made yet
    bool running = false;
    bool stopping = false;
    bool working = false;  // a job taken off the queue is under way
    std::string workingPath, workingReplaces;  // its files
    uint64_t finished = 0;                     // jobs taken off the queue and done
    // Moves whose new file could not be made (new path, old path), until the owner takes them:
    // the file is still at the old path, and jobs for the new one go there.
    std::vector<std::pair<std::string, std::string>> failedMoves;
    std::thread thread;
    std::atomic<uint32_t> failures{0};
    std::atomic<uint64_t> worstLoopWaitUs{0};
};

Writer& TheWriter() {
    static Writer* w = new Writer;  // outlives every static that might still hand a job over
    return *w;
}

// A temporary file beside the target, flushed, then moved into place, then the folder flushed: the
// target is at every moment either whole and old or whole and new.
int RunJob(const WriterJob& job, bool* placed) {
    *placed = false;
    if (job.remove) return ::remove(job.path.c_str()) != 0 && errno != ENOENT ? Err() : 0;
    const std::string folder = ParentOf(job.path);
    std::string temp;
    int fd = -1;
    int rc = plat_File_CreateTemp(folder, plat_kTempPrefix, &temp, &fd);
    if (rc == 0) rc = plat_File_Write(fd, job.bytes.data(), job.bytes.size());
    if (rc == 0) rc = plat_File_Sync(fd);
    if (rc == 0) {
        int moved = job.mustBeNew ? ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, job.path.c_str(), RENAME_NOREPLACE)
                                  : ::rename(temp.c_str(), job.path.c_str());
        // A file system without the no-replace rename: a hard link is refused over an existing name too.
        if (moved != 0 && job.mustBeNew && errno == EINVAL && (moved = ::link(temp.c_str(), job.path.c_str())) == 0)
            ::unlink(temp.c_str());
        if (moved != 0) rc = Err();
    }
    if (rc != 0 && !temp.empty()) ::unlink(temp.c_str());
    // Closed only once it has its place: until then its lock says that it is not left over.
    if (fd >= 0) ::close(fd);
    if (rc != 0) return rc;
    SyncFolder(folder);
    *placed = true;
    // A move: the old file goes only now that the new one is in place.
    if (!job.replaces.empty() && job.replaces != job.path && ::remove(job.replaces.c_str()) != 0 && errno != ENOENT)
        return Err();
    return 0;
}

// Whether a job writes or deletes path, or, when path is a folder, anything in it.
bool Under(const std::string& file, const std::string& path) {
    if (file.empty() || file.size() < path.size() || file.compare(0, path.size(), path) != 0) return false;
    return file.size() == path.size() || file[path.size()] == '/' || path.back() == '/';
}

bool Touches(const WriterJob& job, const std::string& path) { return Under(job.path, path) || Under(job.replaces, path); }

// Waits on the event loop's thread are what the loop loses to the disk: the longest is kept.
class LoopWaitTimer {
public:
    explicit LoopWaitTimer(Writer& w) : w_(w), on_(plat_Loop_OnLoopThread()), start_(std::chrono::steady_clock::now()) {}
    ~LoopWaitTimer() {
        if (!on_) return;
        const auto us = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count());
        uint64_t worst = w_.worstLoopWaitUs.load();
        while (us > worst && !w_.worstLoopWaitUs.compare_exchange_weak(worst, us)) {
        }
    }
    LoopWaitTimer(const LoopWaitTimer&) = delete;
    LoopWaitTimer& operator=(const LoopWaitTimer&) = delete;

private:
    Writer& w_;
    bool on_;
    std::chrono::steady_clock::time_point start_;
};

// Jobs for the new file of a move that failed go to the old file, which is still there.
void Redirect(const Writer& w, WriterJob& job) {
    for (const auto& [fresh, old] : w.failedMoves) {
        if (job.path == fresh && !job.mustBeNew) job.path = old;
        if (job.replaces == fresh) job.replaces = old;
    }
}

void Finish(Writer& w, const WriterJob& job, int rc, bool placed) {
    if (rc != 0) w.failures++;
    const bool failedMove = !placed && !job.replaces.empty() && job.replaces != job.path;
    if (!job.mustBeNew && !failedMove) return;
    std::lock_guard<std::mutex> g(w.lock);
    if (job.mustBeNew) {
        auto it = w.pending.find(job.path);
        if (it != w.pending.end()) w.pending.erase(it);
    }
    if (failedMove) {
        w.failedMoves.emplace_back(job.path, job.replaces);
        for (WriterJob& queued : w.jobs) Redirect(w, queued);
    }
}

void WriterMain() {
    Writer& w = TheWriter();
    std::unique_lock<std::mutex> g(w.lock);
    for (;;) {
        w.wake.wait(g, [&] { return !w.jobs.empty() || w.stopping; });
        if (w.jobs.empty()) return;  // stopping, and nothing left
        WriterJob job = std::move(w.jobs.front());
        w.jobs.pop_front();
        w.working = true;
        w.workingPath = job.path;
        w.workingReplaces = job.replaces;
        g.unlock();
        bool placed = false;
        const int rc = RunJob(job, &placed);
        Finish(w, job, rc, placed);
        g.lock();
        w.working = false;
        w.workingPath.clear();
        w.workingReplaces.clear();
        w.finished++;
        w.done.notify_all();
    }
}

void Hand(WriterJob job) {
    Writer& w = TheWriter();
    {
        std::lock_guard<std::mutex> g(w.lock);
        Redirect(w, job);
        if (job.mustBeNew) w.pending.insert(job.path);
        if (w.running) {
            // New content for a file whose earlier content is still queued takes that job's place
            // (not a move's: should the move fail, the content goes to the old file).
            if (!job.remove && !job.mustBeNew && job.replaces.empty()) {
                for (auto it = w.jobs.rbegin(); it != w.jobs.rend(); ++it) {
                    if (it->path != job.path && it->replaces != job.path) continue;
                    if (it->path == job.path && !it->remove && it->replaces.empty()) {
                        it->bytes = std::move(job.bytes);
                        return;
                    }
                    break;
                }
            }
            w.jobs.push_back(std::move(job));
            w.wake.notify_one();
            return;
        }
    }
    bool placed = false;
    const int rc = RunJob(job, &placed);
    Finish(w, job, rc, placed);
}

}  // namespace

void plat_FileWriter_Start() {
    Writer& w = TheWriter();
    std::lock_guard<std::mutex> g(w.lock);
    if (w.running) return;
    w.running = true;
    w.stopping = false;
    w.thread = std::thread(WriterMain);
}

void plat_FileWriter_Stop() {
    Writer& w = TheWriter();
    {
        std::lock_guard<std::mutex> g(w.lock);
        if (!w.running) return;
        w.stopping = true;
        w.wake.notify_one();
    }
    w.thread.join();
    std::lock_guard<std::mutex> g(w.lock);
    w.running = false;
    w.stopping = false;
}

bool plat_FileWriter_Running() {
    Writer& w = TheWriter();
    std::lock_guard<std::mutex> g(w.lock);
    return w.running;
}

void plat_FileWriter_Put(const std::string& path, const void* bytes, size_t n, bool mustBeNew,
                         const std::string& replaces) {
    WriterJob job;
    job.path = path;
    job.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
    job.mustBeNew = mustBeNew;
    job.replaces = replaces;
    Hand(std::move(job));
}

void plat_FileWriter_Delete(const std::string& path) {
    WriterJob job;
    job.path = path;
    job.remove = true;
    Hand(std::move(job));
}

bool plat_FileWriter_Pending(const std::string& path) {
    Writer& w = TheWriter();
    std::lock_guard<std::mutex> g(w.lock);
    return w.pending.count(path) != 0;
}

bool plat_FileWriter_Busy() {
    Writer& w = TheWriter();
    std::lock_guard<std::mutex> g(w.lock);
    return !w.jobs.empty() || w.working;
}

void plat_FileWriter_Wait() {
    Writer& w = TheWriter();
    LoopWaitTimer timer(w);
    std::unique_lock<std::mutex> g(w.lock);
    w.done.wait(g, [&] { return w.jobs.empty() && !w.working; });
}

void plat_FileWriter_WaitFor(const std::string& path) {
    if (path.empty()) return;
    Writer& w = TheWriter();
    LoopWaitTimer timer(w);
    std::unique_lock<std::mutex> g(w.lock);
    // The jobs on path go to the head of the queue, each with the earlier jobs on the other file it
    // touches (a move's old file), in their order: the files they touch see their changes in the
    // order given, and the wait is for these jobs and the one under way only.
    std::vector<std::string> files = {path};
    const auto touchesAny = [&](const WriterJob& job) {
        for (const std::string& f : files)
            if (Touches(job, f)) return true;
        return false;
    };
    std::deque<WriterJob> first, rest;
    while (!w.jobs.empty()) {
        WriterJob& job = w.jobs.back();
        if (touchesAny(job)) {
            for (const std::string* f : {&job.path, &job.replaces})
                if (!f->empty() && std::find(files.begin(), files.end(), *f) == files.end()) files.push_back(*f);
            first.push_front(std::move(job));
        } else {
            rest.push_front(std::move(job));
        }
        w.jobs.pop_back();
    }
    w.jobs = std::move(rest);
    bool working = false;
    for (const std::string& f : files)
        if (w.working && (Under(w.workingPath, f) || Under(w.workingReplaces, f))) working = true;
    if (first.empty() && !working) return;
    // The writer finishes the job under way, then takes the queue from its head.
    const uint64_t done = w.finished + (w.working ? 1 : 0) + first.size();
    w.jobs.insert(w.jobs.begin(), std::make_move_iterator(first.begin()), std::make_move_iterator(first.end()));
    w.done.wait(g, [&] { return w.finished >= done; });
}

uint32_t plat_FileWriter_TakeFailures() { return TheWriter().failures.exchange(0); }

std::vector<std::pair<std::string, std::string>> plat_FileWriter_TakeFailedMoves() {
    Writer& w = TheWriter();
    std::lock_guard<std::mutex> g(w.lock);
    return std::exchange(w.failedMoves, {});
}

uint32_t plat_FileWriter_TakeLoopWaitMs() {
    const uint64_t us = TheWriter().worstLoopWaitUs.exchange(0);
    return static_cast<uint32_t>((us + 999) / 1000);
}
