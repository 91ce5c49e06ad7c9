#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Err() { return errno ? errno : EIO; }

std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is only durable once the folder holding the names is synced too.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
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
    std::string pattern = folder;
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    *fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // 0600
    if (*fd < 0) return Err();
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

int plat_File_Sync(int fd) { return ::fsync(fd) != 0 ? Err() : 0; }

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
    int in = -1;
    if (int rc = plat_File_Open(from, false, &in)) return rc;
    std::string temp;
    int out = -1;
    int rc = plat_File_CreateTemp(ParentOf(to), ".tym", &temp, &out);
    if (rc == 0) rc = CopyFile(in, out);
    if (rc == 0) rc = plat_File_Sync(out);
    plat_File_Close(in);
    if (out >= 0) plat_File_Close(out);
    if (rc == 0 && ::rename(temp.c_str(), to.c_str()) != 0) rc = Err();
    if (rc != 0) {
        if (!temp.empty()) ::unlink(temp.c_str());
        return rc;
    }
    SyncFolder(ParentOf(to));
    ::unlink(from.c_str());
    return 0;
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
