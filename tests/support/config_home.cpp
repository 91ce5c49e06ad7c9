/*
 * Remembers whether the variable existed at all, so that the destructor can tell an empty old
 * value from an unset one, and restores it before deleting the folder.
 */
#include "tests/support/config_home.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

TestEnvFolder::TestEnvFolder(const char* variable, const char* prefix) : variable_(variable) {
    if (const char* old = std::getenv(variable)) {
        hadOld_ = true;
        old_ = old;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp writes the chosen name into pattern; if it fails, path_ stays empty and nothing is
    // deleted later.
    if (mkdtemp(pattern.data())) path_ = pattern;
    setenv(variable, path_.c_str(), 1);
}

TestEnvFolder::~TestEnvFolder() {
    if (hadOld_)
        setenv(variable_.c_str(), old_.c_str(), 1);
    else
        unsetenv(variable_.c_str());
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

int Test_FileMode(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}
