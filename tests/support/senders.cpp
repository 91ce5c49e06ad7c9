/*
 * Runs one receiving peer and a number of sending peers on loopback addresses, and asks the
 * receiver which senders it decodes and shows. The constructor prepares the sound file and the
 * peers; Start then has to succeed before the counts mean anything. Speech is judged from the
 * "heard" lines that follow an "audio_heard" command, pictures from the reply to "video_last".
 */
#include "tests/support/senders.h"

#include <map>

namespace {

// A sender counts as heard once this many of its speech frames were decoded, and as seen once this
// many of its pictures were shown.
constexpr long kHeardFrames = 10;
constexpr long kSeenPictures = 3;

// A missing key gives -1, which is below any threshold, so a sender without a count is simply not
// seen yet.
long Number(const std::string& line, const std::string& key) {
    const std::map<std::string, long> f = Test_Fields(line);
    const auto it = f.find(key);
    return it == f.end() ? -1 : it->second;
}

// "heard IP decoded N ..." -> N.
long Decoded(const std::string& line) {
    const size_t at = line.find(" decoded ");
    return at == std::string::npos ? -1 : std::stol(line.substr(at + 9));
}

}  // namespace

TestSenders::TestSenders(int senders, const std::vector<std::string>& wrapper) {
    // Half a minute of speech-like sound: the senders talk through every measurement.
    Test_WriteWav(dir_.File("mic.wav"), Test_SpeechLike(8000 * 30));
    receiver_ = std::make_unique<PeerProcess>("127.0.0.1", std::vector<std::string>{"--quiet"},
                                              std::vector<std::string>{home_.EnvEntry()}, wrapper);
    for (int i = 0; i < senders; i++)
        senders_.push_back(std::make_unique<PeerProcess>(
            "127.0.0." + std::to_string(i + 2),
            std::vector<std::string>{"--quiet", "--video", "synthetic", "--audio-in", "wav:" + dir_.File("mic.wav")},
            std::vector<std::string>{home_.EnvEntry()}, wrapper));
}

std::string TestSenders::Start() {
    if (receiver_->WaitReady().empty()) return "the receiver did not start";
    for (auto& s : senders_)
        if (s->WaitReady().empty()) return "sender " + s->Ip() + " did not start";
    PeerProcess& r = *receiver_;
    // One call at a time: the receiver must have been asked before it can answer, and both ends
    // must report the connection before the next sender calls.
    for (auto& s : senders_) {
        if (s->Command("call " + r.Ip()) != "ok call " + r.Ip()) return "sender " + s->Ip() + " cannot call";
        if (r.WaitFor("event asked " + s->Ip(), 20000).empty()) return "the receiver was not asked by " + s->Ip();
        if (r.Command("answer " + s->Ip() + " accept") != "ok answer " + s->Ip() + " accept")
            return "the receiver cannot answer " + s->Ip();
        if (s->WaitFor("event connected " + r.Ip(), 20000).empty()) return s->Ip() + " did not connect";
        if (r.WaitFor("event connected " + s->Ip(), 20000).empty()) return "the receiver did not connect " + s->Ip();
    }
    // Talking starts only when every call stands.
    for (auto& s : senders_) {
        if (s->Command("audio_gain 100") != "ok audio_gain 100" || s->Command("audio_talk 1") != "ok audio_talk 1")
            return "sender " + s->Ip() + " cannot talk";
    }
    return "";
}

bool TestSenders::HeardFrom(const std::string& ip) {
    for (const std::string& l : receiver_->Lines("heard " + ip + " "))
        if (Decoded(l) >= kHeardFrames) return true;
    return false;
}

bool TestSenders::SeenFrom(const std::string& ip) {
    return Number(receiver_->Command("video_last " + ip), "count") >= kSeenPictures;
}

int TestSenders::Heard() {
    receiver_->Command("audio_heard");
    int n = 0;
    for (auto& s : senders_) n += HeardFrom(s->Ip()) ? 1 : 0;
    return n;
}

int TestSenders::Seen() {
    int n = 0;
    for (auto& s : senders_) n += SeenFrom(s->Ip()) ? 1 : 0;
    return n;
}

bool TestSenders::AwaitAll(uint32_t ms) {
    const int all = Count();
    // Both counts must be full in the same round; pictures are not asked about until every sender
    // is heard.
    return Test_Until([&] { return Heard() == all && Seen() == all; }, ms);
}

std::string TestSenders::Missing() {
    std::string out;
    // Fetches fresh lines for HeardFrom and for the participant list below.
    receiver_->Command("audio_heard");
    receiver_->Command("session");
    const std::vector<std::string> participants = receiver_->Lines("participant ");
    for (auto& s : senders_) {
        if (HeardFrom(s->Ip()) && SeenFrom(s->Ip())) continue;
        out += "\n" + s->Ip() + ":";
        for (const std::string& l : participants)
            if (l.rfind("participant " + s->Ip() + " ", 0) == 0) out += " " + l;
    }
    // Which of the receiver's pools ran dry, and whether media records went short.
    out += "\nreceiver " + receiver_->Command("rfp_db") + "; " + receiver_->Command("media_stats");
    return out;
}
