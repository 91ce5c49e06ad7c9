#include "tests/support/config_home.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

TestConfigHome::TestConfigHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
        hadOld_ = true;
        old_ = old;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-config-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
    setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
}

TestConfigHome::~TestConfigHome() {
    if (hadOld_)
        setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

int Test_FileMode(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}
