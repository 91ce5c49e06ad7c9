// One receiving peer and N sending peers, each sender with a synthetic camera and a WAV microphone
// and in a call with the receiver: which senders the receiver hears and sees.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/sound_files.h"

class TestSenders {
public:
    // The receiver at 127.0.0.1, the senders at 127.0.0.2 upwards; 'wrapper' as for PeerProcess.
    explicit TestSenders(int senders, const std::vector<std::string>& wrapper = {});
    // Starts every peer, connects each sender's call to the receiver and lets every sender talk;
    // answers "" or what went wrong.
    std::string Start();
    // Waits (ms at most) until the receiver hears and sees every sender; answers whether it does.
    bool AwaitAll(uint32_t ms);
    // Senders whose speech the receiver decodes, and whose pictures it shows, as of now.
    int Heard();
    int Seen();
    // The receiver's lines about the senders it neither hears nor sees, for a failure message.
    std::string Missing();
    PeerProcess& Receiver() { return *receiver_; }
    PeerProcess& Sender(int i) { return *senders_[static_cast<size_t>(i)]; }
    int Count() const { return static_cast<int>(senders_.size()); }

private:
    bool HeardFrom(const std::string& ip);
    bool SeenFrom(const std::string& ip);
    TestScratch dir_;
    TestConfigHome home_;
    std::unique_ptr<PeerProcess> receiver_;
    std::vector<std::unique_ptr<PeerProcess>> senders_;
};
