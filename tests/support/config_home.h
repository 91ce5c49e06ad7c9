// Fresh, empty folders for one test: an environment variable points at the folder while the object
// lives, and both are removed (and the old value restored) afterwards.
#pragma once
#include <string>

class TestEnvFolder {
public:
    TestEnvFolder(const char* variable, const char* prefix);
    ~TestEnvFolder();
    TestEnvFolder(const TestEnvFolder&) = delete;
    TestEnvFolder& operator=(const TestEnvFolder&) = delete;

    const std::string& Path() const { return path_; }
    // "<variable>=<path>" for a peer's environment.
    std::string EnvEntry() const { return variable_ + "=" + path_; }

private:
    std::string variable_;
    std::string path_;
    bool hadOld_ = false;
    std::string old_;
};

// The settings folder (XDG_CONFIG_HOME).
class TestConfigHome : public TestEnvFolder {
public:
    TestConfigHome() : TestEnvFolder("XDG_CONFIG_HOME", "tessaly-config") {}
    // The settings file inside it.
    std::string SettingsFile() const { return Path() + "/Kelmar/Tessaly.conf"; }
};

// The data folder (XDG_DATA_HOME): bookmarks and the contact log.
class TestDataHome : public TestEnvFolder {
public:
    TestDataHome() : TestEnvFolder("XDG_DATA_HOME", "tessaly-data") {}
    // The bookmark root folder inside it.
    std::string BookmarkFolder() const { return Path() + "/Tessaly/Tessaly Bookmarks"; }
};

// Permission bits of a file or folder, or -1 when it does not exist.
int Test_FileMode(const std::string& path);
