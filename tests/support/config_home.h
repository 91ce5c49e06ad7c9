// A fresh, empty configuration folder for one test: XDG_CONFIG_HOME points at it while the object
// lives, and both are removed (and the old value restored) afterwards.
#pragma once
#include <string>

class TestConfigHome {
public:
    TestConfigHome();
    ~TestConfigHome();
    TestConfigHome(const TestConfigHome&) = delete;
    TestConfigHome& operator=(const TestConfigHome&) = delete;

    const std::string& Path() const { return path_; }
    // The settings file inside it, and "XDG_CONFIG_HOME=<path>" for a peer's environment.
    std::string SettingsFile() const { return path_ + "/Kelmar/Tessaly.conf"; }
    std::string EnvEntry() const { return "XDG_CONFIG_HOME=" + path_; }

private:
    std::string path_;
    bool hadOld_ = false;
    std::string old_;
};

// Permission bits of a file or folder, or -1 when it does not exist.
int Test_FileMode(const std::string& path);
