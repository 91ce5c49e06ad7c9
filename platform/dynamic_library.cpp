#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <string>

struct plat_Library {
    void* handle;
    std::string path;
};

namespace {

std::string ExecutableFolder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string s(path, static_cast<size_t>(n));
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash);
}

}  // namespace

plat_Library* plat_Library_Open(const char* name, const char** why) {
    if (why) *why = "no name";
    if (!name || !*name) return nullptr;
    void* handle = nullptr;
    if (std::string(name).find('/') == std::string::npos) {
        const std::string folder = ExecutableFolder();
        if (!folder.empty()) {
            // Installed: beside the program or in its ../lib/tessaly. Build tree: the speech codec library's
            // own folder beside the program's (the loader's search path is not enough when a
            // sanitizer runtime makes the call on the program's behalf).
            for (const char* sub : {"/", "/../lib/tessaly/", "/speechcodec/", "/../speechcodec/"}) {
                const std::string path = folder + sub + name;
                if (access(path.c_str(), F_OK) == 0 && (handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))) break;
            }
        }
    }
    if (!handle) handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (why) *why = dlerror();
        return nullptr;
    }
    // The loader knows the file it mapped, wherever the search found it.
    link_map* map = nullptr;
    std::string path = name;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) path = map->l_name;
    return new plat_Library{handle, path};
}

const char* plat_Library_Path(const plat_Library* library) { return library ? library->path.c_str() : ""; }

void* plat_Library_Symbol(plat_Library* library, const char* name) {
    if (!library || !name) return nullptr;
    return dlsym(library->handle, name);
}

void plat_Library_Close(plat_Library* library) {
    if (!library) return;
    dlclose(library->handle);
    delete library;
}
