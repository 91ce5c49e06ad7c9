// Hostile traffic at running copies: strangers probing from many ports, a partner whose data
// channel opens gap after gap, forged directory replies and a flood of calls, each sent from a
// socket of the test's own (or by a peer turned hostile) inside the test's network namespace. What
// the copies owe their real partners must survive it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "tests/support/harness.h"
#include "tests/support/open_flood.h"
#include "tests/support/sound_files.h"
#include "tests/support/speech.h"
#include "tests/support/tyf_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kRoutingPort = 56768;

bool Until(const std::function<bool()>& pred, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        if (pred()) return true;
        usleep(100000);
    }
    return pred();
}

void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v >> 16));
    Put16(b, at + 2, static_cast<uint16_t>(v));
}

// A small bandwidth probe (class 4, 12 bytes).
Bytes Probe(uint32_t sendTime) {
    Bytes p(12, 0);
    Put16(p, 0, static_cast<uint16_t>(4 << 9 | 3));
    Put16(p, 2, 64);
    Put32(p, 4, sendTime);
    Put32(p, 8, 12);
    return p;
}


// Waits for a connection-control message of the type on fd; other datagrams are passed over.
bool AwaitControl(int fd, uint16_t type, int ms = 3000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    uint8_t buf[1500];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n >= 20 && ((buf[0] >> 1) & 31) == 10 && (buf[18] << 8 | buf[19]) == type) return true;
    }
    return false;
}

size_t Pending(int fd) {
    size_t n = 0;
    uint8_t buf[1500];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 100) > 0 && recv(fd, buf, sizeof buf, 0) >= 0) n++;
    return n;
}

std::unique_ptr<PeerProcess> Peer(const std::string& ip) {
    auto p = std::make_unique<PeerProcess>(ip, std::vector<std::string>{"--quiet"});
    EXPECT_FALSE(p->WaitReady().empty()) << ip;
    return p;
}

long Field(PeerProcess& p, const std::string& command, const std::string& key) {
    return Test_Fields(p.Command(command))[key];
}

TEST(HostileTraffic, StrangersProbesNeitherTakeAPartnersReceiveRecordsNorSpendItsBudget) {
    auto a = Peer("127.0.0.1");
    auto b = Peer("127.0.0.2");
    const uint32_t bIP = Test_IP("127.0.0.2");
    const uint16_t port = plat_Net_HostToNet16(kRoutingPort);

    // Sixty probes from twenty ports of a host that has no call with B.
    std::vector<int> ports;
    for (int i = 0; i < 20; i++) {
        const int fd = Test_RawSocket(Test_IP("127.0.0.5"), 0);
        ASSERT_GE(fd, 0);
        ports.push_back(fd);
        for (uint32_t k = 0; k < 3; k++) ASSERT_TRUE(Test_RawSend(fd, Probe(k), bIP, port));
    }
    b->Pump(500);
    size_t answered = 0;
    for (int fd : ports) {
        answered += Pending(fd);
        close(fd);
    }
    EXPECT_EQ(answered, 0u) << "reports to a stranger";
    EXPECT_EQ(Test_Field(b->Command("rfp_db"), "free"), Test_RoutingAllFree());  // every record free

    // A partner who calls afterwards is counted, and its rate to B grows with what B reports.
    ASSERT_NO_FATAL_FAILURE(Test_Connect(*a, *b));
    ASSERT_TRUE(Until([&] { return Field(*a, "bw_dest 127.0.0.1 127.0.0.2", "requested") > 0; }, 10));
    ASSERT_EQ(a->Command("media_load 1 5000 500 30"), "ok media_load 5000");
    EXPECT_TRUE(Until([&] { return Field(*b, "bw_received 127.0.0.1", "bytes") > 20000; }, 20))
        << b->Command("bw_received 127.0.0.1");
    EXPECT_TRUE(Until([&] { return Field(*a, "bw_neighbour 127.0.0.2", "rate") >= 20000; }, 20))
        << a->Command("bw_neighbour 127.0.0.2");
    EXPECT_LT(Field(*a, "bw_neighbour 127.0.0.2", "avg_loss"), 100) << a->Command("bw_neighbour 127.0.0.2");

    // Two thousand more small probes in a second from a stranger: nothing of them is charged to
    // what B may send its partner.
    const int fd = Test_RawSocket(Test_IP("127.0.0.6"), 0);
    ASSERT_GE(fd, 0);
    const long before = Field(*b, "bw_neighbour 127.0.0.1", "level");
    for (uint32_t k = 0; k < 2000; k++) {
        ASSERT_TRUE(Test_RawSend(fd, Probe(k), bIP, port));
        if (k % 100 == 99) usleep(50000);
    }
    b->Pump(200);
    // Answered and charged, they would have taken 320 kbit from it.
    EXPECT_GT(Field(*b, "bw_neighbour 127.0.0.1", "level"), -20000) << "bucket level before " << before;
    EXPECT_EQ(Pending(fd), 0u);
    close(fd);
}

TEST(HostileTraffic, APartnersGapsLeaveReceiveBuffersForTheOthersAndItsLinesStayOnTheirOwnLine) {
    auto a = Peer("127.0.0.1");
    auto b = Peer("127.0.0.2");  // turns hostile
    auto c = Peer("127.0.0.3");
    ASSERT_NO_FATAL_FAILURE(Test_Connect(*b, *a));
    ASSERT_NO_FATAL_FAILURE(Test_Connect(*c, *a));
    ASSERT_TRUE(Test_WantsText(*b, *a));
    ASSERT_TRUE(Test_WantsText(*c, *a));
    ASSERT_EQ(b->Command("chat first"), "ok chat code 0");
    ASSERT_FALSE(a->WaitFor("event chat 127.0.0.2 first", 10000).empty());

    // Twenty-four packets on B's chat stream, each sixteen numbers beyond the one before.
    for (int k = 0; k < 24; k++) {
        Bytes body(12, 0);
        Put32(body, 0, 0x80000000u);
        body[4] = 0x30;
        Put16(body, 6, static_cast<uint16_t>(17 + 16 * k));
        const std::string hex = Test_Hex(body);
        ASSERT_EQ(b->Command("rfp_raw 127.0.0.1 2 " + hex).rfind("ok rfp_raw", 0), 0u) << k;
    }
    a->Pump(500);

    // C's chat still reaches A, and a line break that B puts into a line does not forge one of C's.
    ASSERT_EQ(c->Command("chat from C"), "ok chat code 0");
    EXPECT_FALSE(a->WaitFor("event chat 127.0.0.3 from C", 10000).empty());
    // "x\nevent chat 127.0.0.3 forged"
    ASSERT_EQ(b->Command("chat_raw 780a6576656e742063686174203132372e302e302e3320666f72676564").rfind("ok chat_raw", 0), 0u);
    EXPECT_FALSE(a->WaitFor("event chat 127.0.0.2 x\\x0aevent chat 127.0.0.3 forged", 10000).empty());
    ASSERT_EQ(c->Command("chat after"), "ok chat code 0");
    EXPECT_FALSE(a->WaitFor("event chat 127.0.0.3 after", 10000).empty());
    EXPECT_TRUE(a->Lines("event chat 127.0.0.3 forged").empty());
}

}  // namespace

namespace {

std::unique_ptr<PeerProcess> DirectoryServer(const std::string& ip) {
    auto s = std::make_unique<PeerProcess>(ip, std::vector<std::string>{}, std::vector<std::string>{},
                                           std::vector<std::string>{}, TESSALY_DIRSERVER_PATH);
    EXPECT_FALSE(s->WaitReady().empty()) << "directory server on " << ip;
    return s;
}

// The sequence byte of the next request of this type that the server saw ("recv TYPE SEQ ...").
int SeenSequence(PeerProcess& server, int type) {
    std::istringstream in(server.WaitFor("recv " + std::to_string(type) + " ", 10000).substr(5));
    int t = -1, seq = -1;
    in >> t >> seq;
    return seq;
}

TEST(HostileTraffic, DirectorySequenceNumbersDifferFromStartToStartAndRepliesThatMatchNothingChangeNothing) {
    auto server = DirectoryServer("127.0.0.9");
    // A first start asks for a user ID: its sequence byte is no longer the same on every start.
    std::set<int> first;
    for (int run = 0; run < 3; run++) {
        auto peer = Peer("127.0.0.1");
        ASSERT_EQ(peer->Command("ds_set_server 127.0.0.9"), "ok ds_set_server");
        first.insert(SeenSequence(*server, 4));
        EXPECT_EQ(Test_Field(Test_WaitField(*peer, "ds_status", "status", "3"), "status"), "3");
        EXPECT_EQ(peer->Quit(), 0);
    }
    EXPECT_GT(first.size(), 1u) << "the same sequence byte on three starts";

    // From the server's own address and port: a reply whose type no request in flight has is
    // dropped, and the resend timeout stays as it was.
    auto peer = std::make_unique<PeerProcess>("127.0.0.1");
    ASSERT_FALSE(peer->WaitReady().empty());
    ASSERT_EQ(peer->Command("ds_set_server 127.0.0.9"), "ok ds_set_server");
    ASSERT_EQ(Test_Field(Test_WaitField(*peer, "ds_status", "status", "3"), "status"), "3");
    peer->Pump(300);
    const std::string rto = Test_Field(peer->Command("ds_status"), "rto");
    ASSERT_EQ(server->Command("reply_raw 3 15000000"), "ok reply_raw");
    ASSERT_EQ(peer->Command("ds_query names n>"), "ok ds_query");
    ASSERT_FALSE(peer->WaitFor("log: No request for reply type =", 5000).empty());
    EXPECT_EQ(Test_Field(peer->Command("ds_status"), "rto"), rto);
}

TEST(HostileTraffic, FloodedCallsNeitherFillTheBookmarkStoreNorCrowdOutWhatTheUserSaves) {
    auto victim = std::make_unique<PeerProcess>("127.0.0.1");
    ASSERT_FALSE(victim->WaitReady().empty());
    const uint32_t victimIP = Test_IP("127.0.0.1");
    const uint16_t port = plat_Net_HostToNet16(kRoutingPort);
    const uint32_t attackerIP = Test_IP("127.0.0.6");
    const int fd = Test_RawSocket(attackerIP, port);
    ASSERT_GE(fd, 0);
    auto entriesOf = [&](const std::string& ip) {
        victim->Lines("bookmark ");  // read on
        const size_t before = victim->Lines("bookmark ").size();
        victim->Command("bookmarks");
        size_t n = 0;
        const std::vector<std::string> lines = victim->Lines("bookmark ");
        for (size_t i = before; i < lines.size(); i++)
            if (lines[i].find(" ip " + ip + " ") != std::string::npos) n++;
        return n;
    };

    // A call that is still being asked about leaves nothing in the store; refused by the user, it
    // is logged.
    ASSERT_TRUE(Test_RawSend(fd, Test_ControlMessage(attackerIP, 1, 0x1000), victimIP, port));
    ASSERT_FALSE(victim->WaitFor("event asked 127.0.0.6", 5000).empty());
    EXPECT_EQ(entriesOf("127.0.0.6"), 0u);
    ASSERT_EQ(victim->Command("answer 127.0.0.6 refuse"), "ok answer 127.0.0.6 refuse");
    EXPECT_EQ(entriesOf("127.0.0.6"), 2u);  // its bookmark in Autolog and its entry in Incoming

    // Four hundred and twenty calls, each under a user ID of its own, accepted, acknowledged and
    // closed at once.
    ASSERT_EQ(victim->Command("access_mode 0"), "ok access_mode 0");
    ASSERT_EQ(victim->Command("cc_policy autoclose 1"), "ok cc_policy autoclose 1");
    close(fd);
    // The refused address is refused again for a while: the flood comes from the next one.
    const uint32_t floodIP = Test_IP("127.0.0.7");
    const int flood = Test_RawSocket(floodIP, port);
    ASSERT_GE(flood, 0);
    int made = 0;
    for (uint32_t id = 1; id <= 420; id++) {
        ASSERT_TRUE(Test_RawSend(flood, Test_ControlMessage(floodIP, 1, 0x2000 + id), victimIP, port));
        if (!AwaitControl(flood, 5)) continue;
        ASSERT_TRUE(Test_RawSend(flood, Test_ControlMessage(floodIP, 6), victimIP, port));
        ASSERT_TRUE(Test_RawSend(flood, Test_ControlMessage(floodIP, 8), victimIP, port));
        if (AwaitControl(flood, 9)) made++;
        if (id % 50 == 0) victim->Pump(0);
    }
    close(flood);
    EXPECT_GT(made, 400);

    // A real caller: the user saves it, and its entries are there.
    auto caller = Peer("127.0.0.3");
    ASSERT_EQ(caller->Command("call 127.0.0.1"), "ok call 127.0.0.1");
    ASSERT_FALSE(victim->WaitFor("event connected 127.0.0.3", 10000).empty());
    EXPECT_EQ(victim->Command("bm_file 127.0.0.3 save"), "ok bm_file 127.0.0.3 save");
    EXPECT_GE(entriesOf("127.0.0.3"), 2u);
    victim->Pump(0);
    const std::string count = victim->Lines("ok bookmarks").back();
    EXPECT_LE(std::stoi(count.substr(13)), 700) << count;
}

}  // namespace

namespace {

// The first packet of the recording's entries of the class for which has(packet) holds, as its
// own bytes (a media entry may hold several packets back to back).
Bytes FirstPacket(const TyfFile& f, int cls, const std::function<bool(const Bytes&)>& has) {
    for (const TyfEntry& e : f.entries) {
        for (size_t at = 0; at + 16 <= e.bytes.size();) {
            const size_t n = Tyf_PacketBytes(&e.bytes[at]);
            if (n < 8 || at + n > e.bytes.size()) break;
            Bytes p(e.bytes.begin() + long(at), e.bytes.begin() + long(at + n));
            if (Tyf_Class(p) == cls && has(p)) return p;
            if (cls != 1) break;
            at += n;
        }
    }
    return {};
}

void Replace(Bytes& b, const std::string& from, const std::string& to) {
    const auto at = std::search(b.begin(), b.end(), from.begin(), from.end());
    ASSERT_NE(at, b.end()) << from;
    std::copy(to.begin(), to.end(), at);
}

// The word after 'key' in the session's line on the participant of ip.
std::string SessionWord(PeerProcess& p, const std::string& ip, const std::string& key) {
    p.Command("session");
    const std::vector<std::string> lines = p.Lines("participant " + ip + " ");
    if (lines.empty()) return "";
    std::istringstream in(lines.back());
    for (std::string word; in >> word;)
        if (word == key && in >> word) return word;
    return "";
}

}  // namespace

// A copy playing a recording to the network stamps the played packets with its own address and
// the playback port; a program on the same machine bound to that port must still not speak for
// the recording: its media, announcements and chat lines are neither shown nor relayed.
TEST(HostileTraffic, APlaybackStreamTakesNothingFromTheSocketAndThePartnerGetsOnlyWhatTheFileHolds) {
    TestScratch dir;
    auto a = std::make_unique<PeerProcess>("127.0.0.1", std::vector<std::string>{"--quiet"},
                                           std::vector<std::string>{"TMPDIR=" + dir.Path()});
    ASSERT_FALSE(a->WaitReady().empty());
    auto b = Peer("127.0.0.2");
    ASSERT_NO_FATAL_FAILURE(Test_Connect(*a, *b));
    ASSERT_TRUE(Test_WantsText(*a, *b));
    Test_AwaitAudioRoute(*a);

    // The recording: audio of one code, a chat line and a caption.
    const std::string path = dir.File("tape.tyf");
    const std::string started = a->Command("record_start");
    ASSERT_EQ(Test_Field(started, "recording"), "1");
    const std::string temp = Test_Field(started, "temp");
    ASSERT_EQ(a->Command("audio_send 0x2010 20").rfind("ok audio_send", 0), 0u);
    ASSERT_EQ(a->Command("chat on the tape"), "ok chat code 0");
    ASSERT_EQ(a->Command("caption Recorded").rfind("ok caption", 0), 0u);
    auto contains = [](const std::string& text) {
        return [text](const Bytes& p) { return std::search(p.begin(), p.end(), text.begin(), text.end()) != p.end(); };
    };
    Bytes audio, caption, chat;
    auto take = [&](const TyfFile& f) {
        audio = FirstPacket(f, 1, [](const Bytes& p) { return p.size() > 18 && (Tyf_Be16(&p[16]) & 0xFFFC) == 0x2010; });
        caption = FirstPacket(f, 1, contains("Recorded"));
        chat = FirstPacket(f, 2, contains("on the tape"));
        return !audio.empty() && !caption.empty() && !chat.empty();
    };
    // The recorder writes whole entries as it goes: it stops once the file holds all three.
    ASSERT_TRUE(Until([&] { return take(Tyf_Load(temp)); }, 10)) << temp;
    ASSERT_EQ(Test_Field(a->Command("record_stop " + path), "recording"), "0");
    ASSERT_EQ(Test_Field(Test_WaitField(*a, "record_state", "saved", path), "saved"), path);
    const TyfFile f = Tyf_Load(path);
    ASSERT_FALSE(f.entries.empty());
    const Bytes saa = f.entries[0].bytes;
    ASSERT_EQ(Tyf_Class(saa), 3);
    ASSERT_TRUE(take(f));

    ASSERT_EQ(b->Command("audio_stats clear").rfind("ok audio_stats", 0), 0u);
    ASSERT_EQ(a->Command("play " + path + " network"), "ok play");
    ASSERT_EQ(Test_Field(Test_WaitField(*a, "play_state", "delivering", "1"), "network"), "1");
    // What the recording offers: it starts with an announcement offering nothing, then its own.
    std::string offers;
    ASSERT_TRUE(Until([&] {
        offers = SessionWord(*a, "127.0.0.1", "peeroffers");
        return SessionWord(*a, "127.0.0.1", "seen") == "1" && offers != "0x0";
    }, 10));

    // From 127.0.0.1:65280, as the playback source (the recorded address, stream 0xFF00): audio of
    // another code, a caption and chat lines of its own, then announcements of every version that
    // offer a caption alone.
    const uint16_t playbackPort = plat_Net_HostToNet16(65280);
    const uint32_t aIP = Test_IP("127.0.0.1");
    const uint16_t port = plat_Net_HostToNet16(kRoutingPort);
    const int fd = Test_RawSocket(aIP, playbackPort);
    ASSERT_GE(fd, 0);
    auto asPlayback = [](Bytes p) {
        Put16(p, 2, 0xFF00);
        p[4] = 127, p[5] = 0, p[6] = 0, p[7] = 1;
        return p;
    };
    auto media = [&](Bytes p, uint8_t group) {
        p = asPlayback(p);
        p[12] &= static_cast<uint8_t>(~0x10);  // not dependent
        p[13] = static_cast<uint8_t>(group & 63);
        Put16(p, 14, static_cast<uint16_t>(p.size() / 4));  // part 0 of a group of its own
        return p;
    };
    Put16(audio, 16, static_cast<uint16_t>(0x2030 | (Tyf_Be16(&audio[16]) & 3)));
    ASSERT_NO_FATAL_FAILURE(Replace(caption, "Recorded", "Intruder"));
    ASSERT_NO_FATAL_FAILURE(Replace(chat, "on the tape", "forged line"));
    for (int round = 0; round < 3; round++) {
        for (int k = 0; k < 40; k++) {
            Bytes p = media(audio, uint8_t(k * 3 + round));
            Put16(p, 18, static_cast<uint16_t>(1000 + 40 * round + k));  // a frame of its own
            ASSERT_TRUE(Test_RawSend(fd, p, aIP, port));
        }
        for (int k = 0; k < 10; k++) ASSERT_TRUE(Test_RawSend(fd, media(caption, uint8_t(k * 5 + round)), aIP, port));
        for (uint16_t k = 1; k <= 4; k++) {
            Bytes c = asPlayback(chat);
            Put16(c, 14, static_cast<uint16_t>(Tyf_Be16(&chat[14]) + k + 4 * round));
            ASSERT_TRUE(Test_RawSend(fd, c, aIP, port));
        }
        a->Pump(300);
    }
    for (uint8_t v = 0; v < 16; v++) {
        Bytes s = asPlayback(saa);
        Put32(s, 12, 0x1000);
        s[23] = static_cast<uint8_t>(v << 4 | (s[23] & 15));
        ASSERT_TRUE(Test_RawSend(fd, s, aIP, port));
    }
    // A answers a Hello from the same socket once it has taken everything sent before it.
    ASSERT_TRUE(Test_RawSend(fd, Test_ControlMessage(aIP, 10), aIP, port));
    ASSERT_TRUE(AwaitControl(fd, 11, 10000));
    close(fd);
    // Whichever of the file's announcements came last, never the forged caption-only offer.
    const std::string offersNow = SessionWord(*a, "127.0.0.1", "peeroffers");
    EXPECT_TRUE(offersNow == offers || offersNow == "0x0") << offersNow << " where the file offers " << offers;

    // Once the file has played through twice more, B has what A relayed before (a forged chat
    // line held for one missing in between goes on the next round) when A's own next chat line and
    // more of the recording's audio have come.
    const long loops = Field(*a, "play_state", "loops");
    ASSERT_TRUE(Until([&] { return Field(*a, "play_state", "loops") >= loops + 2; }, 30));
    auto heard = [&](const std::string& code) {
        b->Command("audio_stats");
        const std::vector<std::string> lines = b->Lines("audio " + code + " count ");
        return lines.empty() ? 0L : std::stol(lines.back().substr(std::string("audio 0x2010 count ").size()));
    };
    const long recorded = heard("0x2010");
    ASSERT_EQ(a->Command("chat after"), "ok chat code 0");
    EXPECT_FALSE(b->WaitFor("event chat 127.0.0.1 after", 15000).empty());
    EXPECT_TRUE(Until([&] { return heard("0x2010") > recorded; }, 15)) << "the recording's audio no longer reaches B";
    EXPECT_TRUE(b->Lines("event chat 127.0.0.1 forged").empty());
    EXPECT_TRUE(b->Lines("event caption 127.0.0.1 Intruder").empty());
    EXPECT_TRUE(a->Lines("event caption 127.0.0.1 Intruder").empty());
    EXPECT_EQ(heard("0x2030"), 0);
}
