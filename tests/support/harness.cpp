/*
 * Drives the code under test from two sides: in this process it runs the event loop on a clock set
 * by hand, and outside it starts peer programs steered by lines of text over pipes. ReadSome
 * gathers a peer's output into lines_. WaitFor and Command use up a line through Take, while Lines
 * and WaitNth look at the whole record, used lines included. Timeouts run on the real steady
 * clock, so moving the test clock does not shorten them.
 */
#include "tests/support/harness.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "calls/upcalls.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "transport/routing_db.h"

extern char** environ;

namespace {
// One value shared by every TestClock. It is atomic so that code on other threads can read the
// time while a test moves it.
std::atomic<uint64_t> g_testMs{1000000};
uint64_t TestNow() { return g_testMs.load(); }
// Kept in static storage because Qt's application object refers to argc and argv for as long as it
// lives.
int g_argc = 1;
char g_arg0[] = "tessaly_tests";
char* g_argv[] = {g_arg0, nullptr};
}  // namespace

void Test_InitLoop() {
    // Also under the program's own application object: the loop's event target and idle hook
    // come with it, without which the tick's first send would find no loop.
    plat_Loop_Init(&g_argc, g_argv);
    // The transport calls the layers above as it does in the program.
    av_App_RegisterUpcalls();
}

bool Test_RunUntil(const std::function<bool()>& pred, uint32_t ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        // The condition is tested once more at the deadline, since it may have come true after the
        // loop's last look.
        if (std::chrono::steady_clock::now() >= end) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        // A short sleep keeps the wait from taking a full processor while still polling often.
        usleep(200);
    }
    return true;
}

void Test_RunFor(uint32_t ms) { Test_RunUntil([] { return false; }, ms); }

std::map<std::string, long> Test_Fields(const std::string& line) {
    std::map<std::string, long> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        const auto eq = word.find('=');
        // Words without a name=value shape are skipped, as are those whose value does not start
        // with a number. Parsing stops at the first other character, so "a=12ms" gives 12 and
        // "a=0x1f" gives 0. A repeated name keeps its last value.
        if (eq == std::string::npos || eq + 1 >= word.size()) continue;
        char* end = nullptr;
        const long v = std::strtol(word.c_str() + eq + 1, &end, 10);
        if (end != word.c_str() + eq + 1) out[word.substr(0, eq)] = v;
    }
    return out;
}

// The time itself is not reset, so a new clock carries on from where the previous one stopped
// until Set is called.
TestClock::TestClock() { plat_Clock_SetSource(TestNow); }
TestClock::~TestClock() { plat_Clock_SetSource(nullptr); }
void TestClock::Set(uint64_t ms) { g_testMs = ms; }
void TestClock::Advance(uint64_t ms) { g_testMs += ms; }

PeerProcess::PeerProcess(const std::string& ip, const std::vector<std::string>& extraArgs,
                         const std::vector<std::string>& env, const std::vector<std::string>& wrapper,
                         const std::string& program)
    : ip_(ip) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0) return;
    if (pipe(fromChild) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    std::vector<std::string> args = {program.empty() ? std::string(TESSALY_PEER_PATH) : program, "--ip", ip};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // The wrapper goes in front and becomes argv[0], with the peer program as its argument.
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Given entries replace inherited ones of the same name. Unless one is given, each peer gets a
    // settings folder of its own, so no test touches the user's real profile.
    auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
    std::vector<std::string> given = env;
    bool haveConfig = false, haveData = false;
    for (auto& e : given) {
        haveConfig = haveConfig || nameOf(e) == "XDG_CONFIG_HOME";
        haveData = haveData || nameOf(e) == "XDG_DATA_HOME";
    }
    if (!haveConfig || !haveData) {
        char dir[] = "/tmp/tessaly-peer-XXXXXX";
        if (mkdtemp(dir)) {
            configDir_ = dir;
            // Bookmarks and the contact log likewise go to a data folder of the peer's own.
            if (!haveConfig) given.push_back("XDG_CONFIG_HOME=" + configDir_);
            // The data folder lies below configDir_, so removing that one folder in the destructor
            // clears both.
            if (!haveData) given.push_back("XDG_DATA_HOME=" + configDir_ + "/data");
        }
    }
    std::vector<std::string> envStore;
    for (char** e = environ; *e; e++) {
        std::string entry(*e);
        bool replaced = false;
        // An inherited entry is dropped when a given one has the same name, so the child does not
        // see two values for it.
        for (auto& g : given) replaced = replaced || nameOf(g) == nameOf(entry);
        if (!replaced) envStore.push_back(entry);
    }
    for (auto& e : given) envStore.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    // The child must not keep the parent's ends. Holding the write end of its own input pipe, it
    // would not see end of file when the parent closes.
    posix_spawn_file_actions_addclose(&fa, toChild[1]);
    posix_spawn_file_actions_addclose(&fa, fromChild[0]);
    pid_t pid = -1;
    // A wrapper may be a bare command name, so it is looked up in PATH; the peer itself is started
    // by its path.
    const int spawned = wrapper.empty() ? posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data())
                                        : posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    if (spawned == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends. With fromChild[1] still open here, reading would not
    // report end of file after the peer exits.
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    // Peers started later would otherwise inherit these ends and hold this peer's pipes open.
    fcntl(in_, F_SETFD, FD_CLOEXEC);
    fcntl(out_, F_SETFD, FD_CLOEXEC);
    // Applies to the whole test process: writing to a peer that has exited then returns an error
    // instead of ending the tests.
    signal(SIGPIPE, SIG_IGN);
}

PeerProcess::~PeerProcess() {
    if (pid_ > 0) {
        Quit(3000);
        // Quit sets pid_ to -1 once the child is reaped, so a positive value here means it did not
        // stop in time.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    // Done after the child is gone, so it cannot write into the folder during the removal.
    if (!configDir_.empty()) std::filesystem::remove_all(configDir_);
}

void PeerProcess::Send(const std::string& line) {
    if (in_ < 0) return;
    std::string l = line + "\n";
    ssize_t w = write(in_, l.data(), l.size());
    (void)w;
}

bool PeerProcess::ReadSome(uint32_t ms) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(ms)) <= 0) return false;
    char buf[8192];
    ssize_t n = read(out_, buf, sizeof buf);
    // At end of file or on an error the pipe is closed and out_ becomes -1, which lets the waiting
    // methods give up before their timeout.
    if (n <= 0) {
        close(out_);
        out_ = -1;
        return false;
    }
    partial_.append(buf, static_cast<size_t>(n));
    size_t pos;
    // Bytes arrive in arbitrary pieces. "ok ca" followed by "ll\nev" yields the line "ok call" and
    // leaves "ev" waiting for its end. lines_ and taken_ share their indexes, so both grow
    // together.
    while ((pos = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, pos));
        taken_.push_back(false);
        partial_.erase(0, pos + 1);
    }
    return true;
}

// The first read may wait up to ms; after that it only drains what is already there.
void PeerProcess::Pump(uint32_t ms) {
    while (ReadSome(ms)) ms = 0;
}

// Picks the oldest match not yet taken. The line stays in lines_ and is merely marked, so Lines
// still finds it.
bool PeerProcess::Take(const std::function<bool(const std::string&)>& match, std::string* out) {
    for (size_t i = 0; i < lines_.size(); i++) {
        if (taken_[i] || !match(lines_[i])) continue;
        taken_[i] = true;
        *out = lines_[i];
        return true;
    }
    return false;
}

std::string PeerProcess::WaitFor(const std::string& prefix, uint32_t ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string found;
    auto match = [&](const std::string& l) { return l.rfind(prefix, 0) == 0; };
    for (;;) {
        // Tried before the deadline and the pipe are looked at, so a line that was already read
        // counts even with ms at 0 or after the peer has exited.
        if (Take(match, &found)) return found;
        auto now = std::chrono::steady_clock::now();
        if (now >= end || out_ < 0) return "";
        ReadSome(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
    }
}

std::string PeerProcess::Command(const std::string& line, uint32_t ms) {
    std::string cmd = line.substr(0, line.find(' '));
    Send(line);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string found;
    // A reply is recognised by the command's first word or by one of the general forms, not by a
    // number. A reply left over from a command that timed out can therefore answer the next one.
    auto match = [&](const std::string& l) {
        return l.rfind("ok " + cmd, 0) == 0 || l.rfind("error", 0) == 0 || l.rfind("stats", 0) == 0 || l == "pong";
    };
    for (;;) {
        if (Take(match, &found)) return found;
        auto now = std::chrono::steady_clock::now();
        if (now >= end || out_ < 0) return "";
        ReadSome(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
    }
}

std::string PeerProcess::WaitNth(const std::string& prefix, size_t n, uint32_t ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        std::vector<std::string> lines = Lines(prefix);
        // n counts from 1 and includes lines already taken, which lets a test wait for the second
        // or third event of a kind.
        if (lines.size() >= n) return lines[n - 1];
        if (std::chrono::steady_clock::now() >= end) return "";
        Pump(20);
    }
}

std::vector<std::string> PeerProcess::Lines(const std::string& prefix) {
    Pump(0);
    std::vector<std::string> out;
    for (auto& l : lines_)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

int PeerProcess::Quit(uint32_t ms) {
    if (pid_ <= 0) return -1;
    Send("quit");
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    for (;;) {
        // Output is drained while waiting, because a child blocked on a full pipe could not reach
        // its exit.
        Pump(0);
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            // A child ended by a signal gives -1, the same as a timeout, but on a timeout pid_
            // stays set for the destructor to act on.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        usleep(10000);
    }
}

// Address and port are taken in network byte order and go into the socket address unchanged. The
// caller owns the descriptor.
int Test_RawSocket(uint32_t ip, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = port;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool Test_RawSend(int fd, const std::vector<uint8_t>& bytes, uint32_t ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = port;
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(bytes.size());
}

uint32_t Test_IP(const char* dotted) { return inet_addr(dotted); }

// Binding to port 0 lets the system choose, and the choice is read back in network byte order. The
// port is released before returning, so it should be used soon. 0 means failure.
uint16_t Test_FreePort(uint32_t ip) {
    int fd = Test_RawSocket(ip, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return a.sin_port;
}

// The callee can answer only after it has been asked, hence the wait in between. A failed
// assertion returns from this helper alone, not from the calling test.
void Test_Connect(PeerProcess& caller, PeerProcess& callee) {
    ASSERT_EQ(caller.Command("call " + callee.Ip()), "ok call " + callee.Ip());
    ASSERT_FALSE(callee.WaitFor("event asked " + caller.Ip(), 10000).empty());
    ASSERT_EQ(callee.Command("answer " + caller.Ip() + " accept"), "ok answer " + caller.Ip() + " accept");
    ASSERT_FALSE(caller.WaitFor("event connected " + callee.Ip(), 10000).empty());
    ASSERT_FALSE(callee.WaitFor("event connected " + caller.Ip(), 10000).empty());
}

bool Test_WantsText(PeerProcess& from, PeerProcess& to, uint32_t ms) {
    return Test_Until(
        [&] {
            from.Command("session");
            const std::vector<std::string> lines = from.Lines("participant " + to.Ip());
            if (lines.empty()) return false;
            // Every "session" command adds new participant lines to the record, so the last one is
            // the current state.
            const std::string& words = lines.back();
            const size_t at = words.find(" peerwants ");
            // " peerwants " is 11 characters long. Base 0 accepts both hexadecimal with 0x and
            // decimal, and the top bit of the 32-bit word decides.
            return at != std::string::npos && (std::stoul(words.substr(at + 11), nullptr, 0) & 0x80000000u);
        },
        ms);
}

std::string Test_Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t v : bytes) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

std::string Test_Field(const std::string& line, const std::string& key) {
    // The leading space stops a key from matching the tail of a longer one; it also means the
    // first word of a line is not found.
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const size_t begin = at + key.size() + 2;
    // For the last field find gives npos, and the huge count left after the subtraction makes
    // substr run to the end.
    return line.substr(begin, line.find(' ', begin) - begin);
}

std::string Test_RoutingAllFree() {
    const int source = av_RFP_kSourcePool;
    return std::to_string(source) + "," + std::to_string(source) + "," + std::to_string(av_RFP_kDestinationPool) + "," +
           std::to_string(av_RFP_kSendNeighbourPool) + "," + std::to_string(source);
}

std::string Test_WaitField(PeerProcess& p, const std::string& command, const std::string& key,
                           const std::string& value, uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string line;
    do {
        line = p.Command(command);
        if (Test_Field(line, key) == value) return line;
        usleep(50000);
    } while (std::chrono::steady_clock::now() < end);
    // On a timeout the last reply is returned, not an empty string, so the caller has to compare
    // the field again and can show what it was.
    return line;
}

// Unlike Test_RunUntil this does not run the event loop, so it suits conditions on peer processes,
// not ones that depend on this process handling events.
bool Test_Until(const std::function<bool()>& pred, uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        usleep(100000);
    }
    return pred();
}
