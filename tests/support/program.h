// The shipped windowed program run as a process of its own on the offscreen platform, with its
// debug log and output in a file, settings in a folder of the test's, and the null sound devices
// unless its settings file says otherwise.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

class TestProgram {
public:
    // 'config' is the settings folder (and, unless 'env' says otherwise, the runtime folder);
    // 'env' holds "NAME=value" entries set besides; 'wrapper' a shell command it runs under.
    TestProgram(const std::string& config, const std::vector<std::string>& args = {}, const std::string& wrapper = "",
                const std::vector<std::string>& env = {});
    ~TestProgram();
    TestProgram(const TestProgram&) = delete;
    TestProgram& operator=(const TestProgram&) = delete;

    std::string Output() const;
    bool WaitForLine(const std::string& line, int ms = 15000);
    // The exit code, or -1 when it does not end in time.
    int Wait(int ms = 15000);
    void Signal(int sig);
    // The lines that start with prefix, in order, without it.
    std::vector<std::string> Lines(const std::string& prefix) const;

private:
    static void UseNullSound(const std::string& config);
    static inline int count_ = 0;
    std::string out_;
    pid_t pid_ = -1;
    bool exited_ = false;
};
