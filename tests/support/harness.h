// Shared test helpers: the event loop for in-process tests, a replaceable clock, and headless
// peer processes driven over pipes.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Makes the application object once and registers the upcalls the program registers; safe to
// call from every test.
void Test_InitLoop();
// Serves events until pred() holds or ms pass; answers pred().
bool Test_RunUntil(const std::function<bool()>& pred, uint32_t ms = 3000);
void Test_RunFor(uint32_t ms);

// The key=value words of a peer's answer line, the values as numbers (words that are not, left out).
std::map<std::string, long> Test_Fields(const std::string& line);

// A millisecond clock the test moves by hand.
struct TestClock {
    TestClock();
    ~TestClock();
    void Set(uint64_t ms);
    void Advance(uint64_t ms);
};

// The bound on a peer's start-up, which only a hung start reaches: the wait ends as soon as the
// peer says it is ready or exits. A start takes a fraction of a second alone, but many seconds for a
// sanitizer build beside a CPU and disk load of several times the machine.
constexpr uint32_t kTest_PeerStartMs = 120000;

// A headless peer process bound to an address of the loopback range.
class PeerProcess {
public:
    // 'wrapper', when given, is a command the peer runs under (e.g. {"ip", "netns", "exec", NAME});
    // it is looked up on the PATH.
    // 'program', when given, runs in place of the peer with the same arguments (the directory
    // server fixture).
    explicit PeerProcess(const std::string& ip, const std::vector<std::string>& extraArgs = {},
                         const std::vector<std::string>& env = {}, const std::vector<std::string>& wrapper = {},
                         const std::string& program = {});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Whether the peer's output has ended (it exited or closed it).
    bool Ended() const { return out_ < 0; }
    void Send(const std::string& line);
    // Waits for the oldest line not yet taken that starts with prefix; takes and answers it, or ""
    // on time-out or when the peer has ended. Other lines stay for later waits.
    std::string WaitFor(const std::string& prefix, uint32_t ms = 5000);
    // Waits until the peer has started ("ready") or ended; answers the line, or "" when it ended
    // without starting (or hung at start-up for longer than kTest_PeerStartMs).
    std::string WaitReady() { return WaitFor("ready", kTest_PeerStartMs); }
    // Sends the line and waits for its answer ("ok <cmd>..." or "error ...").
    std::string Command(const std::string& line, uint32_t ms = 5000);
    // Waits until the peer has printed at least n lines that start with prefix, taken or not;
    // answers the n-th, or "" on time-out.
    std::string WaitNth(const std::string& prefix, size_t n = 1, uint32_t ms = 5000);
    // All lines received so far that start with prefix.
    std::vector<std::string> Lines(const std::string& prefix);
    // Reads what the peer printed so far without waiting long.
    void Pump(uint32_t ms = 0);
    int Quit(uint32_t ms = 5000);
    const std::string& Ip() const { return ip_; }
    // The process id (for what it costs the machine), -1 when it did not start.
    int Pid() const { return pid_; }

private:
    bool ReadSome(uint32_t ms);
    std::string ip_;
    std::string configDir_;  // the peer's own settings folder, removed with it
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string partial_;
    bool Take(const std::function<bool(const std::string&)>& match, std::string* out);
    std::vector<std::string> lines_;
    std::vector<bool> taken_;
};

// 'callee' accepts a call from 'caller' (its user is asked first), and both sides see it connected;
// a fatal test failure otherwise (wrap in ASSERT_NO_FATAL_FAILURE).
void Test_Connect(PeerProcess& caller, PeerProcess& callee);
// Waits until 'from' sees that 'to' asks for its chat: a line said before that waits at 'from'
// until then. Answers whether it did within ms.
bool Test_WantsText(PeerProcess& from, PeerProcess& to, uint32_t ms = 20000);

// The bytes as lower-case hex digits, two a byte.
std::string Test_Hex(const std::vector<uint8_t>& bytes);
// The value of key=... in a status line ("" when absent).
std::string Test_Field(const std::string& line, const std::string& key);
// The free counts a peer's rfp_db command gives while the routing database holds no record.
std::string Test_RoutingAllFree();
// Sends the command to the peer until its answer holds key=value or ms pass; answers the last answer.
std::string Test_WaitField(PeerProcess& p, const std::string& command, const std::string& key,
                           const std::string& value, uint32_t ms = 10000);

// Waits, sleeping between looks (for peers in processes of their own), until pred() holds or ms
// pass; answers pred().
bool Test_Until(const std::function<bool()>& pred, uint32_t ms);

// Raw sockets for sending garbage or forged packets; network order ip and port.
int Test_RawSocket(uint32_t ip, uint16_t port);
bool Test_RawSend(int fd, const std::vector<uint8_t>& bytes, uint32_t ip, uint16_t port);
uint32_t Test_IP(const char* dotted);
// A UDP port (network order) that is free on ip just now, so that tests running side by side do not collide.
uint16_t Test_FreePort(uint32_t ip);
