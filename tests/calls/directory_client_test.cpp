// The directory client in one process: what it sends (captured on a plain socket standing for the
// server) and what it makes of the replies handed to it (well-formed, malformed and forged).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calls/connection.h"
#include "calls/directory_client.h"
#include "calls/directory_internal.h"
#include "calls/glue.h"
#include "calls/participants.h"
#include "calls/rooms.h"
#include "platform/host.h"
#include "platform/log_sink.h"
#include "platform/settings_profile.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/config_home.h"
#include "tests/support/directory_fixture.h"
#include "tests/support/harness.h"
#include "tests/support/transport_fixture.h"
#include "transport/port.h"
#include "transport/tick.h"
#include "calls/settings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// With this ID in the settings the client registers as soon as it starts. Without a stored ID, its
// first request asks the server for one.
const uint8_t kUid[8] = {0x54, 0x53, 0, 0, 0, 0, 0, 7};

Bytes Hex(const std::string& text) {
    Bytes b;
    // Two digits make one byte, so "0002" gives 0x00, 0x02. A single digit left at the end is
    // dropped, and a pair that does not start like a number makes stoul throw.
    for (size_t i = 0; i + 1 < text.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return b;
}

// An id as the server sends it: these four bytes in memory order.
int32_t Id(const char* hex) {
    const Bytes b = Hex(hex);
    int32_t id;
    // Copying instead of shifting keeps the bytes in the order they have in a datagram, whatever
    // the host's byte order. The text must give at least four bytes, since the copy does not look
    // at the length.
    std::memcpy(&id, b.data(), 4);
    return id;
}

// Overwrites two bytes in network order and does not grow the vector: 0x1234 at 4 puts 0x12 at 4
// and 0x34 at 5. Both places must exist already.
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// Runs the client against a socket that receives what it sends, while replies are passed straight
// to its receive function. A test can therefore forge any source address and read the effect
// without waiting. The clock moves by hand, which makes timeouts exact to a few ticks.
class DirectoryClient : public Test_DirectoryFixture {
protected:
    void SetUp() override {
        StartCore(5000000);
        // Emptied before the sink is attached, so that a test counts log lines from zero.
        Test_Log().clear();
        plat_LogSink_Set(Test_CaptureLog);
    }
    // The client goes down before the core it runs on, and the sink is detached last, so lines
    // logged while stopping still reach the capture. The client is shut down here even when a test
    // has done so itself.
    void TearDown() override {
        av_DS_Shutdown();
        StopCore();
        plat_LogSink_Set(nullptr);
    }

    // The next datagram the client sent to the server socket, or empty.
    Bytes Sent() {
        uint8_t buf[2048];
        // MSG_PEEK leaves the datagram in the queue, so the read below takes the very one that
        // ended the wait. When nothing comes in time, that read fails and the answer is empty.
        Test_RunUntil([&] { return recv(server_, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT) >= 0; }, 1000);
        const ssize_t n = recv(server_, buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? Bytes(buf, buf + n) : Bytes{};
    }
    // Discards what is queued without waiting, so that a leftover of one case is not taken for the
    // first request of the next.
    void DrainSent() {
        uint8_t buf[2048];
        while (recv(server_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }

    // Moves the clock on by ticks, one housekeeping pump per tick; answers the datagrams sent
    // meanwhile with the tick each went out.
    std::vector<std::pair<int32_t, Bytes>> Run(int ticks) {
        std::vector<std::pair<int32_t, Bytes>> sent;
        uint8_t buf[2048];
        for (int i = 0; i < ticks; i++) {
            // Ten clock units are one tick: Run(3000) moves the clock by 30000 units, in steps
            // small enough to see on which tick something is sent.
            clock_.Advance(10);
            av_DS_Idle();
            // The socket is emptied after each pump, not once at the end; otherwise all datagrams
            // would carry the last tick and the gaps between resends would be lost.
            ssize_t n;
            while ((n = recv(server_, buf, sizeof buf, MSG_DONTWAIT)) > 0) sent.emplace_back(av_Tick_Now(), Bytes(buf, buf + n));
        }
        return sent;
    }

    // Hands the client a datagram as its socket would, from the server unless told otherwise.
    void Reply(const Bytes& bytes, uint32_t ip = 0, uint16_t port = 0) {
        av_Net_Datagram d;
        // Longer input is cut to the datagram's area instead of being written past it.
        const size_t n = bytes.size() < sizeof d.area ? bytes.size() : sizeof d.area;
        std::memcpy(d.area, bytes.data(), n);
        d.data = d.area;
        d.length = static_cast<int32_t>(n);
        // Zero stands for the server's own address, and a zero port below for its own port, so a
        // test names just the part it wants to forge.
        d.srcIP = ip ? ip : lo_;
        d.srcPort = port ? port : serverPort_;
        // Taking the datagram in and acting on it are two calls. With both made here, status and
        // results can be checked as soon as Reply returns, and whatever the client sends in
        // response is ready for Sent.
        av_DS_OnReceive(&d);
        av_DS_ProcessReplies();
    }
    // A reply to a request: its type with the reply bit (and error bit), sequence and subtype.
    static Bytes Answer(const Bytes& request, uint8_t b3 = 0, const Bytes& data = {}, bool error = false) {
        // A request of type 9 is answered with 0x19, or with 0x39 for an error. The fourth byte
        // holds the error code in an error reply and the member count in a room reply. The request
        // must have at least three bytes, which is not checked here.
        Bytes r = {static_cast<uint8_t>((error ? 0x30 : 0x10) | request[0]), request[1], request[2], b3};
        r.insert(r.end(), data.begin(), data.end());
        return r;
    }

    // Starts the client against the server socket with this user ID in the settings (zero: none)
    // and answers its registration; leaves the MOTD request read.
    void StartRegistered(int16_t version = 1) {
        // The ID has to be stored before the client starts, because it decides there between
        // registering and asking for an ID.
        av_Pref_UserID_Set(kUid);
        av_DS_Initialize("127.0.0.1");
        Bytes reg = Sent();
        // A failed ASSERT leaves this helper but not the test that called it, which then goes on
        // with an unregistered client.
        ASSERT_EQ(reg.size(), 156u);
        Bytes counts(8, 0);
        // The eight bytes are four 16-bit fields: one server, five users, the server value 0x1234
        // and the version. The version decides later which form of connect is sent.
        Put16(counts, 0, 1);
        Put16(counts, 2, 5);
        Put16(counts, 4, 0x1234);
        Put16(counts, 6, static_cast<uint16_t>(version));
        Reply(Answer(reg, 0, counts));
        // Status 3 means registered; it was 1 while the registration was waiting for its reply.
        ASSERT_EQ(av_DS_GetStatus(), 3);
        Bytes motd = Sent();
        ASSERT_EQ(motd.size(), 20u);
        ASSERT_EQ(motd[0], av_DS_kMOTD);
        // The message request is answered as well. Left pending, it would be sent again during Run
        // and turn up among the datagrams a test counts.
        Reply(Answer(motd, 0, Bytes{'h', 'i'}));
    }

    TestConfigHome home_;
};

// Calls the timeout arithmetic on a bare state record, without a client or a clock.
TEST(DirectoryRto, FollowsTheWorkedExampleAndNeverDropsBelowItsFloorAtOnce) {
    av_DS_StateRecord s{};
    s.rttSmoothed = 250;
    s.rto = 250;
    av_DS_UpdateRto(&s, 3);
    EXPECT_EQ(s.rttDeviation, 15);
    EXPECT_EQ(s.rttSmoothed, 234);
    // The new timeout is the mean of the old one and a candidate, the smoothed time plus twice the
    // deviation: 234 + 2 * 15 = 264, and (250 + 264) / 2 = 257.
    EXPECT_EQ(s.rto, 257);
    av_DS_RaiseRto(&s);
    EXPECT_EQ(s.rto, 308);  // 257 * 120 / 100
    // Samples of 0: the candidate floors at 100 and the timeout only halves its distance to it.
    for (int i = 0; i < 200; i++) av_DS_UpdateRto(&s, 0);
    EXPECT_EQ(s.rto, 100);
    s.rto = 300;
    av_DS_UpdateRto(&s, 0);
    // One sample goes halfway, (300 + 100) / 2 = 200, so a single quick reply cannot pull a long
    // timeout down to the floor.
    EXPECT_EQ(s.rto, 200);
    // A ceiling keeps the raised timeout sane however many late replies arrive.
    for (int i = 0; i < 200; i++) av_DS_RaiseRto(&s);
    // Without the ceiling, 200 raises of a fifth each would take the value far beyond 32 bits.
    EXPECT_EQ(s.rto, av_DS_kMaxRto);
}

TEST(DirectoryText, CleanTextReplacesTheFifteenCharactersAndRemoveSpacesCompacts) {
    // The literal is split after \x7F because b and c are hex digits too and would otherwise be
    // read as part of the escape.
    char text[] = "a\"=<>|*?()+^./\\\x7F" "b c";
    // The result tells whether a character was replaced: true here, false for the plain text
    // below. The space is left alone, as it is not among the fifteen; taking it out is the work of
    // av_DS_RemoveSpaces.
    EXPECT_TRUE(av_DS_CleanText(text));
    EXPECT_STREQ(text, "a_______________b c");
    char plain[] = "room 1";
    EXPECT_FALSE(av_DS_CleanText(plain));
    av_DS_RemoveSpaces(text);
    EXPECT_STREQ(text, "a_______________bc");
    uint8_t field[8];
    av_DS_CopyPassword("secret-password", field);
    // The field is eight bytes with no closing zero when the password fills it, so the string is
    // built with an explicit length. Shorter passwords are filled up with zeros.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 8), "secret-p");
    av_DS_CopyPassword("ab", field);
    EXPECT_EQ(Bytes(field, field + 8), (Bytes{'a', 'b', 0, 0, 0, 0, 0, 0}));
}

TEST_F(DirectoryClient, FirstStartAsksForAUserIdThenRegistersWithItKeptAsTwoLittleEndianWords) {
    av_DS_Initialize("127.0.0.1");
    // No settings: the user ID is written as 0, a key is made and stored, a new ID is asked for.
    Bytes uidRequest = Sent();
    // A header of 20 bytes and 8 bytes of payload, which begins with the client's own address.
    ASSERT_EQ(uidRequest.size(), 28u);
    EXPECT_EQ(uidRequest[0], av_DS_kGetUID);
    // Subtype, fourth byte, user ID and key are all zero. The key already exists in the settings
    // at this point but is not sent until the registration.
    EXPECT_EQ(Bytes(uidRequest.begin() + 2, uidRequest.begin() + 20), Bytes(18, 0));
    EXPECT_EQ(std::memcmp(&uidRequest[20], &lo_, 4), 0);
    EXPECT_EQ(Bytes(uidRequest.begin() + 24, uidRequest.end()), (Bytes{0x13, 0x89, 0, 0}));
    uint8_t key[8];
    av_Settings_GetUserKey(key);
    EXPECT_NE(Bytes(key, key + 8), Bytes(8, 0));

    Reply(Answer(uidRequest, 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // The reply's first four bytes 1, 2, 3, 4 make the word 0x04030201. The participant record and
    // the registration header hold the same bytes in the order received.
    EXPECT_EQ(plat_Profile_GetInt("App", "UserID_W1", -1), 0x04030201);
    EXPECT_EQ(plat_Profile_GetInt("App", "UserID_W2", -1), 0x08070605);
    EXPECT_EQ(Bytes(av_CC_UserFull.userId, av_CC_UserFull.userId + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    // The registration: header with user ID and key, then version block, name, e-mail, information.
    Bytes reg = Sent();
    // The ID reply alone sets off the registration; the clock has not moved since.
    ASSERT_EQ(reg.size(), 156u);
    EXPECT_EQ(reg[0], av_DS_kRegister);
    EXPECT_EQ(reg[2], 0);
    EXPECT_EQ(reg[3], 0);
    EXPECT_EQ(Bytes(reg.begin() + 4, reg.begin() + 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Bytes(reg.begin() + 12, reg.begin() + 20), Bytes(key, key + 8));
    EXPECT_EQ(Bytes(reg.begin() + 20, reg.begin() + 28), Hex("0b000020011420" "11"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&reg[28]), 9), "Win 2.1b3");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&reg[45]), 3), "Web");
    // The fourth byte of a block's head counts the bytes that follow it, so each block leads to
    // the next: 20 + 4 + 0x20 = 56, 56 + 4 + 0x14 = 80, 80 + 4 + 0x30 = 132, and 132 + 4 + 0x14 =
    // 156, the end of the packet. A change to one field's size moves all the offsets after it.
    EXPECT_EQ(Bytes(reg.begin() + 56, reg.begin() + 60), Hex("01000014"));
    EXPECT_EQ(Bytes(reg.begin() + 80, reg.begin() + 84), Hex("03000030"));
    EXPECT_EQ(Bytes(reg.begin() + 132, reg.begin() + 136), Hex("05000014"));
    EXPECT_EQ(av_DS_GetStatus(), 1);
    EXPECT_EQ(av_DS_GetSessionCount(), 1u);
}

TEST_F(DirectoryClient, RegistrationReplyLengthDecidesWhatIsTaken) {
    av_Pref_UserID_Set(kUid);
    struct Case {
        Bytes data;
        int16_t users, servers, version;
    } cases[] = {
        {{}, 0, 0, 1},                                        // 4 bytes: nothing but success
        {{0x40, 0x02, 0x00}, 0, 0, 1},                        // counts cut short: not read
        {{0xC0, 0x02, 0x00, 0x09}, 9, 2, 1},                  // counts only (server count's 14 bits)
        {{0x00, 0x01, 0x00, 0x03, 0x12, 0x34, 0x00, 0x00}, 3, 1, 0},  // counts, server value, version 0
    };
    for (const Case& c : cases) {
        // The client is started afresh for each case, so that a count taken from one reply cannot
        // pass for the result of the next.
        av_DS_Initialize("127.0.0.1");
        Bytes reg = Sent();
        ASSERT_EQ(reg[0], av_DS_kRegister);
        Reply(Answer(reg, 0, c.data));
        // Starting from -1 tells a count the client reported as 0 from one it never wrote.
        int16_t users = -1, servers = -1;
        av_DS_GetServerCounts(&users, &servers);
        EXPECT_EQ(av_DS_GetStatus(), 3) << c.data.size();
        EXPECT_EQ(users, c.users) << c.data.size();
        EXPECT_EQ(servers, c.servers) << c.data.size();
        // The version is taken when the reply reaches that far and is 1 otherwise, so a short
        // reply and an explicit version 0 lead to different results.
        EXPECT_EQ(av_DS_GetServerVersion(), c.version) << c.data.size();
        EXPECT_EQ(av_DS_GetServerAddr(), lo_);
        av_DS_Shutdown();
        // A successful registration is followed by a server message request; left in the socket,
        // it would be read as the next case's registration.
        DrainSent();
    }
}

TEST_F(DirectoryClient, RequestsCarryTheirPayloadsAsLaidOut) {
    StartRegistered();
    uint8_t status = 0;
    av_DS_Query q;
    uint8_t buffer[1600];
    q.result = buffer;
    q.resultSize = sizeof buffer;
    // Takes the four bytes of type, sequence, subtype and fourth byte that come before the user
    // ID.
    const auto header = [](const Bytes& b) { return Bytes(b.begin(), b.begin() + 4); };

    // Names query: length by the text's length.
    struct TextCase {
        const char* text;
        size_t length;
    } texts[] = {{"", 24}, {"n>", 24}, {"n>a", 28}, {"n>ab", 28}, {"n>abc", 28}, {"n>abcd", 28}, {"n>abcde", 32}};
    // The payload is a count byte, the text and at least one zero, rounded up to four. "n>a" needs
    // 20 + 1 + 3 + 1 = 25 bytes and goes out as 28, while "n>abcd" needs exactly 28.
    for (const TextCase& t : texts) {
        std::snprintf(q.queryText, sizeof q.queryText, "%s", t.text);
        // Starting a query again on the same context drops its earlier transaction, so these
        // unanswered queries do not pile up against the limit of ten.
        av_DS_StartQuery(&q, 1);
        Bytes b = Sent();
        EXPECT_EQ(b.size(), t.length) << t.text;
        EXPECT_EQ(b[0], av_DS_kQuery);
        EXPECT_EQ(b[2], 5);
        EXPECT_EQ(b[20], std::strlen(t.text));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[21]), b[20]), t.text);
        EXPECT_EQ(q.status, av_DS_kPending);
    }
    std::snprintf(q.queryText, sizeof q.queryText, "c<Zed");
    av_DS_StartQuery(&q, 2);
    EXPECT_EQ(Sent()[2], 7);
    // Kind 1 goes out as subtype 5 and kind 2 as subtype 7. Kind 3 is refused, and the caller
    // learns it from the status at once.
    av_DS_StartQuery(&q, 3);
    EXPECT_EQ(q.status, av_DS_kNotSent);

    // Groups of a heading: id, password (16-bit length), text (8-bit length), padded to 4.
    q.groupId = Id("44332211");
    std::snprintf(q.password, sizeof q.password, "pw");
    std::snprintf(q.queryText, sizeof q.queryText, "g>");
    av_DS_QueryGroups(&q);
    Bytes g = Sent();
    EXPECT_EQ(header(g)[2], 8);
    // Id, password length, password, text length and text come to 11 bytes, so one zero is added.
    EXPECT_EQ(Bytes(g.begin() + 20, g.end()), Hex("44332211" "0002" "7077" "02" "673e" "00"));
    // Members of a group: id, text.
    std::snprintf(q.queryText, sizeof q.queryText, "abc");
    av_DS_QueryMembers(&q);
    Bytes m = Sent();
    EXPECT_EQ(m[2], 10);
    // Id, count byte and three letters fill eight bytes exactly, and nothing is added. The names
    // query above differs, as it keeps room for a zero after its text.
    EXPECT_EQ(Bytes(m.begin() + 20, m.end()), Hex("44332211" "03" "616263"));

    // Group operations, conference and room requests, connect in both forms.
    av_DS_GroupEntry entry{};
    entry.id = Id("0a000000");
    entry.flags = av_DS_kGroupConference;
    av_DS_GroupCreate create;
    create.conference = 1;
    create.listed = 1;
    std::snprintf(create.name, sizeof create.name, "Club");
    std::snprintf(create.comment, sizeof create.comment, "Chat");
    std::snprintf(create.password, sizeof create.password, "abcde");
    create.maxMembers = 9;
    create.parentId = Id("00000001");
    // Laid out by hand: flags first, the name at 4, the comment at 20, the member limit at 44 and
    // the parent's id in the last four bytes.
    Bytes createPayload(52, 0);
    Put16(createPayload, 2, 0xD3);  // 0x12 | password 0x01 | conference 0x40 | listed 0x80
    std::memcpy(&createPayload[4], "Club", 4);
    std::memcpy(&createPayload[20], "Chat", 4);
    createPayload[44] = 9;
    createPayload[51] = 1;
    // The password's length counts its closing zero here, 6 for "abcde", and two zeros pad the
    // end. The join request counts the letters alone, 3 for "abc".
    Bytes tail = Hex("0000" "0006" "616263646500" "0000");
    createPayload.insert(createPayload.end(), tail.begin(), tail.end());
    uint8_t password[8] = {'p', 'w'};
    // Of this record the first four bytes go out, the room's id. "secret123" is cut to its first
    // eight characters for entering, and leaving sends eight zeros in its place even though a
    // password is passed.
    uint8_t room[32] = {0, 0, 0, 42};
    // At a version 1 server the ticket is not sent: the second form of connect carries nothing but
    // the user ID.
    const uint8_t ticket[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    struct RequestCase {
        const char* what;
        std::function<void()> send;
        uint8_t type, subtype;
        Bytes payload;
    } cases[] = {
        {"join", [&] { av_DS_JoinGroup(&entry, nullptr, nullptr, &status); }, 9, 3, Hex("0a000000" "0000" "0000")},
        {"join with password", [&] { av_DS_JoinGroup(&entry, "abc", nullptr, &status); }, 9, 3,
         Hex("0a000000" "0003" "616263" "000000")},
        {"leave", [&] { av_DS_LeaveGroup(&entry, &status); }, 9, 5, {}},
        {"delete", [&] { av_DS_DeleteGroup(Id("0b000000"), &status); }, 9, 6, Hex("0b000000")},
        {"group message", [&] { av_DS_GroupText(Id("0b000000"), 8, "pw"); }, 9, 8, Hex("0b000000" "0002" "7077")},
        {"group information", [&] { av_DS_GroupText(Id("0b000000"), 11, nullptr); }, 9, 11, Hex("0b000000")},
        {"create group", [&] { av_DS_CreateGroup(&create, &status); }, 9, 1, createPayload},
        {"conference", [&] { av_DS_ManageConference(password, "Lounge", 12, &status); }, 7, 12,
         [] {
             // The payload is an eight-byte password and a name field of 32 bytes. The number 12
             // passed to av_DS_ManageConference is not in it; it becomes the subtype.
             Bytes b(40, 0);
             b[0] = 'p', b[1] = 'w';
             std::memcpy(&b[8], "Lounge", 6);
             return b;
         }()},
        {"enter room", [&] { av_DS_EnterLeaveRoom(room, "secret123", true, &status); }, 5, 2,
         Hex("0000002a" "7365637265743132")},
        {"leave room", [&] { av_DS_EnterLeaveRoom(room, "secret123", false, &status); }, 5, 3,
         Hex("0000002a" "0000000000000000")},
        {"connect, second form", [&] { av_DS_Connect(kUid, ticket, &status); }, 10, 3, Bytes(kUid, kUid + 8)},
        {"room members", [&] { av_DS_QueryRoomMembers(Id("2a000000"), &status); }, 3, 4, Hex("2a000000")},
        {"keep-alive", [&] { av_DS_KeepAlive(); }, 6, 0, {}},
        {"unregistration", [&] { av_DS_Unregister(); }, 2, 0, {}},
    };
    // The client made this key itself, so the expected value has to be read back from the
    // settings.
    uint8_t key[8];
    av_Settings_GetUserKey(key);
    for (RequestCase& c : cases) {
        status = 0;
        c.send();
        Bytes b = Sent();
        ASSERT_GE(b.size(), 20u) << c.what;
        EXPECT_EQ(b[0], c.type) << c.what;
        EXPECT_EQ(b[2], c.subtype) << c.what;
        EXPECT_EQ(b[3], 0) << c.what;
        EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 12), Bytes(kUid, kUid + 8)) << c.what;
        EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 20), Bytes(key, key + 8)) << c.what;
        EXPECT_EQ(Bytes(b.begin() + 20, b.end()), c.payload) << c.what;
        // Unanswered requests would use up the ten transactions.
        while (av_DS.pending) av_DS_FreeRequest(av_DS.pending);
    }
    // CreateGroup leaves the id at -1 until a reply brings one, and none came.
    EXPECT_EQ(create.groupId, -1);
}

TEST_F(DirectoryClient, ConnectUsesTheFirstFormWithAVersionZeroServer) {
    StartRegistered(0);
    uint8_t status = 0;
    const uint8_t ticket[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    av_DS_Connect(kUid, ticket, &status);
    Bytes b = Sent();
    // Header, user ID and ticket: 20 + 8 + 8.
    ASSERT_EQ(b.size(), 36u);
    EXPECT_EQ(b[0], av_DS_kConnect);
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 28), Bytes(kUid, kUid + 8));
    EXPECT_EQ(Bytes(b.begin() + 28, b.end()), Bytes(ticket, ticket + 8));
    av_DS_Connect(kUid, nullptr, &status);
    b = Sent();
    // A null ticket keeps its place as eight zeros, so the packet has the same length either way.
    EXPECT_EQ(Bytes(b.begin() + 28, b.end()), Bytes(8, 0));
}


TEST_F(DirectoryClient, SilentServerGetsTwelveSendsPerAttemptWithBackOffDoublingTo16000) {
    av_Pref_UserID_Set(kUid);
    av_DS_Initialize("127.0.0.1");
    // The first send happens on start, before Run reads the socket, so it is entered by hand.
    std::vector<std::pair<int32_t, Bytes>> sends = {{av_Tick_Now(), Sent()}};
    // Seven attempts of twelve timeouts of 250 take 21000 ticks and the seven back-offs 47500,
    // together 68500. The run must last longer than that for the eighth attempt to begin, as the
    // seventh back-off is measured up to it.
    for (auto& s : Run(72000)) sends.push_back(s);
    // Attempts are told apart by their sequence byte.
    std::vector<std::vector<int32_t>> attempts;
    // No sequence byte equals -1, so the first datagram opens the first attempt.
    int lastSeq = -1;
    for (auto& [tick, bytes] : sends) {
        ASSERT_EQ(bytes[0], av_DS_kRegister);
        // A resend keeps its sequence byte, while a new attempt takes another one.
        if (bytes[1] != lastSeq) attempts.emplace_back();
        lastSeq = bytes[1];
        attempts.back().push_back(tick);
    }
    ASSERT_GE(attempts.size(), 8u);
    const int32_t backoffs[] = {500, 1000, 2000, 4000, 8000, 16000, 16000};
    // The last attempt is left out: the run may have cut it short, and no later one exists to
    // measure its back-off against.
    for (size_t a = 0; a + 1 < attempts.size() && a < 7; a++) {
        ASSERT_EQ(attempts[a].size(), 12u) << a;
        for (size_t i = 1; i < 12; i++) {
            // The timeout of 250 has to run out first; the upper bound leaves the housekeeping 33
            // more ticks to notice it.
            const int32_t gap = av_Tick_Diff(attempts[a][i], attempts[a][i - 1]);
            EXPECT_GE(gap, 251) << a;  // the timeout does not grow between resends
            EXPECT_LE(gap, 283) << a;
        }
        // After the last send: its timeout, then the back-off.
        const int32_t wait = av_Tick_Diff(attempts[a + 1][0], attempts[a][11]) - 250;
        EXPECT_GE(wait, backoffs[a]) << a;
        // The allowance of 70 ticks is for the housekeeping noticing both the last timeout and the
        // end of the back-off.
        EXPECT_LE(wait, backoffs[a] + 70) << a;
    }
    EXPECT_GE(Test_LogCount("!No response from server msg addr 1 127.0.0.1"), 7);
    EXPECT_EQ(av_DS_GetStatus(), 1);

    // The server answers again: registered, and the back-off starts from 500 once more.
    auto more = Run(300);
    // One timeout fits into 300 ticks, so the attempt under way sends again, and its latest
    // datagram is the one answered.
    ASSERT_FALSE(more.empty());
    Reply(Answer(more.back().second));
    EXPECT_EQ(av_DS_GetStatus(), 3);
    EXPECT_EQ(av_DS.state->backoff, 500);
}

TEST_F(DirectoryClient, KeepAliveEvery3000TicksAndASilentServerLeadsBackToRegistration) {
    StartRegistered();
    // Nothing goes out up to and including tick 3000; the keep-alive leaves on the next one.
    auto early = Run(3000);
    EXPECT_TRUE(early.empty());
    auto ka = Run(1);
    ASSERT_EQ(ka.size(), 1u);
    EXPECT_EQ(ka[0].second.size(), 20u);
    EXPECT_EQ(ka[0].second[0], av_DS_kKeepAlive);
    // The reply sets the next keep-alive 3000 ticks after it.
    Run(100);
    Bytes counts(4, 0);
    // The user count is the second field, at offset 2, as in the registration reply. Four bytes
    // are enough for it.
    Put16(counts, 2, 42);
    Reply(Answer(ka[0].second, 0, counts));
    int16_t users = 0;
    // Null is allowed for a count the caller does not want.
    av_DS_GetServerCounts(&users, nullptr);
    EXPECT_EQ(users, 42);
    // The reply came more than 100 ticks after the send. Timed from the send, the next keep-alive
    // would fall inside these 3000 ticks.
    EXPECT_TRUE(Run(3000).empty());
    auto next = Run(1);
    ASSERT_EQ(next.size(), 1u);
    // Unanswered: twelve sends, "Server Timeout", idle, registration after the back-off.
    auto rest = Run(4000);
    // Starts at 1 because the first of the twelve sends is already in next. The 4000 ticks above
    // cover twelve timeouts of at least 250 and the first back-off of 500.
    int keepAlives = 1, registrations = 0;
    // A datagram that is not a keep-alive is counted as a registration.
    for (auto& [tick, b] : rest) (b[0] == av_DS_kKeepAlive ? keepAlives : registrations)++;
    EXPECT_EQ(keepAlives, 12);
    EXPECT_EQ(Test_LogCount("!Server Timeout!"), 1);
    EXPECT_GE(registrations, 1);
    EXPECT_EQ(av_DS_GetStatus(), 1);
}

TEST_F(DirectoryClient, ServerErrorsAskForANewUserIdOrRegisterAgainAtOnce) {
    av_Pref_UserID_Set(kUid);
    av_DS_Initialize("127.0.0.1");
    Bytes reg = Sent();
    // The code travels as a signed byte, -4 as 0xFC. This one makes the client give up its user ID
    // and ask for another.
    Reply(Answer(reg, static_cast<uint8_t>(-4), {}, true));
    EXPECT_EQ(Test_LogCount("!Registration error = "), 1);
    Bytes uid = Sent();
    ASSERT_EQ(uid.size(), 28u);
    EXPECT_EQ(uid[0], av_DS_kGetUID);
    // The refused ID is still in the settings, yet the request carries zeros in its place.
    EXPECT_EQ(Bytes(uid.begin() + 2, uid.begin() + 20), Bytes(18, 0));
    Reply(Answer(uid, 0, Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    reg = Sent();
    EXPECT_EQ(Bytes(reg.begin() + 4, reg.begin() + 12), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    // A reply without data is enough to complete the registration.
    Reply(Answer(reg));
    Bytes motd = Sent();
    Reply(Answer(motd, 0, Bytes{'W', 'e', 'l', 'c', 'o', 'm', 'e'}));
    ASSERT_EQ(NullUi_State().motds.size(), 1u);
    EXPECT_EQ(NullUi_State().motds[0], "Welcome");

    auto sent = Run(3001);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes ka = sent[0].second;
    ASSERT_EQ(ka[0], av_DS_kKeepAlive);
    // Code -14 keeps the user ID and has the client register again. The request is out before the
    // clock moves, so no back-off applies.
    Reply(Answer(ka, static_cast<uint8_t>(-14), {}, true));
    EXPECT_EQ(Test_LogCount("!Repeat registration"), 1);
    EXPECT_EQ(Sent()[0], av_DS_kRegister);
    EXPECT_EQ(av_DS_GetStatus(), 1);
}

TEST_F(DirectoryClient, RepliesMustMatchTypeSequenceSubtypeAndTheServerTheyWentTo) {
    av_Pref_UserID_Set(kUid);
    av_DS_Initialize("127.0.0.1");
    Bytes reg = Sent();
    // One server, two users, server value 0 and version 0. The forgeries below differ from this
    // reply in one byte, in length or in source, so each tests a single condition.
    const Bytes good = Answer(reg, 0, Hex("0001000200000000"));
    Bytes wrongSeq = good;
    wrongSeq[1]++;
    Bytes wrongType = good;
    // The reply type of a keep-alive, while only a registration is pending.
    wrongType[0] = 0x16;
    Bytes wrongSubtype = good;
    wrongSubtype[2] = 1;
    Bytes request = good;
    request[0] = 0x01;
    Bytes high = good;
    // The right type with bit 0x40 set in addition.
    high[0] = 0x51;
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t ip;
        uint16_t port;
        int32_t rto;
    } cases[] = {
        {"another address", good, Test_IP("127.0.0.2"), 0, 250},
        {"another port", good, 0, static_cast<uint16_t>(serverPort_ + 1), 250},
        // From the server's own address and port too, a reply that matches nothing changes nothing.
        {"wrong type", wrongType, 0, 0, 250},
        {"wrong sequence", wrongSeq, 0, 0, 250},
        {"wrong subtype", wrongSubtype, 0, 0, 250},
        {"reply bit clear", request, 0, 0, 250},
        {"reserved bits", high, 0, 0, 250},
        {"three bytes", Bytes(good.begin(), good.begin() + 3), 0, 0, 250},
    };
    for (const Case& c : cases) {
        Reply(c.bytes, c.ip, c.port);
        EXPECT_EQ(av_DS_GetStatus(), 1) << c.what;
        EXPECT_EQ(av_DS.state->usersOnline, 0) << c.what;
        // A reply that matched would have been a round-trip sample and moved the timeout away from
        // 250.
        EXPECT_EQ(av_DS.state->rto, c.rto) << c.what;
    }
    // Exactly one of the eight datagrams draws this line.
    EXPECT_EQ(Test_LogCount("!Unexpected client type = "), 1);
    // The genuine reply comes last and is still accepted, which shows that none of the others used
    // up the pending request.
    Reply(good);
    EXPECT_EQ(av_DS_GetStatus(), 3);
    EXPECT_EQ(av_DS.state->usersOnline, 2);
}

TEST_F(DirectoryClient, MalformedRepliesToPendingRequestsChangeNothing) {
    StartRegistered();
    av_DS_Query q;
    uint8_t buffer[1600] = {};
    q.result = buffer;
    q.resultSize = sizeof buffer;
    uint8_t status = 0;
    av_DS_GroupCreate create;
    std::snprintf(create.name, sizeof create.name, "g");
    struct Case {
        const char* what;
        std::function<void()> send;
        std::function<Bytes(const Bytes&)> reply;
    } cases[] = {
        {"group listing shorter than its header", [&] { av_DS_QueryGroups(&q); },
         [](const Bytes& r) { return Answer(r, 0, Hex("0300000000000001")); }},
        {"names listing without its header", [&] { av_DS_StartQuery(&q, 1); },
         [](const Bytes& r) { return Answer(r, 0, Hex("01")); }},
        {"room entered with fewer members than claimed",
         [&] {
             // The reply claims three members (0x80 + 3), but its 72 bytes hold just two records
             // of 36.
             uint8_t room[32] = {1};
             av_DS_EnterLeaveRoom(room, nullptr, true, &status);
         },
         [](const Bytes& r) { return Answer(r, 0x83, Bytes(72, 0x41)); }},
        {"connect without the whole member record", [&] { av_DS_ConnectV2(kUid, &status); },
         [](const Bytes& r) { return r; }},  // replaced below: the first form's reply
        {"group id cut short", [&] { av_DS_CreateGroup(&create, &status); },
         [](const Bytes& r) { return Answer(r, 0, Hex("0102")); }},
    };
    // The first form of connect, for the short member record.
    cases[3].send = [&] {
        // The version is 0 just for this call, so that the client picks the first form, and is set
        // back for the cases after it.
        av_DS.state->serverVersion = 0;
        av_DS_Connect(kUid, nullptr, &status);
        av_DS.state->serverVersion = 1;
    };
    cases[3].reply = [](const Bytes& r) { return Answer(r, 0, Bytes(20, 0x7F)); };
    for (Case& c : cases) {
        c.send();
        Bytes request = Sent();
        ASSERT_FALSE(request.empty()) << c.what;
        const int32_t rto = av_DS.state->rto;
        Reply(c.reply(request));
        // The request stays pending after a malformed reply, so a proper one can still complete
        // it.
        EXPECT_NE(av_DS_FindRequest(lo_, serverPort_, request[0], request[1], request[2]), nullptr) << c.what;
        // A malformed reply is no round-trip sample either.
        EXPECT_EQ(av_DS.state->rto, rto) << c.what;
        EXPECT_EQ(q.recordCount, 0) << c.what;
        EXPECT_EQ(q.groupId, -1) << c.what;
        EXPECT_EQ(create.groupId, -1) << c.what;
        EXPECT_EQ(av_CC_CountInUse(), 0) << c.what;
        while (av_DS.pending) av_DS_FreeRequest(av_DS.pending);
    }
    // One line for each of the five cases.
    EXPECT_EQ(Test_LogCount("!Malformed directory reply dropped"), 5);
}

TEST_F(DirectoryClient, ListingRepliesFillTheContextBoundedByItsBuffer) {
    StartRegistered();
    // Room for two user records of 28 bytes and four bytes over.
    uint8_t small[60];
    av_DS_Query q;
    q.result = small;
    q.resultSize = sizeof small;
    Bytes records;
    for (int i = 0; i < 3; i++) {
        Bytes r(28, 0);
        r[7] = static_cast<uint8_t>(i + 1);
        r[8] = static_cast<uint8_t>('A' + i);
        records.insert(records.end(), r.begin(), r.end());
    }
    // Three user records into room for two: the count covers whole records only.
    av_DS_StartQuery(&q, 1);
    Bytes req = Sent();
    // Kind 1, then the flags: 3 sets both the mark for more entries after these and the one for
    // more before them.
    Bytes data = {1, 3, 0, 0};
    data.insert(data.end(), records.begin(), records.end());
    Reply(Answer(req, 0, data));
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.resultKind, 1);
    EXPECT_EQ(q.recordCount, 2);
    EXPECT_EQ(q.moreAfter, 1);
    EXPECT_EQ(q.moreBefore, 1);
    // The second record starts at 28 and its name at offset 8 within it, hence 36.
    EXPECT_EQ(small[36], 'B');
    // Bytes are copied up to the end of the buffer, including the first four of the third record.
    // The count is therefore smaller than the write position suggests: 60 / 28 = 2.
    EXPECT_EQ(q.write, small + 60);

    // A kind the subtype does not take leaves the count; kind 0 is "Match not found".
    uint8_t buffer[1600];
    q.result = buffer;
    q.resultSize = sizeof buffer;
    av_DS_StartQuery(&q, 1);
    req = Sent();
    data[0] = 3;
    Reply(Answer(req, 0, data));
    // The reply does complete the query, with status 0, but group records are not counted for a
    // names query.
    EXPECT_EQ(q.recordCount, 0);
    EXPECT_EQ(q.status, 0);
    q.groupId = Id("00000005");
    av_DS_QueryGroups(&q);
    req = Sent();
    // Kind 0, server value 9, heading 5 and the entry to select, 7. The last and the server value
    // are taken even though no record follows.
    Reply(Answer(req, 0, Hex("0000000000000009" "00000005" "00000007")));
    EXPECT_EQ(Test_LogCount("Match not found"), 1);
    EXPECT_EQ(q.recordCount, 0);
    EXPECT_EQ(q.selectId, Id("00000007"));
    EXPECT_EQ(q.serverValue, Id("00000009"));

    // A context that moved on: the first query's transaction is gone, its reply matches nothing.
    av_DS_StartQuery(&q, 1);
    Bytes first = Sent();
    // Restarting the context takes away the first transaction, so the late reply cannot write into
    // a buffer that now belongs to the second query.
    av_DS_StartQuery(&q, 2);
    Bytes second = Sent();
    data[0] = 1;
    Reply(Answer(first, 0, data));
    EXPECT_EQ(q.status, av_DS_kPending);
    Reply(Answer(second, 0, data));
    // The larger buffer holds all 84 bytes, and 84 / 28 = 3. Kind 1 is accepted for the second
    // kind of query as well.
    EXPECT_EQ(q.recordCount, 3);

    // The room-members table starts empty with each query and keeps at most 100 records.
    uint8_t status = 1;
    Bytes many = {0, 0, 0, 0};
    // The same record 49 times: duplicates are kept and counted.
    for (int i = 0; i < 49; i++) many.insert(many.end(), records.begin(), records.begin() + 28);
    for (int round = 0; round < 3; round++) {
        av_DS_QueryRoomMembers(Id("00000001"), &status);
        // Just the first round starts with nothing from an earlier query. In the later ones the
        // count of 49 is the proof, as a table that was not emptied would reach 98.
        if (round == 0) EXPECT_EQ(av_DS_ResultCount(), 0);
        Reply(Answer(Sent(), 0, many));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(av_DS_ResultCount(), 49);
    }
    // 49 + 60 would be 109; the last nine are dropped.
    for (int i = 0; i < 60; i++) av_DS_AddResult(records.data());
    EXPECT_EQ(av_DS_ResultCount(), 100);
    // Valid positions run from 0 to 99, and one past the end gives null.
    EXPECT_EQ(av_DS_ResultAt(100), nullptr);
}

TEST_F(DirectoryClient, ConnectRepliesCallTheUserTheServerNamed) {
    StartRegistered();
    uint8_t status = 1;
    const uint32_t peer = Test_IP("127.0.0.2");
    // Second form: a group member record names the user.
    av_DS_Connect(kUid, nullptr, &status);
    // The record holds the address at 4, the user ID at 16 and the name at 28. The address is what
    // gets called.
    Bytes member(48, 0);
    std::memcpy(&member[4], &peer, 4);
    std::memcpy(&member[16], kUid, 8);
    std::memcpy(&member[28], "Ann", 3);
    Bytes data = {5, 0, 0, 0};
    data.insert(data.end(), member.begin(), member.end());
    Reply(Answer(Sent(), 0, data));
    EXPECT_EQ(status, 0);
    // The call is looked up by the peer's address and the stream id in network order.
    CC* cc = av_CC_Find(peer, plat_Net_HostToNet16(av_RFP_kStreamId));
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(Bytes(cc->CC_UserId, cc->CC_UserId + 8), Bytes(kUid, kUid + 8));
    EXPECT_STREQ(cc->CC_PeerName, "Ann");
    // Not online: done without a call.
    status = 1;
    // Status 1 is set before the call so that the 0 checked below must come from the client.
    av_DS_Connect(kUid, nullptr, &status);
    Reply(Answer(Sent(), 0, Hex("00000000")));
    EXPECT_EQ(status, 0);
    // Still the one call made for the first reply.
    EXPECT_EQ(av_CC_CountInUse(), 1);
    // An error reply gives its code to the status byte.
    av_DS_Connect(kUid, nullptr, &status);
    Reply(Answer(Sent(), static_cast<uint8_t>(-25), {}, true));
    // The status is an unsigned byte, so -25 reads as 256 - 25 = 231.
    EXPECT_EQ(status, 231);
}

TEST_F(DirectoryClient, TheEleventhPendingRequestIsNotSent) {
    StartRegistered();
    uint8_t status[11] = {};
    // Nothing is answered, so each request holds its transaction. Separate status bytes show that
    // refusing the eleventh leaves the first ten pending.
    for (int i = 0; i < 11; i++) av_DS_DeleteGroup(Id("00000001"), &status[i]);
    for (int i = 0; i < 10; i++) EXPECT_EQ(status[i], av_DS_kPending) << i;
    EXPECT_EQ(status[10], av_DS_kNotSent);
}

TEST_F(DirectoryClient, SequenceBytesWrapFrom255To0) {
    StartRegistered();
    // Sequence bytes are counted per request type, so the keep-alive's own counter is the one to
    // set.
    av_DS.state->sequence[av_DS_kKeepAlive] = 255;
    av_DS_KeepAlive();
    EXPECT_EQ(Sent()[1], 255);
    av_DS_KeepAlive();
    EXPECT_EQ(Sent()[1], 0);
}

TEST_F(DirectoryClient, ChangingServerUnregistersAtTheOldOneBeforeRegisteringAtTheNew) {
    StartRegistered();
    const uint32_t other = Test_IP("127.0.0.2");
    // The second server listens on the same port at another address, because changing the server
    // by name changes just the address.
    const int second = Test_RawSocket(other, serverPort_);
    ASSERT_GE(second, 0);
    // The space is removed before the name is used, which leaves the nine characters checked
    // below.
    av_DS_SetServer("127.0.0 .2");
    Bytes unreg = Sent();
    ASSERT_EQ(unreg.size(), 20u);
    EXPECT_EQ(unreg[0], av_DS_kUnregister);
    // Between the two servers the status is 0, and the new registration waits for the old server's
    // reply.
    EXPECT_EQ(av_DS_GetStatus(), 0);
    uint16_t length = 0;
    EXPECT_STREQ(av_DS_GetServerName(&length), "127.0.0.2");
    EXPECT_EQ(length, 9);
    // This reply releases the registration, which goes to the new address.
    Reply(Answer(unreg));
    EXPECT_EQ(Test_LogCount("Unregistration complete"), 1);
    uint8_t buf[2048];
    Test_RunUntil([&] { return recv(second, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT) > 0; }, 1000);
    EXPECT_EQ(recv(second, buf, sizeof buf, MSG_DONTWAIT), 156);
    EXPECT_EQ(buf[0], av_DS_kRegister);
    EXPECT_EQ(av_DS_GetStatus(), 1);
    close(second);
}

// Only a reply to a request sent once is a round-trip sample: one to a request sent again cannot be
// told from a late reply to the first send, so it leaves the estimate and raises the timeout by a
// fifth.
TEST_F(DirectoryClient, OnlyARequestSentOnceGivesARoundTripSample) {
    av_Pref_UserID_Set(kUid);
    av_DS_Initialize("127.0.0.1");
    const Bytes reg = Sent();
    const auto resent = Run(300);
    // The resend comes after the timeout of 250, and a second one would not fit into 300 ticks.
    ASSERT_EQ(resent.size(), 1u);
    // Byte for byte the same datagram, sequence included, so a reply cannot show which of the two
    // it answers.
    ASSERT_EQ(resent[0].second, reg);
    Reply(Answer(reg, 0, Hex("0001000200000000")));
    ASSERT_EQ(av_DS_GetStatus(), 3);
    // 250 * 120 / 100 = 300, with the smoothed time and the deviation as they were at the start.
    EXPECT_EQ(av_DS.state->rto, 300);
    EXPECT_EQ(av_DS.state->rttSmoothed, 250);
    EXPECT_EQ(av_DS.state->rttDeviation, 0);
    // The server message request went once: its reply three ticks later is a sample.
    const Bytes motd = Sent();
    ASSERT_EQ(motd[0], av_DS_kMOTD);
    Run(3);
    Reply(Answer(motd, 0, Bytes{'h', 'i'}));
    EXPECT_EQ(av_DS.state->rttSmoothed, 234);
    EXPECT_EQ(av_DS.state->rttDeviation, 15);
    EXPECT_EQ(av_DS.state->rto, 282);  // (300 + 234 + 2 * 15) / 2
}

// Entering a room of more than 31 members: its count and its calls cover every member listed.
TEST_F(DirectoryClient, ARoomOfMoreThan31MembersCountsThemAll) {
    StartRegistered();
    uint8_t room[32] = {7};
    uint8_t status = 0;
    av_DS_EnterLeaveRoom(room, nullptr, true, &status);
    const Bytes request = Sent();
    ASSERT_FALSE(request.empty());
    constexpr int kMembers = 32;  // as many calls as there are participant records
    Bytes members;
    for (int i = 0; i < kMembers; i++) {
        // A room member's record has 36 bytes, with the address at 4 and the name at 16; a group
        // member's has 48.
        Bytes e(36, 0);
        // Each member gets an address of its own, since calls are told apart by the peer's
        // address.
        const uint32_t ip = Test_IP(("127.0.1." + std::to_string(i + 1)).c_str());
        std::memcpy(&e[4], &ip, 4);
        e[16] = 'M';
        members.insert(members.end(), e.begin(), e.end());
    }
    // The count shares its byte with the bit 0x80. The value 32 needs six bits: masked with 31 it
    // would read as 0.
    Reply(Answer(request, 0x80 + kMembers, members));
    EXPECT_EQ(status, 0);
    uint8_t copy[32];
    ASSERT_TRUE(av_CC_GetRoom(copy));
    // The room's count includes the user who entered: 32 + 1 = 33.
    EXPECT_EQ(copy[4], kMembers + 1);
    EXPECT_EQ(av_CC_CountInUse(), kMembers);
    // The room is state outside the fixture, so it is cleared for the tests that follow.
    av_UI_Room_ResetForTest();
}

// A join reply that comes after the conference was left, or after another one was joined, enters
// nothing and calls nobody; the reply to the join in force does both.
TEST_F(DirectoryClient, ALateJoinReplyCallsNobody) {
    StartRegistered();
    av_UI_Room_ResetForTest();
    av_UI_Room_Initialize();
    av_DS_GroupEntry first{};
    first.id = Id("00000011");
    first.flags = av_DS_kGroupConference;
    std::snprintf(first.name, sizeof first.name, "First");
    // The copy keeps the conference flag; id and name are then changed so that the two joins can
    // be told apart.
    av_DS_GroupEntry second = first;
    second.id = Id("00000012");
    std::snprintf(second.name, sizeof second.name, "Second");
    Bytes members;
    for (const char* ip : {"127.0.0.2", "127.0.0.3"}) {
        Bytes e(48, 0);
        const uint32_t addr = Test_IP(ip);
        std::memcpy(&e[4], &addr, 4);
        std::memcpy(&e[28], "Ann", 3);
        members.insert(members.end(), e.begin(), e.end());
    }
    uint8_t joined = 0, left = 0;
    av_DS_JoinGroup(&first, nullptr, nullptr, &joined);
    Bytes join = Sent();
    av_DS_LeaveGroup(&first, &left);
    // Takes the leave request out of the socket, so that the next read gets the next join.
    Sent();
    Reply(Answer(join, 0, members));
    EXPECT_EQ(av_CC_CountInUse(), 0);
    // A count of -1 means that no room is entered.
    EXPECT_EQ(av_UI_Room_GetCount(), -1);
    EXPECT_STREQ(av_UI_Room_StatusText(), "Not in a room");

    av_DS_JoinGroup(&first, nullptr, nullptr, &joined);
    join = Sent();
    // The second join supersedes the first while both requests are unanswered, so the order of the
    // replies must not matter.
    av_DS_JoinGroup(&second, nullptr, nullptr, &joined);
    const Bytes current = Sent();
    Reply(Answer(join, 0, members));
    EXPECT_EQ(av_CC_CountInUse(), 0);
    Reply(Answer(current, 0, members));
    // Both members of the conference in force are called; the same list in the outdated reply
    // called nobody.
    EXPECT_EQ(av_CC_CountInUse(), 2);
    EXPECT_STREQ(av_UI_Room_StatusText(), "Second");
    av_UI_Room_ResetForTest();
}

}  // namespace
