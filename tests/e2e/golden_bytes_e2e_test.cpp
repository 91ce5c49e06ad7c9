// What a running copy sends, byte for byte. A copy of the program (the headless peer) runs at
// 127.0.0.1; the test is its partner at 127.0.0.2, on a plain socket bound to the routing port,
// so it sees every datagram exactly as it leaves. Each expected datagram is written out field by
// field from the protocol's tables, independently of the program's own packet code.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

using Bytes = std::vector<uint8_t>;
const char* const kSelf = "127.0.0.1";     // the copy under test
const char* const kPartner = "127.0.0.2";  // this test
const uint16_t kRoutingPort = 56768;
const uint16_t kStreamId = 5001;

// Expected bytes, written field by field: numbers big-endian unless said otherwise.
struct Out {
    Bytes b;
    Out& u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); return *this; }
    Out& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Out& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Out& le32(uint32_t v) { return u8(v).u8(v >> 8).u8(v >> 16).u8(v >> 24); }
    Out& ip(const char* dotted) { return u32(ntohl(inet_addr(dotted))); }
    Out& zeros(size_t n) { b.insert(b.end(), n, 0); return *this; }
    // A text in a field of width bytes, NUL-padded.
    Out& text(const std::string& s, size_t width) {
        b.insert(b.end(), s.begin(), s.end());
        return zeros(width - s.size());
    }
    Out& bytes(const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); return *this; }
    size_t size() const { return b.size(); }
};

// The first word of the common header: version 0, class, length in 32-bit words.
uint16_t FirstWord(uint8_t cls, size_t bytes) { return static_cast<uint16_t>((cls << 9) | (bytes / 4)); }

std::string Hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); i++) {
        std::snprintf(buf, sizeof buf, "%02x", b[i]);
        s += buf;
        s += (i % 4 == 3) ? (i % 16 == 15 ? "\n" : "  ") : " ";
    }
    return s;
}

// Compares byte for byte and names the first offset that differs.
void ExpectSame(const Bytes& sent, const Bytes& expected, const std::string& what) {
    size_t first = 0;
    while (first < sent.size() && first < expected.size() && sent[first] == expected[first]) first++;
    EXPECT_TRUE(sent == expected) << what << ": first difference at byte " << first << " (sent " << sent.size()
                                  << " bytes, expected " << expected.size() << ")\nsent:\n"
                                  << Hex(sent) << "\nexpected:\n"
                                  << Hex(expected);
}

// ---- Connection control (message class 10) ----

// The version block: block version 1, the fields 1 and 4, protocol word 0x2011, platform and edition.
Bytes VersionBlock() { return Out().u8(1).u8(0x14).u16(0x2011).text("Win 2.1b3", 16).u8(0).text("Web", 11).b; }

// The user block: name, user ID, then (full block only) the address, a word, the room id (host
// order) and 8 bytes.
Bytes UserBlock(const std::string& name, const char* address) {
    Out o;
    o.text(name, 20).zeros(8);
    if (address)
        o.ip(address).le32(0).le32(0).zeros(8);
    else
        o.zeros(20);
    return o.b;
}

Bytes Option(uint8_t tag, uint8_t flag, const Bytes& data) {
    return Out().u8(tag).u8(flag).u16(static_cast<uint32_t>(data.size())).bytes(data).b;
}

Bytes Control(uint16_t type, const char* sender, const Bytes& options) {
    const size_t total = 20 + options.size();
    return Out()
        .u16(FirstWord(10, total))
        .u16(kStreamId)
        .ip(sender)
        .u16(1)
        .u16(static_cast<uint32_t>(total))
        .ip(sender)
        .u16(kRoutingPort)
        .u16(type)
        .bytes(options)
        .b;
}

// Hello and Answer: version block and the short user block (flag 1).
Bytes HelloOptions(const std::string& name) {
    return Out().bytes(Option(6, 0, VersionBlock())).bytes(Option(2, 1, UserBlock(name, nullptr))).b;
}

// Accept (and Open after its tickets): version block, the full user block, the directory server
// name (empty: its NUL padded to 4 bytes), the introducer (not introduced; the share byte).
Bytes AcceptOptions(const std::string& name, const char* address, uint8_t share) {
    return Out()
        .bytes(Option(6, 0, VersionBlock()))
        .bytes(Option(2, 0, UserBlock(name, address)))
        .bytes(Option(3, 0, Bytes(4, 0)))
        .bytes(Option(4, 0, Out().zeros(6).u8(share).u8(0).b))
        .b;
}

// ---- Routing control, media and the data channel ----

// The request a copy sends upstream for a source: rate 80 kbit/s, one receiver, period 5, ADT
// mode 1 with its four acknowledgement words, then the one request entry.
Bytes Request(const char* source, const char* requester, uint32_t wanted, uint8_t mode, const Bytes& acks,
              const char* entryAddress) {
    return Out()
        .u16(FirstWord(6, 60))
        .u16(kStreamId)
        .ip(source)
        .u32(0)
        .u32(wanted)
        .ip(requester)
        .u16(kRoutingPort)
        .u16(80)
        .u32(1)
        .u8(5)
        .u8(mode)
        .u16(0)
        .bytes(acks)
        .u8(12)
        .u8(0)
        .u16(0)
        .ip(entryAddress)
        .u32(wanted)
        .b;
}

// The announcement of the copy's source addressed to the partner: AC 0, the offered bits, period
// 5, flags (ADT mode 1, live 0x08, version in the high nibble), the session, the delay codes of
// 500, 1000 and 20000 ms, four cleared acknowledgement words, option 1; then option 2 when given.
Bytes Announcement(uint32_t offered, uint8_t flags, uint8_t session, const Bytes& option2 = {}) {
    return Out()
        .u16(FirstWord(3, 48 + option2.size()))
        .u16(kStreamId)
        .ip(kSelf)
        .u32(0)
        .u32(offered)
        .ip(kPartner)
        .u16(kRoutingPort)
        .u8(5)
        .u8(flags)
        .u8(session)
        .u8(0xF4)
        .u8(0xF5)
        .u8(0x3A)
        .zeros(16)
        .u8(1)
        .u8(0)
        .u16(0)
        .bytes(option2)
        .b;
}

// The media header: first word, source, receiver mask, byte 12, group, part and group words.
Out Media(size_t bytes, uint32_t mask, uint8_t byte12, uint8_t group, uint8_t part, size_t groupBytes) {
    Out o;
    o.u16(FirstWord(1, bytes)).u16(kStreamId).ip(kSelf).u32(mask).u8(byte12).u8(group);
    o.u16(static_cast<uint32_t>(part << 12 | groupBytes / 4));
    return o;
}

// An acknowledged-data packet: stream bit, stream and priority, pad count, sequence number.
Out Data(size_t bytes, uint8_t stream, uint8_t priority, uint8_t pad, uint16_t seq, const char* source = kSelf) {
    Out o;
    o.u16(FirstWord(2, bytes)).u16(kStreamId).ip(source).u32(0x80000000u >> stream);
    o.u8(static_cast<uint8_t>(priority << 4 | stream)).u8(pad).u16(seq);
    return o;
}

// Copies the bytes at [at, at + n) of sent into expected: fields whose value is state of the
// running copy (a tick, a group number, the random session), checked separately.
void Adopt(Bytes* expected, const Bytes& sent, size_t at, size_t n) {
    for (size_t i = at; i < at + n && i < sent.size() && i < expected->size(); i++) (*expected)[i] = sent[i];
}

class GoldenBytes : public ::testing::Test {
protected:
    void SetUp() override {
        partner_ = Test_RawSocket(Test_IP(kPartner), htons(kRoutingPort));
        if (partner_ < 0) GTEST_SKIP() << "the routing port on " << kPartner << " is taken (run under ctest)";
        peer_ = std::make_unique<PeerProcess>(kSelf);
        ASSERT_FALSE(peer_->WaitReady().empty());
        name_ = Name();
    }
    void TearDown() override {
        // TESSALY_GOLDEN_DUMP=<folder> keeps every datagram seen (the fuzz targets' seeds come from them).
        if (const char* dir = std::getenv("TESSALY_GOLDEN_DUMP")) {
            const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            for (size_t i = 0; i < seen_.size(); i++) {
                const std::string path = std::string(dir) + "/" + test + "-" + std::to_string(i) + "-class" +
                                         std::to_string(ClassOf(seen_[i]));
                if (FILE* f = std::fopen(path.c_str(), "wb")) {
                    std::fwrite(seen_[i].data(), 1, seen_[i].size(), f);
                    std::fclose(f);
                }
            }
        }
        if (peer_) EXPECT_EQ(peer_->Quit(), 0);
        if (partner_ >= 0) close(partner_);
    }

    // The user name the copy sends: the nickname of its fresh profile.
    std::string Name() {
        const std::string l = peer_->Command("profile");
        const size_t at = l.find("nickname=\"");
        if (at == std::string::npos) return "";
        return l.substr(at + 10, l.find('"', at + 10) - at - 10);
    }

    // The next datagram that the copy sends to the partner and that passes keep, within ms.
    Bytes Next(const std::function<bool(const Bytes&)>& keep, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return {};
            pollfd p{partner_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return {};
            Bytes buf(1500);
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(partner_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            buf.resize(static_cast<size_t>(n));
            seen_.push_back(buf);
            if (keep(buf)) return buf;
        }
    }
    static uint8_t ClassOf(const Bytes& b) { return b.size() >= 2 ? (b[0] >> 1) & 31 : 0; }
    static uint16_t TypeOf(const Bytes& b) { return b.size() >= 20 ? static_cast<uint16_t>(b[18] << 8 | b[19]) : 0; }
    Bytes NextControl(uint16_t type, int ms = 5000) {
        return Next([type](const Bytes& b) { return ClassOf(b) == 10 && TypeOf(b) == type; }, ms);
    }
    Bytes NextClass(uint8_t cls, int ms = 5000) {
        return Next([cls](const Bytes& b) { return ClassOf(b) == cls; }, ms);
    }
    // The next media datagram of a stream (captions also go out on their own every five seconds).
    Bytes NextMedia(uint8_t stream, int ms = 5000) {
        return Next([stream](const Bytes& b) { return ClassOf(b) == 1 && b.size() >= 16 && (b[12] >> 5) == stream; }, ms);
    }
    void Send(const Bytes& b) { ASSERT_TRUE(Test_RawSend(partner_, b, Test_IP(kSelf), htons(kRoutingPort))); }

    // The partner's own messages (as another copy would send them).
    Bytes PartnerAccept() { return Control(5, kPartner, AcceptOptions("partner", kPartner, 0)); }

    // Places a call from the copy to the partner and completes it; answers the Hello and Open seen.
    void CallOut(Bytes* hello, Bytes* open) {
        ASSERT_EQ(peer_->Command(std::string("call ") + kPartner), std::string("ok call ") + kPartner);
        *hello = NextControl(10);
        Send(Control(11, kPartner, HelloOptions("partner")));
        *open = NextControl(1);
        Send(Control(2, kPartner, {}));
        Send(PartnerAccept());
        ASSERT_FALSE(peer_->WaitFor(std::string("event connected ") + kPartner).empty());
    }

    int partner_ = -1;
    std::unique_ptr<PeerProcess> peer_;
    std::string name_;
    std::vector<Bytes> seen_;
};

// One outgoing call from start to end: Hello, Open, AcceptAck, keep-alive, Close.
TEST_F(GoldenBytes, ConnectionControlMessagesOfAnOutgoingCallMatchTheTables) {
    Bytes hello, open;
    ASSERT_NO_FATAL_FAILURE(CallOut(&hello, &open));
    ExpectSame(hello, Control(10, kSelf, HelloOptions(name_)), "Hello");
    // A call placed by the user is not introduced; it shares connections and members by the
    // "ShareConnect" default 1: share byte 1 and the member list, empty so far.
    ExpectSame(open, Control(1, kSelf, Out().bytes(AcceptOptions(name_, kSelf, 1)).bytes(Option(11, 0, {})).b), "Open");
    ExpectSame(NextControl(6), Control(6, kSelf, {}), "AcceptAck");
    // The peer shares nothing (its introducer option is absent), so no member list goes with it.
    ExpectSame(NextControl(7), Control(7, kSelf, {}), "keep-alive");
    ASSERT_EQ(peer_->Command(std::string("close ") + kPartner), std::string("ok close ") + kPartner);
    ExpectSame(NextControl(8), Control(8, kSelf, {}), "Close by the user (no reason)");
}

// The answering side: OpenAck, Accept, CloseAck; and a refusal with its reason.
TEST_F(GoldenBytes, ConnectionControlMessagesOfAnIncomingCallMatchTheTables) {
    const Bytes open = Control(1, kPartner, AcceptOptions("partner", kPartner, 0));
    Send(Control(10, kPartner, HelloOptions("partner")));
    ExpectSame(NextControl(11), Control(11, kSelf, HelloOptions(name_)), "Answer");
    Send(open);
    ExpectSame(NextControl(2), Control(2, kSelf, {}), "OpenAck");
    ASSERT_FALSE(peer_->WaitFor(std::string("event asked ") + kPartner).empty());
    ASSERT_EQ(peer_->Command(std::string("answer ") + kPartner + " accept"),
              std::string("ok answer ") + kPartner + " accept");
    // Accepted without sharing: the share byte is 0.
    ExpectSame(NextControl(5), Control(5, kSelf, AcceptOptions(name_, kSelf, 0)), "Accept");
    Send(Control(6, kPartner, {}));
    ASSERT_FALSE(peer_->WaitFor(std::string("event connected ") + kPartner).empty());
    Send(Control(8, kPartner, {}));
    ExpectSame(NextControl(9), Control(9, kSelf, {}), "CloseAck");

    // A second call, refused as busy: the reason text with its NUL, padded to length + 4 rounded
    // down to a multiple of 4, flag 1.
    Send(open);
    ASSERT_FALSE(peer_->WaitNth(std::string("event asked ") + kPartner, 2).empty());
    ASSERT_EQ(peer_->Command(std::string("answer ") + kPartner + " busy"),
              std::string("ok answer ") + kPartner + " busy");
    ExpectSame(NextControl(3), Control(3, kSelf, Option(8, 1, Out().text("Busy now", 12).b)), "Refuse");
}


// A connected call's media session as the partner sees it: the copy's request, its announcements
// (plain and with option 2 while a private target is set), private audio, a caption, a chat line,
// an icon, a dependent two-part group, and the route cancellation when the call closes.
TEST_F(GoldenBytes, MediaSessionPacketsMatchTheTables) {
    Bytes hello, open;
    ASSERT_NO_FATAL_FAILURE(CallOut(&hello, &open));
    // Headless, the copy wants audio, text, caption and the icon stream, no video; the mode byte
    // has grown by 4 once, for that first change of the wanted bits.
    const uint32_t wanted = 0xC0301100;
    ExpectSame(NextClass(6), Request(kPartner, kSelf, wanted, 9, Bytes(16, 0), kSelf), "request to the partner");

    // The partner asks for everything, its window open from 0 to 0x7FFF on every stream.
    Out acks;
    for (int i = 0; i < 4; i++) acks.u16(0).u16(0x7FFF);
    const Bytes want = Request(kSelf, kPartner, 0xFFFFFFFF, 5, acks.b, kPartner);
    Send(want);
    // Offered: grey video (0xCF), audio, caption, text and the icon stream.
    const uint32_t offered = 0xC03011CF;
    const Bytes saa = NextClass(3);
    ASSERT_GE(saa.size(), 48u);
    const uint8_t session = saa[24];
    EXPECT_NE(session, 0) << "ADT session numbers run from 1 to 255";
    EXPECT_EQ(saa[23] & 15, 0x09) << "ADT mode 1 and the live bit";
    Bytes expected = Announcement(offered, saa[23], session);
    ExpectSame(saa, expected, "announcement");

    // Private audio to the partner: option 2 names it with the full mask while the default mask
    // loses the private channel; the packet carries the channel bit (the partner also wants public
    // audio and that channel), stream 2 priority 3, codec 0x2028 with the private flag, the address.
    // (Audio waits for the send budget and the token buckets to fill first: it is sent now or
    // dropped, so the test asks again until one arrives.)
    const size_t before = seen_.size();
    Bytes audio;
    for (int i = 0; i < 30 && audio.empty(); i++) {
        peer_->Command(std::string("audio_send 8232 1 private ") + kPartner + " 64");
        audio = NextMedia(2, 200);
    }
    Bytes saa2;
    for (size_t i = before; i < seen_.size() && saa2.empty(); i++)
        if (ClassOf(seen_[i]) == 3 && seen_[i].size() > 48) saa2 = seen_[i];
    ASSERT_GE(saa2.size(), 24u);
    EXPECT_EQ(saa2[23] >> 4, ((saa[23] >> 4) + 1) & 15) << "a changed announcement's version grows by one";
    ExpectSame(saa2, Announcement(offered, saa2[23], session, Out().u8(2).u8(1).u16(12).u32(0xFFEFFFFF).ip(kPartner).u32(0xFFFFFFFF).b),
               "announcement with option 2");
    Bytes payload(64);
    for (size_t k = 0; k < payload.size(); k++) payload[k] = static_cast<uint8_t>(k);
    expected = Media(88, 0x100000, 0x43, 0, 0, 88).u16(0x3028).u16(0).ip(kPartner).bytes(payload).b;
    Adopt(&expected, audio, 13, 1);  // the stream's group number
    Adopt(&expected, audio, 18, 2);  // the field audio transmit counts on
    ExpectSame(audio, expected, "private audio packet");

    // A caption: mask 0x1000, stream 1 with delay class 2 and priority 2, subtype 4096, the tick,
    // the length byte and the text, padded to a word.
    ASSERT_EQ(peer_->Command("caption hello").rfind("ok caption", 0), 0u);
    const Bytes caption = NextMedia(1);
    expected = Media(28, 0x1000, 0x2A, 0, 0, 28).u16(4096).u16(0).u8(5).text("hello", 7).b;
    Adopt(&expected, caption, 13, 1);
    Adopt(&expected, caption, 18, 2);  // the tick
    ExpectSame(caption, expected, "caption");

    // A chat line on stream 0 (priority 3): kind 1, the tick, the length byte, the text and its
    // zero byte (length + 2 bytes), padded by 2.
    // Written packets go out as the partner's periodic request moves its window.
    ASSERT_EQ(peer_->Command("chat hi there"), "ok chat code 0");
    Send(want);
    const Bytes chat = NextClass(2);
    expected = Data(32, 0, 3, 2, 0).u16(1).u16(0).u8(8).text("hi there", 9).zeros(2).b;
    Adopt(&expected, chat, 18, 2);
    ExpectSame(chat, expected, "chat line");

    // An icon of 600 bytes in one chunk on stream 1 (priority 2): kind 3, icon number 1, the head
    // (grey, 600 bytes), the data.
    ASSERT_EQ(peer_->Command("icon_send 1 600"), "ok icon_send code 0");
    Send(want);
    const Bytes icon = NextClass(2);
    Out iconBytes = Data(624, 1, 2, 0, 0).u16(3).u16(1).u8(1).u8(0).u16(600);
    for (int k = 0; k < 600; k++) iconBytes.u8(static_cast<uint8_t>(k * 7));
    ExpectSame(icon, iconBytes.b, "icon chunk");

    // Two 300-byte parts of one dependent group on stream 5, delay class 1, priority 3, packed
    // into one datagram: byte 12 = stream 5, dependent, delay 1, priority 3; parts 0 and 1, 150
    // words. (Asked again until the buckets let one through.)
    Bytes group;
    for (int i = 0; i < 30 && group.empty(); i++) {
        ASSERT_EQ(peer_->Command("media_send 5 1 2 300 3 64 1 1"), "ok media_send packets=2 failed=0");
        group = NextMedia(5, 200);
    }
    expected = Media(300, 0x40, 0xB7, 0, 0, 600).zeros(284).bytes(Media(300, 0x40, 0xB7, 0, 1, 600).zeros(284).b).b;
    Adopt(&expected, group, 13, 1);
    Adopt(&expected, group, 313, 1);
    ExpectSame(group, expected, "dependent group of two parts");
    ASSERT_GE(group.size(), 314u);
    EXPECT_EQ(group[13], group[313]) << "one group";

    // Closing the call cancels the subscription upstream: one entry, this node at its routing port.
    ASSERT_EQ(peer_->Command(std::string("close ") + kPartner), std::string("ok close ") + kPartner);
    ExpectSame(NextClass(7), Out().u16(FirstWord(7, 24)).u16(kStreamId).ip(kPartner).u32(0).u8(1).u8(0).u16(0)
                                 .ip(kSelf).u16(kRoutingPort).u16(0).b,
               "route cancellation");
}

// Well-formed packets of the partner's source, sent from the partner's address but another port,
// are not the partner's: media, a caption, a chat line and an announcement that would stop its
// chat change nothing; the same bytes from the partner's routing port are taken.
TEST_F(GoldenBytes, PartnersPacketsFromAnotherPortOfItsAddressAreDropped) {
    Bytes hello, open;
    ASSERT_NO_FATAL_FAILURE(CallOut(&hello, &open));
    ASSERT_FALSE(NextClass(6).empty()) << "the copy's request for the partner's media";
    // The partner's announcement to the copy: ADT mode 1, live, session 7, streams from 0.
    auto announce = [](uint32_t offered, uint8_t flags) {
        Bytes a = Announcement(offered, flags, 7);
        std::swap_ranges(a.begin() + 4, a.begin() + 8, a.begin() + 16);  // source and route address
        return a;
    };
    Send(announce(0xC03011CF, 0x19));
    Bytes audio = Media(84, 0x100, 0x43, 0, 0, 84).u16(0x2028).u16(0).zeros(64).b;
    Bytes caption = Media(28, 0x1000, 0x2A, 0, 0, 28).u16(4096).u16(0).u8(6).text("forged", 7).b;
    Bytes chat = Data(28, 0, 3, 2, 0, kPartner).u16(1).u16(0).u8(4).text("line", 5).zeros(2).b;
    for (Bytes* b : {&audio, &caption, &chat}) std::copy_n(Out().ip(kPartner).b.begin(), 4, b->begin() + 4);
    caption[13] = 1;  // a group of its own on stream 1

    int forger = -1;
    uint16_t forgerPort = 0;
    for (int i = 0; i < 10 && forger < 0; i++) forger = Test_RawSocket(Test_IP(kPartner), forgerPort = Test_FreePort(Test_IP(kPartner)));
    ASSERT_GE(forger, 0);
    // The forged announcement is a newer version that no longer offers chat.
    for (const Bytes& b : {audio, caption, chat, announce(0x40000000, 0x29)})
        ASSERT_TRUE(Test_RawSend(forger, b, Test_IP(kSelf), htons(kRoutingPort)));
    close(forger);
    EXPECT_EQ(peer_->Command("audio_stats"), "ok audio_stats codes 0 dropped 0");
    EXPECT_TRUE(peer_->Lines("event caption").empty());

    // From the partner's routing port, chat is still offered: the chat line (sequence 0) is taken,
    // and so are the caption and the audio.
    for (const Bytes& b : {audio, caption, chat}) Send(b);
    EXPECT_EQ(peer_->WaitFor("event chat "), std::string("event chat ") + kPartner + " line");
    EXPECT_EQ(peer_->WaitFor("event caption "), std::string("event caption ") + kPartner + " forged");
    peer_->Command("audio_stats");
    EXPECT_EQ(peer_->Lines("audio 0x2028").size(), 1u);
    EXPECT_EQ(peer_->Lines("audio 0x2028 count 1 ").size(), 1u);
}

// The copy's answers on the routing and data channel: an error for a request of a source it does
// not have, and a NAK for a gap in the partner's chat.
TEST_F(GoldenBytes, RoutingErrorAndNakMatchTheTables) {
    Bytes hello, open;
    ASSERT_NO_FATAL_FAILURE(CallOut(&hello, &open));
    ASSERT_FALSE(NextClass(6).empty()) << "the copy's request for the partner's media";

    // A request for a source of the copy that does not exist (port 7777): refused with code 3,
    // naming the request's AC identifier, requester and port.
    Out acks;
    for (int i = 0; i < 4; i++) acks.u16(0).u16(0x7FFF);
    Bytes odd = Request(kSelf, kPartner, 0xFFFFFFFF, 5, acks.b, kPartner);
    odd[2] = 7777 >> 8, odd[3] = 7777 & 255;
    Send(odd);
    ExpectSame(NextClass(8),
               Out().u16(FirstWord(8, 20)).u16(7777).ip(kSelf).u32(0).ip(kPartner).u16(kRoutingPort).u8(3).u8(0).b,
               "error for a source the copy does not have");

    // The partner's chat: sequence 0, then 2. The copy asks its previous hop for 1: 0x1204, the
    // stream's source, AC 0, stream 0, no further numbers, first missing 1.
    Bytes a = Announcement(0xC03011CF, 0x19, 7);
    std::swap_ranges(a.begin() + 4, a.begin() + 8, a.begin() + 16);
    Send(a);
    for (uint16_t seq : {0, 2}) Send(Data(28, 0, 3, 2, seq, kPartner).u16(1).u16(0).u8(4).text("line", 5).zeros(2).b);
    ExpectSame(NextClass(9), Out().u16(0x1204).u16(kStreamId).ip(kPartner).u32(0).u8(0).u8(0).u16(1).b, "NAK");
}

}  // namespace
