#include "tests/support/program.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TestProgram::TestProgram(const std::string& config, const std::vector<std::string>& args, const std::string& wrapper,
                         const std::vector<std::string>& env) {
    out_ = config + "/out-" + std::to_string(++count_) + ".txt";
    UseNullSound(config);
    pid_ = fork();
    if (pid_ == 0) {
        int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", config.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TESSALY_LOG", "1", 1);
        setenv("TESSALY_UNATTENDED", "1", 1);
        std::string here = __FILE__;
        here = here.substr(0, here.rfind('/')) + "/lsan.supp";
        setenv("LSAN_OPTIONS", ("suppressions=" + here).c_str(), 1);
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<std::string> all;
        if (!wrapper.empty())
            all = {"/bin/sh", "-c", wrapper + " \"$0\" \"$@\"", TESSALY_PROGRAM_PATH};
        else
            all = {TESSALY_PROGRAM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
}

TestProgram::~TestProgram() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string TestProgram::Output() const {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TestProgram::WaitForLine(const std::string& line, int ms) {
    for (int i = 0; i < ms / 20; i++) {
        if (Output().find(line + "\n") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int TestProgram::Wait(int ms) {
    for (int i = 0; i < ms / 20; i++) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void TestProgram::Signal(int sig) { kill(pid_, sig); }

std::vector<std::string> TestProgram::Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream in(Output());
    for (std::string l; std::getline(in, l);)
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
}

// These runs need no sound hardware, and the sound system's plug-ins keep allocations past exit
// that the leak checker would charge to the program: sound goes to the null devices unless the
// test wrote a settings file of its own.
void TestProgram::UseNullSound(const std::string& config) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(config) / "Kelmar";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path conf = folder / "Tessaly.conf";
    if (fs::exists(conf)) return;
    std::ofstream(conf) << "[Audio]\nSoundInput=null\nSoundOutput=null\n";
    fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}
