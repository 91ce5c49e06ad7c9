/*
 * Runs the windowed program as a child process and observes it from outside, through its output
 * file, exit status, control socket and saved pictures. A TestProgram forks and execs in its
 * constructor, and its waits then poll the output file or the process. A TestCopy first writes its
 * settings file, and Start launches a TestProgram over the same folders, so saved settings are
 * changed between those two steps. Control opens one connection per command, and the helpers that
 * ask what is shown or save a picture are built on it.
 */
#include "tests/support/program.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QSet>
#include <QSettings>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Returns as soon as the child is forked, when the program may not have written anything yet;
// WaitForLine is the way to learn that it has got somewhere.
TestProgram::TestProgram(const std::string& config, const std::vector<std::string>& args, const std::string& wrapper,
                         const std::vector<std::string>& env) {
    // The count is shared by the whole test process, so two programs on one settings folder write
    // to different files. HandOver needs this: its second start must not truncate the first one's
    // output.
    out_ = config + "/out-" + std::to_string(++count_) + ".txt";
    // Done before the fork, so the settings file is there when the program starts.
    UseNullSound(config);
    pid_ = fork();
    if (pid_ == 0) {
        // Both descriptors are duplicates of one open file and share its offset, so output and
        // errors follow each other instead of overwriting.
        int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        // From here on only the child's environment changes; the test process keeps its own.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", config.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TESSALY_LOG", "1", 1);
        setenv("TESSALY_UNATTENDED", "1", 1);
        std::string here = __FILE__;
        here = here.substr(0, here.rfind('/')) + "/lsan.supp";
        setenv("LSAN_OPTIONS", ("suppressions=" + here).c_str(), 1);
        // Applied last, so a test's entry replaces a value set above. The split is at the first
        // '=', so "A=b=c" sets A to "b=c".
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        // With a wrapper the shell takes the program path as $0 and the arguments as "$@", so
        // arguments with spaces reach the program unsplit.
        std::vector<std::string> all;
        if (!wrapper.empty())
            all = {"/bin/sh", "-c", wrapper + " \"$0\" \"$@\"", TESSALY_PROGRAM_PATH};
        else
            all = {TESSALY_PROGRAM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        // The pointers lead into the strings of 'all', which must not change or go away before
        // execv.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and static destructors
        // copied from the test process, and Wait reports 127.
        _exit(127);
    }
}

TestProgram::~TestProgram() {
    // Once Wait has reaped the child, its number may belong to another process, so it must not be
    // signalled again. Otherwise the child is killed and reaped here, leaving no zombie.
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

// The newline in the search means a half-written line does not count, but the end of a longer line
// does: "ready" is also found in "not ready". The default 15000 ms makes 750 looks 20 ms apart,
// with reading time on top; below 20 ms there is no look at all.
bool TestProgram::WaitForLine(const std::string& line, int ms) {
    for (int i = 0; i < ms / 20; i++) {
        if (Output().find(line + "\n") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// An end by signal is reported as 128 plus its number, so SIGKILL (9) gives 137. The status can be
// collected only once: a second call after a success runs out its time and answers -1.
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
    // A file that is already there stays as it is, including the one TestCopy's constructor
    // writes.
    if (fs::exists(conf)) return;
    std::ofstream(conf) << "[Audio]\nSoundInput=null\nSoundOutput=null\n";
    fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// ---- One person's copy ----

namespace fs = std::filesystem;

// Only prepares folders and settings; no process runs until Start.
TestCopy::TestCopy(const std::string& nickname, int addressIndex, const Settings& more) {
    // The pictures stay after the test, to be looked at: one folder per test and copy.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string folder = test ? std::string(test->test_suite_name()) + "." + test->name() : "copies";
    shots_ = std::string(TESSALY_SCREENSHOTS) + "/" + folder + "/" + nickname;
    // Pictures of an earlier run would otherwise be counted by CallPictures or taken for new ones
    // by Snapshot.
    fs::remove_all(shots_);
    fs::create_directories(dir_.File("config/Kelmar"));
    fs::create_directories(dir_.File("run"));
    fs::permissions(dir_.File("run"), fs::perms::owner_all, fs::perm_options::replace);
    Settings all = {{"App/FirstTime", "1"},
                    {"App/nickname", nickname},
                    {"Network/IPSelectIndex", std::to_string(addressIndex)},
                    {"Chat/ChatOpen", "1"},
                    {"DB/DBOpen", "0"},
                    {"Video/CaptureSource", "synthetic"},
                    {"Audio/SoundInput", "null"},
                    {"Audio/SoundOutput", "null"},
                    {"Audio/AudioGainLevel", "100"},
                    {"Audio/AudioVolumeLevel", "100"},
                    {"Audio/AudioSquelchMode", "0"},
                    {"Audio/AudioSquelchLevel", "0"},
                    {"Audio/AudioMikeMute", "0"},
                    {"Audio/AudioSpeakerMute", "0"},
                    {"Audio/AudioPlaybackMethod", "0"},
                    {"Audio/AudioDuplexMode", "0"},
                    {"Audio/AudioCodecIndex", "10280"}};
    for (const auto& [key, value] : more) all[key] = value;
    // Collects the keys under one header per section: "App/FirstTime" with "1" becomes the line
    // "FirstTime=1" below "[App]".
    std::map<std::string, std::string> sections;
    for (const auto& [key, value] : all) {
        const size_t slash = key.find('/');
        sections[key.substr(0, slash)] += key.substr(slash + 1) + "=" + value + "\n";
    }
    std::ofstream file(dir_.File("config/Kelmar/Tessaly.conf"));
    for (const auto& [section, lines] : sections) file << "[" << section << "]\n" << lines;
}

void TestCopy::Change(const Settings& settings) {
    QSettings file(QString::fromStdString(dir_.File("config/Kelmar/Tessaly.conf")), QSettings::IniFormat);
    for (const auto& [key, value] : settings) file.setValue(QString::fromStdString(key), QString::fromStdString(value));
}

// TestProgram applies these over its own values, so the runtime folder is "run" here and not the
// settings folder.
std::vector<std::string> TestCopy::Env() const {
    return {"XDG_DATA_HOME=" + dir_.File("data"), "XDG_RUNTIME_DIR=" + dir_.File("run"), "HOME=" + dir_.Path(),
            "TESSALY_SNAPSHOTS=" + shots_, "TESSALY_CONTROL=" + dir_.File("run/control")};
}

void TestCopy::Start(const std::vector<std::string>& args) {
    program_ = std::make_unique<TestProgram>(dir_.File("config"), args, "", Env());
}

// Uses the same folders as the running copy. The answer is the second program's exit code, or -1
// if it is still running after the default wait, and it is then killed on return.
int TestCopy::HandOver(const std::string& file) {
    TestProgram second(dir_.File("config"), {file}, "", Env());
    return second.Wait();
}

// An empty result can mean that the connection failed or that the answer held no lines before
// "end".
std::vector<std::string> TestCopy::Control(const std::string& command) {
    std::vector<std::string> lines;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = dir_.File("run/control");
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return lines;
    }
    const std::string line = command + "\n";
    if (write(fd, line.data(), line.size()) == ssize_t(line.size())) {
        std::string got;
        char buf[4096];
        // A copy under load (or a sanitizer) may take a while to answer.
        timeval tv{30, 0};
        // The limit holds for each read, not for the whole answer.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // The answer may come in several pieces and is complete once it ends in "end\n". The size
        // is tested first because size() - 4 would wrap around for a shorter string.
        while (got.size() < 4 || got.compare(got.size() - 4, 4, "end\n") != 0) {
            const ssize_t n = read(fd, buf, sizeof buf);
            // Covers a closed connection, a timeout and an error alike; whole lines received
            // before it are still returned.
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        // "ok\nend\n" gives the single line "ok"; text after the last newline is dropped.
        for (size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1)
            if (got.compare(at, nl - at, "end") != 0) lines.push_back(got.substr(at, nl - at));
    }
    close(fd);
    return lines;
}

std::string TestCopy::Do(const std::string& command) {
    const std::vector<std::string> lines = Control(command);
    return lines.empty() ? "" : lines.front();
}

std::vector<std::string> TestCopy::ShownAll(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : Control("show"))
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

std::string TestCopy::Shown(const std::string& prefix) {
    const std::vector<std::string> lines = ShownAll(prefix);
    return lines.empty() ? "" : lines.front();
}

std::vector<std::string> TestCopy::CallPictures(const std::string& window) const {
    std::vector<std::string> out;
    // Counts up from 1 and stops at the first gap: with pictures 1, 2 and 4, only two are
    // returned.
    for (int n = 1; fs::exists(shots_ + "/" + window + "-call-" + std::to_string(n) + ".png"); n++)
        out.push_back(shots_ + "/" + window + "-call-" + std::to_string(n) + ".png");
    return out;
}

std::string TestCopy::Snapshot(const std::string& title, const std::string& when) {
    if (Do("snapshot " + when + " " + title) != "ok") return "";
    // Named as the program names its pictures: "window-" and the title in lower case, dashes
    // for the rest.
    std::string name = "window-";
    // For example, the title "Video - Ann" saved under "now" gives "window-video---ann-now.png".
    for (char c : title) name += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '-';
    const std::string path = shots_ + "/" + name + "-" + when + ".png";
    return fs::exists(path) ? path : "";
}

QImage TestCopy::VideoPicture(const std::string& title, const std::string& when) {
    // Stays zero-sized, and so not valid, when no line carries the title; if several do, the last
    // one counts.
    TestPlace at;
    for (const std::string& line : ShownAll("picture "))
        if (Test_PlaceTitle(line) == title) at = Test_Place(line, "picture ");
    // The place is read before the picture is saved, so the cut fits only if the window's layout
    // stays the same in between.
    const std::string path = at.Valid() ? Snapshot(title, when) : "";
    if (path.empty()) return QImage();
    return QImage(QString::fromStdString(path)).copy(at.x, at.y, at.w, at.h);
}

// Skips the leading word and the four numbers, then takes the rest of the line, so spaces inside a
// title survive. In "place 10 20 300 200 Main Window" the rest is " Main Window", and its first
// space is dropped.
std::string Test_PlaceTitle(const std::string& line) {
    std::istringstream in(line);
    std::string word, rest;
    for (int i = 0; i < 5 && in >> word; i++) {
    }
    std::getline(in, rest);
    return rest.empty() ? rest : rest.substr(1);
}

// A failure of any kind gives a zero-sized place, which Valid() rejects. For "place 10 20 300 200
// Chat" with prefix "place ", 'at' 0 gives 10, 20, 300, 200, while 'at' 1 reaches "Chat", where
// stoi throws.
TestPlace Test_Place(const std::string& line, const std::string& prefix, int at) {
    TestPlace p;
    if (line.rfind(prefix, 0) != 0) return p;
    std::istringstream in(line.substr(prefix.size()));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (int(words.size()) < at + 4) return p;
    try {
        p = {std::stoi(words[size_t(at)]), std::stoi(words[size_t(at + 1)]), std::stoi(words[size_t(at + 2)]),
             std::stoi(words[size_t(at + 3)])};
    } catch (...) {
        return TestPlace{};
    }
    return p;
}

// ---- Pictures ----

int Test_DistinctColours(const QImage& image) {
    // QRgb includes alpha, so one colour at two opacities counts twice.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++) colours.insert(image.pixel(x, y));
    return int(colours.size());
}

int Test_PixelsChanged(const QImage& a, const QImage& b) {
    // Pictures of different sizes count as changed throughout, by the first one's area: 4 by 3
    // against another size gives 12.
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}
