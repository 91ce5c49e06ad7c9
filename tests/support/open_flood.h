// A flood of forged Opens beside a live call, shared by the flood test and its benchmark: a contact
// log of genuine callers written before the copy starts, and strangers that call from many
// addresses of the loopback range without a handshake.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// A connection-control message from 'from' (network order) of the type, with a full user block
// naming 'userId' when given: what a stranger sends without a handshake.
std::vector<uint8_t> Test_ControlMessage(uint32_t from, uint16_t type, uint32_t userId = 0);

// Writes count genuine Autolog contacts ("Genuine000", ... at 10.1.x.y, each with a call of a
// minute behind it) into the bookmark folder under dataHome (XDG_DATA_HOME).
void Flood_WriteGenuineContacts(const std::string& dataHome, int count);
// Writes a bookmark "name" without user ID for the caller at ip into folder ("Saved", "Blacklist")
// under dataHome, its screening 'action' in every access mode (0 accept, 3 blacklisted).
void Flood_WriteBookmark(const std::string& dataHome, const char* folder, const char* name, const char* ip, uint8_t action);
// How many of them a peer's "bookmarks" listing still holds in Autolog.
int Flood_GenuineKept(const std::vector<std::string>& bookmarkLines);
// How many of them a peer's "archive" listing holds (a quit archives Autolog).
int Flood_GenuineArchived(const std::vector<std::string>& archiveLines);

// Counts the entry files written (made or replaced whole) in the bookmark folders under dataHome
// while it lives; temporary files are not counted.
class EntryWriteCounter {
public:
    explicit EntryWriteCounter(const std::string& dataHome);
    ~EntryWriteCounter();
    EntryWriteCounter(const EntryWriteCounter&) = delete;
    EntryWriteCounter& operator=(const EntryWriteCounter&) = delete;
    // Reads what has come so far.
    int Count();

private:
    int fd_ = -1;
    int count_ = 0;
};

// Sends forged Opens to the copy at 'to' from addresses 127.0.1.1 to 127.0.1.<addresses>, each under
// a user ID of its own, at 'perSecond' for 'seconds', from a thread of its own. With thenType, each
// Open is followed at once by a message of that type from the same socket (a Refuse, an Error).
class OpenFlood {
public:
    OpenFlood(const char* to, int addresses, int perSecond, double seconds, uint16_t thenType = 0);
    ~OpenFlood();
    OpenFlood(const OpenFlood&) = delete;
    OpenFlood& operator=(const OpenFlood&) = delete;
    bool Running() const { return running_.load(); }
    int Sent() const { return sent_.load(); }
    void Join();

private:
    void Run(uint32_t to, int perSecond, double seconds, uint16_t thenType);
    std::vector<int> sockets_;
    std::vector<uint32_t> from_;
    std::atomic<bool> running_{true};
    std::atomic<int> sent_{0};
    std::thread thread_;
};
