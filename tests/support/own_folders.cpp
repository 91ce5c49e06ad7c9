// Every test, benchmark and fuzz program runs with settings and data folders of its own, made
// before main and removed when it ends: nothing it starts writes into the user's settings or
// bookmarks, whatever a test forgets to set. Tests that need fresh folders per case still make
// their own (tests/support/config_home.h), which stand in for these while they live.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct OwnFolders {
    std::string root;
    pid_t owner = 0;

    OwnFolders() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-own-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            // Better no run at all than one in the user's own folders.
            std::fprintf(stderr, "cannot make the program's own settings and data folders\n");
            std::abort();
        }
        root = pattern;
        owner = getpid();
        const std::string config = root + "/config", data = root + "/data";
        mkdir(config.c_str(), 0700);
        mkdir(data.c_str(), 0700);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    ~OwnFolders() {
        if (getpid() != owner) return;  // a forked child leaves its parent's folders alone
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

OwnFolders g_ownFolders;

}  // namespace
