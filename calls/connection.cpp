/*
 * Sets up, keeps alive and ends calls by exchanging small control messages with each peer. Every
 * call is a CC record from one pool, linked from av_CC_Head, and its state moves on through user
 * actions, messages taken in by av_CC_Receive, and deadlines checked by av_CC_Tick. A caller sends
 * Hello, gets Answer, sends Open, gets OpenAck and then Accept, and replies AcceptAck; resends
 * cover lost messages. Each outgoing message is built in one shared buffer and sent at once.
 * av_CC_Initialize must run first, since the functions that start, send or receive do nothing
 * before it.
 */
#include "calls/connection.h"

#include <cstdio>
#include <cstring>

#include "calls/bookmarks.h"
#include "calls/directory_browser.h"
#include "calls/directory_client.h"
#include "calls/participants.h"
#include "calls/rooms.h"
#include "calls/session.h"
#include "calls/status.h"
#include "media/frame_manager.h"
#include "media/recording.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/queue.h"
#include "transport/routing_db.h"
#include "transport/text.h"
#include "transport/tick.h"
#include "calls/bridge.h"
#include "calls/settings.h"

// The routing pools hold a full conference: every member heard and seen.
static_assert(av_CC_kMaxMembers <= av_RFP_kMembers, "routing pools smaller than a conference");

// Doubly linked through CC_Next and CC_Prev, newest record first. MakeRoomForCall relies on that
// order to find the oldest waiting call.
CC* av_CC_Head = nullptr;
// A running recording counts too: av_CC_UpdateConnected sets this to 1 while one is being made,
// even with nobody connected.
uint8_t av_CC_AnyConnected = 0;
// Lowest protocol number among the connected peers, capped at 255. It keeps its last value after
// the last call ends.
uint8_t av_CC_MinVersion = 0;
// Set to 1 when a call is started, closed here, or ended by the peer while connected.
uint8_t av_CC_ConnectionsChanged = 0;
uint8_t av_CC_ShareConnect = 1;
uint8_t av_CC_AutoClose = 0;
uint8_t av_CC_PLHideButtons = 0;
uint8_t av_CC_PLStampMode = 0;
// The full block travels in Open and Accept, the short one in Hello and Answer. The setters below
// put the name and user ID into both, but the address, word, tail and room id into the full one
// alone.
av_CC_User av_CC_UserFull;
av_CC_User av_CC_UserShort;
uint8_t av_VersionBlock[av_CC_kVersionBlockSize];

namespace {

// Deadlines are looked at once per timer run, at least 100 ticks apart, so these values round up
// to a run: a message sent at run 0 with a resend time of 150 is repeated at run 200. A step of
// 1200 ticks thus gives about six sendings (0, 200, 400, 600, 800, 1000) before it expires.
constexpr int32_t kResendTicks = 150;
constexpr int32_t kStepTicks = 1200;
constexpr int32_t kAcceptWaitTicks = 6000;
constexpr int32_t kRefuseTicks = 3000;
// With a peer that sends at this same interval, five keep-alives in a row may be lost: the sixth,
// at 18000 ticks, still comes before the 19500 at which the call times out. Changing one value
// without the other changes that margin.
constexpr int32_t kKeepAliveTicks = 3000;
constexpr int32_t kConnectedTicks = 19500;
constexpr int32_t kTimerTicks = 100;
constexpr int kMaxLookups = 8;  // host-name look-ups under way at once
constexpr int kMaxUnanswered = 8;  // strangers' calls waiting for an answer at once, and known callers' as many

// A null head means that no record is free; MakeRoomForCall tests it before av_CC_New is called.
av_Pool g_pool;
bool g_initialized = false;
// Shared by all sends: av_CC_Send fills it and hands it on before returning, so nothing may start
// another send while options are still being appended.
uint8_t g_message[av_CC_kMessageSize];
// The connected partners that this side tells its peers about. Entries 0 to g_memberCount - 1 are
// in use, without gaps and without two for the same address and stream.
av_CC_Member g_members[av_CC_kMaxMembers];
int g_memberCount = 0;
// Tick at which av_CC_Tick next walks the records.
int32_t g_nextRun = 0;
uint32_t g_generation = 0;  // look-ups that finish after a shutdown are dropped
int g_lookups = 0;

// CC_ReplyPort and the other ports compared with it are in network order, so the default port is
// converted before it is stored.
uint16_t PortNet() { return plat_Net_HostToNet16(av_RFP_kPortNumber); }
int32_t Now() { return av_Tick_Now(); }
// Deadlines compare by signed difference so that ticks may wrap.
int LastByte(uint32_t ipNet) { return static_cast<int>(plat_Net_NetToHost32(ipNet) & 255); }

// The user block keeps its word and room id in the sending machine's order, which for every
// copy of this program is little-endian; they are read and written so on every host.
uint32_t GetLE32(const uint8_t* p) {
    // Each byte is widened before its shift, because a byte promoted to int and shifted by 24
    // could run into the sign bit. The bytes 78 56 34 12 (hex) give 0x12345678.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Tickets and user IDs use eight zero bytes for "none", and this is the test for it.
bool AllZero(const uint8_t* v, int n) {
    for (int i = 0; i < n; i++)
        if (v[i]) return false;
    return true;
}

// Copies at most max characters of a field of fieldLen bytes (which need not be terminated) into
// dst of dstSize bytes, always terminated.
void CopyText(char* dst, int dstSize, const uint8_t* field, int fieldLen) {
    // Copying ends at the first NUL, at the end of the field or one short of dstSize, whichever
    // comes first. A 20-byte name field without a NUL therefore fills characters 0 to 19 of a
    // 21-byte buffer, and the NUL goes to 20. dstSize must be at least 1.
    int n = 0;
    while (n < fieldLen && n < dstSize - 1 && field[n]) {
        dst[n] = static_cast<char>(field[n]);
        n++;
    }
    dst[n] = 0;
}

// Log lines identify a peer by the last byte of its address alone.
void LogPeer(const char* text, const CC* cc) { av_Log_TextInt(3, text, LastByte(cc->CC_PeerAddr)); }

// A call may have lost its participant while its record lives on, so callers pass CC_Participant
// unchecked.
void SetStatus(cP* p, uint16_t status) {
    if (!p) return;
    p->cP_Status = status;
    av_UI_CP_RefreshStatus(p);
}

// A pending call notice goes as "busy" into the contact log and is closed.
void DropNotice(CC* cc) {
    // Does nothing without an open notice, so the ending paths can call it in whatever state the
    // call is. Clearing cP_Notice keeps a second call from filing "busy" twice.
    cP* p = cc->CC_Participant;
    if (!p || !p->cP_Notice) return;
    av_Bookmark_OnEvent(cc, 5);
    av_UI_Call_Cancel(p->cP_Notice);
    p->cP_Notice = nullptr;
}

// ---- Local member table ----

void RemoveMember(uint32_t addr, uint16_t stream) {
    // The later entries move down one place, which keeps the table dense and in order. A missing
    // entry is no error: several ending paths remove the same call again. Stopping at the first
    // match is enough because AddMember lets no duplicate in.
    for (int i = 0; i < g_memberCount; i++) {
        if (g_members[i].addr != addr || g_members[i].stream != stream) continue;
        for (int j = i; j + 1 < g_memberCount; j++) g_members[j] = g_members[j + 1];
        g_memberCount--;
        return;
    }
}

// Enters a partner when the call shares members, the partner is not a room member and there is
// space. With a full table the call goes on but is not listed to others.
void AddMember(CC* cc) {
    if (!cc->CC_ShareMembers || g_memberCount >= av_CC_kMaxMembers || av_CC_IsRoomMember(cc)) return;
    for (int i = 0; i < g_memberCount; i++)
        if (g_members[i].addr == cc->CC_PeerAddr && g_members[i].stream == cc->CC_StreamId) return;
    av_CC_Member& m = g_members[g_memberCount++];
    m.word = cc->CC_PeerWord;
    m.addr = cc->CC_PeerAddr;
    m.stream = cc->CC_StreamId;
    std::memcpy(m.userId, cc->CC_UserId, 8);
    av_Str_Copy(m.name, sizeof m.name, cc->CC_PeerName, 20);
}

// ---- Messages ----

void PackUser(const av_CC_User& u, uint8_t* out) {
    // Offsets: name 0, user ID 20, address 28, word 32, room id 36, tail 40 to 47. Zeroing first
    // matters because the name is copied without its NUL; a 20-character name has none, and
    // ReadUserBlock expects that.
    std::memset(out, 0, av_CC_kUserBlockSize);
    std::memcpy(out, u.name, av_Str_Length(u.name, 20));
    std::memcpy(out + 20, u.userId, 8);
    av_PutNet32(out + 28, u.addr);
    PutLE32(out + 32, u.word);
    PutLE32(out + 36, static_cast<uint32_t>(u.roomId));
    std::memcpy(out + 40, u.tail, 8);
}

// ReadVersion takes this apart at the other end: 0x14 becomes the fields 1 and 4, and 0x2011
// becomes top 2 and protocol 0x011, which is 17. The texts are copied without their NUL and rely
// on the zeroed block for it.
void BuildVersionBlock() {
    uint8_t* v = av_VersionBlock;
    std::memset(v, 0, av_CC_kVersionBlockSize);
    v[0] = 1;
    v[1] = 0x14;
    av_Put16(v + 2, 0x2011);
    std::memcpy(v + 4, "Win 2.1b3", 9);
    std::memcpy(v + 21, "Web", 3);
}

// Appends an option record; one that does not fit in the message is left out.
int PutOption(int pos, uint8_t tag, uint8_t flag, const uint8_t* data, int len) {
    // A record is tag, flag, 16-bit length and then the data; the length leaves out these four
    // leading bytes, so an 8-byte ticket takes up 12. Returning pos unchanged when there is no
    // room keeps the message well formed, merely without that option.
    if (len < 0 || pos + 4 + len > av_CC_kMessageSize) return pos;
    g_message[pos] = tag;
    g_message[pos + 1] = flag;
    av_Put16(g_message + pos + 2, static_cast<uint16_t>(len));
    if (len) std::memcpy(g_message + pos + 4, data, len);
    return pos + 4 + len;
}

// A text with its NUL, padded with NULs to its length plus 4 rounded down to a multiple of 4.
int PutTextOption(int pos, uint8_t tag, uint8_t flag, const char* text, int maxChars) {
    // "Busy now" has 8 characters: 8 + 4 is 12, already a multiple of 4, so the NUL and three more
    // follow. "Blacklisted" has 11: 15 rounds down to 12, leaving just the NUL. At least one NUL
    // is thus sent for each length. The callers keep maxChars to 255 or less, which bounds what is
    // copied into data.
    uint8_t data[av_CC_kTextSize + 4];
    int n = av_Str_Length(text, static_cast<int16_t>(maxChars));
    int len = (n + 4) & ~3;
    std::memset(data, 0, sizeof data);
    std::memcpy(data, text, n);
    return PutOption(pos, tag, flag, data, len);
}

// An empty table still gives an option, of length 0, from which the receiver learns that the list
// is now empty. The bytes between the fields stay zero. If the whole list does not fit in the
// message, PutOption leaves it out entirely rather than cutting it.
int PutMembers(int pos) {
    uint8_t data[av_CC_kMaxMembers * av_CC_kMemberEntrySize];
    std::memset(data, 0, sizeof data);
    for (int i = 0; i < g_memberCount; i++) {
        uint8_t* e = data + i * av_CC_kMemberEntrySize;
        const av_CC_Member& m = g_members[i];
        PutLE32(e, m.word);
        av_PutNet32(e + 4, m.addr);
        av_PutNet16(e + 8, m.stream);
        std::memcpy(e + 16, m.userId, 8);
        std::memcpy(e + 28, m.name, av_Str_Length(m.name, 20));
    }
    return PutOption(pos, 11, 0, data, g_memberCount * av_CC_kMemberEntrySize);
}

// Common to Open and Accept, so both sides learn the same things about each other. A null cc gives
// an introducer option of zeros and no member list.
int PutAcceptOptions(int pos, CC* cc) {
    uint8_t block[av_CC_kUserBlockSize];
    pos = PutOption(pos, 6, 0, av_VersionBlock, av_CC_kVersionBlockSize);
    PackUser(av_CC_UserFull, block);
    pos = PutOption(pos, 2, 0, block, av_CC_kUserBlockSize);
    uint16_t serverLen = 0;
    const char* server = av_DS_GetServerName(&serverLen);
    // A missing server name is sent as an empty text, so the receiver's copy is overwritten rather
    // than left as it was.
    pos = PutTextOption(pos, 3, 0, server ? server : "", serverLen < 255 ? serverLen : 255);
    uint8_t intro[8] = {};
    if (cc) {
        av_PutNet32(intro, cc->CC_IntroAddr);
        av_PutNet16(intro + 4, cc->CC_IntroPort);
        // The peer reads this byte into CC_PeerShares, and OnAccept stops sharing members when it
        // is 0.
        intro[6] = cc->CC_Share;
    }
    pos = PutOption(pos, 4, 0, intro, 8);
    if (cc && cc->CC_ShareMembers) pos = PutMembers(pos);
    return pos;
}

// The fixed size of the data an option's tag reads; -1 for tags that are skipped.
int OptionMinimum(uint8_t tag) {
    // Lists the tags whose readers take a fixed number of bytes whatever the length field says.
    // The texts and member lists (3, 5, 8 and 11) are read by their own length and need no
    // minimum, and tag 7 has its rule in OptionsValid. A new tag read at a fixed size needs a case
    // here, or ReadOptions could read past its data.
    switch (tag) {
        case 2: return av_CC_kUserBlockSize;
        case 4: return 8;
        case 6: return av_CC_kVersionBlockSize;
        case 9:
        case 10: return 8;
        default: return 0;
    }
}

// Checks the option records of a message of end bytes: each whole inside the message and at least
// as long as the data its tag reads (a room is either absent or whole).
bool OptionsValid(const uint8_t* m, int end) {
    // Must pass before ReadOptions, which does no checking of its own. For instance, a tag 2
    // record that declares 8 bytes fails because a whole user block would be read from it. Up to
    // three bytes left at the end, too few for another record header, are ignored.
    int pos = av_CC_kHeaderSize;
    while (pos + 4 <= end) {
        uint8_t tag = m[pos];
        int len = av_Get16(m + pos + 2);
        if (pos + 4 + len > end) return false;
        if (len < OptionMinimum(tag)) return false;
        // Length 0 means "in no room".
        if (tag == 7 && len != 0 && len < av_CC_kRoomSize) return false;
        pos += 4 + len;
    }
    return true;
}

// A nonzero flag marks the short block of Hello and Answer, from which just the name and ID are
// taken. This keeps the ticket that StartCall stored: an Answer's empty tail would otherwise wipe
// it just before the Open that has to carry it. A full block puts the peer's own tail into
// CC_Ticket, and av_CC_Reconnect later uses that.
void ReadUserBlock(CC* cc, uint8_t flag, const uint8_t* d) {
    CopyText(cc->CC_PeerName, 21, d, 20);
    std::memcpy(cc->CC_UserId, d + 20, 8);
    if (flag != 0) return;
    cc->CC_PeerSource = av_GetNet32(d + 28);
    cc->CC_PeerWord = GetLE32(d + 32);
    cc->CC_RoomId = static_cast<int32_t>(GetLE32(d + 36));
    std::memcpy(cc->CC_Ticket, d + 40, 8);
}

// Splits the packed bytes by nibble; the 12-bit protocol number is what av_CC_UpdateMinVersion
// compares. The text fields take 16 and 11 bytes and need not end in a NUL.
void ReadVersion(CC* cc, const uint8_t* d) {
    av_CC_PeerVersion& v = cc->CC_PeerVersion;
    v.blockVersion = d[0] & 15;
    v.fieldHigh = d[1] >> 4;
    v.fieldLow = d[1] & 15;
    uint16_t word = av_Get16(d + 2);
    v.versionTop = static_cast<uint8_t>(word >> 12);
    v.protocol = word & 0x0FFF;
    CopyText(v.platform, sizeof v.platform, d + 4, 16);
    v.zero = d[20];
    CopyText(v.edition, sizeof v.edition, d + 21, 11);
}

// Replaces the peer's previous list. Tag 5 uses the older layout with two addresses and two ports
// per entry and no user ID, which stays zero; tag 11 has one of each, stored in both places so
// that readers need not know which layout came.
void ReadMembers(CC* cc, const uint8_t* d, int len, bool older) {
    const int size = older ? av_CC_kOldMemberEntrySize : av_CC_kMemberEntrySize;
    // A part entry at the end is dropped, and entries beyond the array's size are ignored. Just
    // the first CC_MemberCount entries are valid afterwards; older ones behind them are not
    // cleared.
    int n = len / size;
    if (n > av_CC_kMaxMembers) n = av_CC_kMaxMembers;
    for (int i = 0; i < n; i++) {
        const uint8_t* e = d + i * size;
        av_CC_PeerMember& m = cc->CC_Members[i];
        std::memset(&m, 0, sizeof m);
        if (older) {
            m.addr = av_GetNet32(e);
            m.addr2 = av_GetNet32(e + 4);
            m.port = av_GetNet16(e + 8);
            m.port2 = av_GetNet16(e + 10);
            m.word = GetLE32(e + 12);
            CopyText(m.name, sizeof m.name, e + 16, 20);
        } else {
            m.word = GetLE32(e);
            m.addr = m.addr2 = av_GetNet32(e + 4);
            m.port = m.port2 = av_GetNet16(e + 8);
            std::memcpy(m.userId, e + 16, 8);
            CopyText(m.name, sizeof m.name, e + 28, 20);
        }
    }
    cc->CC_MemberCount = static_cast<uint8_t>(n);
}

// Reads the option records of a message already checked by OptionsValid.
void ReadOptions(CC* cc, const uint8_t* m, int end) {
    // Fields whose option is absent keep what an earlier message gave them, and if a tag occurs
    // twice the later record wins.
    int pos = av_CC_kHeaderSize;
    while (pos + 4 <= end) {
        const uint8_t tag = m[pos];
        const uint8_t flag = m[pos + 1];
        const int len = av_Get16(m + pos + 2);
        const uint8_t* d = m + pos + 4;
        switch (tag) {
            case 2: ReadUserBlock(cc, flag, d); break;
            case 3: CopyText(cc->CC_PeerServer, sizeof cc->CC_PeerServer, d, len); break;
            case 4:
                cc->CC_IntroAddr = av_GetNet32(d);
                cc->CC_IntroPort = av_GetNet16(d + 4);
                cc->CC_PeerShares = d[6];
                break;
            case 5: ReadMembers(cc, d, len, true); break;
            case 6: ReadVersion(cc, d); break;
            case 7:
                // Clearing first makes a zero-length option erase the room named earlier.
                std::memset(cc->CC_PeerRoom, 0, sizeof cc->CC_PeerRoom);
                if (len) std::memcpy(cc->CC_PeerRoom, d, av_CC_kRoomSize);
                break;
            case 8:
                CopyText(cc->CC_PeerReason, sizeof cc->CC_PeerReason, d, len);
                cc->CC_PeerReasonKind = flag;
                break;
            case 9: std::memcpy(cc->CC_PeerTicket, d, 8); break;
            case 10: std::memcpy(cc->CC_PeerTicket2, d, 8); break;
            case 11: ReadMembers(cc, d, len, false); break;
            default: break;
        }
        pos += 4 + len;
    }
}

// ---- State changes ----

void ConnectedHook(CC* cc) {
    // Second half of connecting, for both sides: the caller gets here from OnAccept, the called
    // side when the AcceptAck arrives. Connect must have run before it, because
    // av_CC_UpdateMinVersion counts only records already in the connected state.
    cP* p = cc->CC_Participant;
    av_CC_UpdateMinVersion();
    av_UI_Dir_UpdateUserMarks(cc->CC_UserId);
    if (p) av_UI_Video_SetTitle(p);
    av_Session_SetConnected(1, 1);
    if (p) av_Session_Start(p);
    AddMember(cc);
    if (p) av_UI_CP_MarkConnected(p);
    av_VI_Encoder_LoadSchedule();
    if (av_CC_IsRoomMember(cc)) {
        av_UI_Dir_RejoinNow();
        av_UI_Room_MarkChanged();
    }
}

// Sets the state and deadlines alone; ConnectedHook has to follow for the session, member table
// and windows. Each keep-alive from the peer moves CC_Expiry on again.
void Connect(CC* cc, int32_t now) {
    av_CC_AnyConnected = 1;
    cc->CC_State = av_CC_kConnected;
    cc->CC_Resend = now;  // the first keep-alive goes at the next timer run
    cc->CC_Expiry = av_Tick_Add(now, kConnectedTicks);
}

void OnAccept(CC* cc, uint32_t srcIP, uint16_t srcPort) {
    // No record means that the call is long over here, so the peer is told to end it too. Without
    // a record the reply goes to the datagram's own address and port.
    if (!cc) {
        av_CC_Send(av_CC_kClose, nullptr, srcIP, srcPort);
        return;
    }
    // An Accept may be late or repeated. The answer restates what this side has already decided,
    // and just the three waiting states go on to connect.
    switch (cc->CC_State) {
        case av_CC_kClosing:
        case av_CC_kDead:
            av_CC_Send(av_CC_kClose, cc, 0, 0);
            return;
        case av_CC_kRefused:
            av_CC_Send(av_CC_kRefuse, cc, 0, 0);
            return;
        case av_CC_kConnected:
            // Our AcceptAck was lost: say it again.
            av_CC_Send(av_CC_kAcceptAck, cc, 0, 0);
            return;
        case av_CC_kSentOpen:
        case av_CC_kGotOpenAck:
        case av_CC_kSentAccept:
            break;
        default:
            // Not waiting for an acceptance (the user may still be deciding): nothing connects.
            LogPeer("!Accept ignored: not waiting for one from", cc);
            return;
    }
    // Acknowledged before the local work, since the peer stays in its own waiting state and
    // repeats the Accept until this arrives.
    av_CC_Send(av_CC_kAcceptAck, cc, 0, 0);
    av_Log_Text(3, "Got valid accept-> NewConnection");
    Connect(cc, Now());
    // Members are shared only if both sides agree; the Accept's options were read before this
    // function was called.
    if (!cc->CC_PeerShares) cc->CC_ShareMembers = 0;
    cP* p = cc->CC_Participant;
    SetStatus(p, 7);
    // The session is opened here before ConnectedHook starts it.
    if (p) av_Session_OpenConnection(p, cc->CC_PeerSource, cc->CC_PeerName, cc->CC_PeerAddr, cc->CC_StreamId);
    av_Bookmark_OnOutgoingResult(cc, true);
    ConnectedHook(cc);
}

// The peer ended the call (Close), or refused or failed it while connected: the call ends here
// as a whole, with the given status.
void EndedRemotely(CC* cc, uint16_t status) {
    // Asked before the state and CC_RoomId change below, so that the answer describes the call as
    // it was.
    const bool member = av_CC_IsRoomMember(cc);
    av_Log_Text(3, "Connection closed (remotely)");
    cP* p = cc->CC_Participant;
    SetStatus(p, status);
    DropNotice(cc);
    // The state changes before the two updates, which walk the list and would otherwise still
    // count this call as connected.
    cc->CC_State = av_CC_kDead;
    av_CC_UpdateConnected();
    av_CC_UpdateMinVersion();
    RemoveMember(cc->CC_PeerAddr, cc->CC_StreamId);
    av_Bookmark_OnDisconnect(cc);
    av_UI_Dir_UpdateUserMarks(cc->CC_UserId);
    if (member) {
        av_UI_Dir_RejoinNow();
        av_UI_Room_MarkChanged();
        av_Log_Text(3, "Conference member closed");
    }
    cc->CC_RoomId = -1;
    av_CC_ConnectionsChanged = 1;
    // Without a participant nothing is left to show, and the dead record is freed at the next
    // timer run.
    if (!p) return;
    av_Session_Stop(p);
    av_Session_StopReceive(p);
    // An open context menu puts off the automatic closing, as the menu still works on this
    // participant.
    const bool autoClose = av_CC_AutoClose && p->cP_Window && !av_UI_Video_IsMenuOpen(p);
    if (autoClose || !p->cP_WindowOpen) {
        // This takes the participant along with the record, so neither cc nor p may be used
        // afterwards, here or in the callers.
        av_CC_Free(cc);
        return;
    }
    av_UI_CP_MarkDisconnected(p);
}

// Refuse (status 6) or Error (status 10) from the peer.
void RefusedOrFailed(CC* cc, uint16_t status) {
    // A connected call has a session, a bookmark entry and perhaps a room place to wind up, so it
    // takes the full path. One still being set up needs just its status, notice and member entry
    // dealt with.
    if (cc->CC_State == av_CC_kConnected) {
        EndedRemotely(cc, status);
        return;
    }
    cP* p = cc->CC_Participant;
    SetStatus(p, status);
    DropNotice(cc);
    cc->CC_State = av_CC_kDead;
    RemoveMember(cc->CC_PeerAddr, cc->CC_StreamId);
    if (!p) return;
    // Nothing shows a participant without an open window: the call goes. Otherwise the window
    // keeps showing why, and the participant may make room for another call from now on.
    if (!p->cP_WindowOpen) {
        av_CC_Free(cc);
        return;
    }
    av_UI_CP_MarkDisconnected(p);
}

// The record stays for kRefuseTicks after its participant has gone. In that time a repeated Open
// is answered with another Refuse instead of raising a new notice.
void Refuse(CC* cc, uint16_t answer) {
    const char* text = answer == av_CC_kAnswerBlacklist ? "Blacklisted"
                       : answer == av_CC_kAnswerBusy    ? "Busy now"
                                                        : "Connection refused";
    cc->CC_Share = 0;
    cc->CC_ShareMembers = 0;
    // Kind 1 must be set before the send below: av_CC_Send puts the text into a Refuse for that
    // kind alone.
    av_CC_SetReason(cc, 1, text);
    cc->CC_State = av_CC_kRefused;
    cc->CC_Expiry = av_Tick_Add(Now(), kRefuseTicks);
    RemoveMember(cc->CC_PeerAddr, cc->CC_StreamId);
    if (cc->CC_Participant) av_CP_Delete(cc->CC_Participant);
    av_CC_Send(av_CC_kRefuse, cc, 0, 0);
}

// ---- Outgoing calls ----

struct CallRequest {
    // Zero until known; ResolveWork fills it in from the name. The request holds copies of all its
    // texts and IDs because a look-up can end long after the caller's own buffers are gone.
    uint32_t address;
    char name[256];
    uint32_t introAddr;
    uint16_t introPort;
    uint8_t share;
    uint8_t shareMembers;
    char displayName[av_CP_kNameSize];
    // This flag and the two like it tell "not given" from an empty value; StartCall then leaves
    // that field of the record alone.
    bool hasDisplayName;
    uint8_t ticket[8];
    bool hasTicket;
    uint8_t userId[8];
    bool hasUserId;
    // The value of g_generation when the call was asked for.
    uint32_t generation;
};

enum class Caller { kUser, kStranger, kKnown };  // who a new call is for: the user's own, or a caller's

// Goes by the bookmark linked to the record; CallerOf is the counterpart for an Open that has no
// record yet.
bool KnownCaller(const CC* cc) { return cc->CC_Bookmark && av_Bookmark_IsKnown(cc->CC_Bookmark); }

// Calls that wait for the user's answer hold a record and a participant each until they lapse, and
// refused ones a record while further calls from the peer are refused at once; a flood of Opens from
// many addresses must not use up the pools. Refused records give way first, oldest refusal first:
// all they do is refuse the peer again. Unanswered calls of strangers may hold at most
// kMaxUnanswered records, and those of callers the user knows as many again: a newcomer that finds
// its own kind's share full takes the place of the oldest of its kind (whose notice is withdrawn).
// With no record or participant free, a stranger's call takes the place of the oldest stranger's;
// a known caller's or the user's own, of the oldest stranger's, else of the oldest known caller's.
void MakeRoomForCall(Caller who, bool needRecord) {
    // Each pass counts afresh and frees at most one record, and the loop ends when a pass finds
    // nothing that must go. Two passes can be needed, one for the share of waiting calls and one
    // for an exhausted pool.
    for (;;) {
        CC* refused = nullptr;
        CC* oldest[2] = {};  // of strangers, of known callers
        int waiting[2] = {};
        for (CC* cc = av_CC_Head; cc; cc = cc->CC_Next) {
            if (cc->CC_State == av_CC_kRefused) {
                // Refusals get the same waiting time, so the earliest expiry is the oldest
                // refusal.
                if (!refused || av_Tick_After(refused->CC_Expiry, cc->CC_Expiry)) refused = cc;
            } else if (cc->CC_State == av_CC_kIncoming) {
                const int k = KnownCaller(cc) ? 1 : 0;
                waiting[k]++;
                oldest[k] = cc;  // the list runs newest first
            }
        }
        CC* victim = nullptr;
        // The comparison picks index 1 for a known caller and 0 for a stranger. With eight
        // strangers waiting, a ninth removes the oldest; the next pass counts seven, and the
        // newcomer makes it eight again.
        if (who != Caller::kUser && waiting[who == Caller::kKnown] >= kMaxUnanswered) {
            victim = oldest[who == Caller::kKnown];
        } else if (needRecord && !g_pool.head && refused) {
            // Refused records have no participant to give back, so they help only when a record is
            // what is lacking.
            victim = refused;
        } else if ((needRecord && !g_pool.head) || !av_CP_Available()) {
            // For a stranger with no other stranger waiting this is null: nothing gives way, and
            // the new call finds no room. Known callers are never displaced by a stranger.
            victim = oldest[0] ? oldest[0] : who != Caller::kStranger ? oldest[1] : nullptr;
        }
        if (!victim) return;
        LogPeer(victim == refused ? "!refused call gives way to a new one:" : "!unanswered call gives way to a new one:",
                victim);
        // Also closes the victim's notice, files it as busy and returns its participant.
        av_CC_Free(victim);
    }
}

// Whether an Open comes from a caller the user knows, by the user ID it names.
Caller CallerOf(const uint8_t* m, int total, uint32_t srcIP) {
    // A throwaway record on the stack, in neither pool nor list, lets the option reader find the
    // user ID before anything is allocated. The message must already have passed OptionsValid.
    CC probe{};
    ReadOptions(&probe, m, total);
    return av_Bookmark_IsKnownCaller(probe.CC_UserId, srcIP) ? Caller::kKnown : Caller::kStranger;
}

void StartCall(const CallRequest& r) {
    // A call counts as arranged by the directory server when both the introducer's address and
    // port match it. Such a call is just linked to its bookmark, without being filed as outgoing,
    // and does not open a window by itself.
    const uint16_t stream = av_RFP_StreamNet();
    const bool fromServer =
        r.introAddr != 0 && r.introAddr == av_DS_GetServerAddr() && r.introPort == plat_Net_HostToNet16(av_DS_kServerPort);
    CC* cc = av_CC_Find(r.address, stream);
    // A record for the same address is reused if its earlier call is over or was refused; this is
    // how a reconnect keeps its window. A call in any other state is left untouched, so asking
    // twice does no harm.
    if (cc) {
        switch (cc->CC_State) {
            case av_CC_kNew:
            case av_CC_kRefused:
            case av_CC_kClosing:
            case av_CC_kDead:
                break;
            default:
                return;  // a call is under way or connected
        }
    } else {
        MakeRoomForCall(Caller::kUser, true);
        cc = av_CC_New(r.address, stream);
        if (!cc) {
            av_Log_Text(1, "!av_CC_Initiate: no connection record free");
            return;
        }
    }
    cP* p = cc->CC_Participant;
    if (!p) {
        // Cannot take cc itself: cc is not an incoming call, and refused records are taken only
        // when a record is needed.
        if (!av_CP_Available()) MakeRoomForCall(Caller::kUser, false);
        p = av_CP_New();
        if (!p) {
            av_Log_Text(1, "!av_CC_Initiate: no participant record free");
            av_CC_Free(cc);
            return;
        }
        cc->CC_Participant = p;
        p->cP_CC = cc;
    }
    const int32_t now = Now();
    if (r.hasTicket) std::memcpy(cc->CC_Ticket, r.ticket, 8);
    cc->CC_Share = r.share;
    cc->CC_ShareMembers = r.shareMembers;
    // From here on, what an earlier call left in a reused record is cleared or overwritten. The
    // reply port goes back to the default, since the earlier peer may have used another one.
    cc->CC_PeerWord = 0;
    cc->CC_ReplyAddr = cc->CC_PeerAddr = r.address;
    cc->CC_ReplyPort = PortNet();
    cc->CC_StreamId = stream;
    cc->CC_IntroAddr = r.introAddr;
    cc->CC_IntroPort = r.introPort;
    if (r.hasUserId) std::memcpy(cc->CC_UserId, r.userId, 8);
    cc->CC_RoomId = -1;
    cc->CC_MemberCount = 0;
    cc->CC_PeerReason[0] = 0;
    cc->CC_PeerReasonKind = 0;
    av_CC_SetReason(cc, 0, "");
    // State and deadlines are in place before the Hello goes out, so av_CC_Tick repeats it and
    // gives up after kStepTicks.
    cc->CC_State = av_CC_kSentHello;
    cc->CC_Resend = av_Tick_Add(now, kResendTicks);
    cc->CC_Expiry = av_Tick_Add(now, kStepTicks);
    av_CC_Send(av_CC_kHello, cc, 0, 0);
    LogPeer("Initiate connection", cc);
    if (r.hasDisplayName) {
        // The participant keeps the longer name, while the record's copy is held to 20 characters
        // like the name field of the user block. The peer's Answer replaces the record's copy with
        // the name it gives itself.
        av_Str_Copy(p->cP_Name, av_CP_kNameSize, r.displayName, av_CP_kNameSize - 1);
        av_Str_Copy(cc->CC_PeerName, av_CC_kNameSize, r.displayName, 20);
    }
    if (fromServer)
        av_Bookmark_LinkCall(cc);
    else
        av_Bookmark_OnOutgoingCall(cc);
    p->cP_Status = 2;
    if (p->cP_WindowOpen)
        av_UI_CP_RefreshStatus(p);
    else if (!fromServer)
        av_UI_Video_Open(p);
    av_CC_ConnectionsChanged = 1;
}

// Runs on a worker thread: only the request is touched.
void ResolveWork(void* arg) {
    auto* r = static_cast<CallRequest*>(arg);
    r->address = av_Net_ResolveHost(r->name);
}

// Ends a look-up and frees its request, whatever the result. Comparing the generation is needed
// besides g_initialized: after a shutdown and a new start the latter is true again, yet the call
// belongs to the earlier run.
void ResolveDone(void* arg) {
    auto* r = static_cast<CallRequest*>(arg);
    if (g_lookups > 0) g_lookups--;
    if (g_initialized && r->generation == g_generation) {
        if (r->address == 0 || r->address == 0xFFFFFFFFu)
            av_Log_Text(1, "!av_CC_Initiate: host name not found");
        else
            StartCall(*r);
    }
    delete r;
}

}  // namespace

// ---- Start, stop and settings ----

void av_CC_Initialize() {
    // These defaults hold just until av_CC_SetUserInfo below copies the user's settings over them.
    // The two user blocks are zeroed before that call for the same reason: it writes the names
    // into them.
    av_CC_AnyConnected = 0;
    av_CC_ShareConnect = 1;
    av_CC_AutoClose = av_CC_PLHideButtons = av_CC_PLStampMode = 0;
    av_CC_MinVersion = 0;
    av_CC_ConnectionsChanged = 0;
    BuildVersionBlock();
    std::memset(&av_CC_UserFull, 0, sizeof av_CC_UserFull);
    std::memset(&av_CC_UserShort, 0, sizeof av_CC_UserShort);
    av_CC_SetUserInfo(&av_UserProfile);
    av_CC_UserFull.addr = av_Net_LocalIP;
    av_CC_UserFull.roomId = 0;
    av_CC_SetRoom(nullptr);
    av_CC_SetGroup(nullptr);
    g_memberCount = 0;
    std::memset(g_message, 0, sizeof g_message);
    av_Pool_Initialize(&g_pool, sizeof(CC), av_CC_kPoolSize);
    av_CC_Head = nullptr;
    // Due at once, so the first tick already does a timer run.
    g_nextRun = Now();
    // Set last, when the pool and list are ready for the functions that test it.
    g_initialized = true;
}

// Closing comes first, while av_CC_Send still works, so that each active peer is sent a Close. It
// is not repeated, because the records are freed straight after.
void av_CC_Shutdown() {
    if (!g_initialized) return;
    av_CC_CloseAll();
    while (av_CC_Head) {
        CC* cc = av_CC_Head;
        av_CC_Free(cc);
        if (av_CC_Head == cc) break;  // cannot happen; never loop forever
    }
    // The records live in this pool, so the list has to be emptied before it goes.
    av_Pool_Dispose(&g_pool);
    g_memberCount = 0;
    g_initialized = false;
    // g_lookups is not reset: look-ups still running count themselves down when they end.
    g_generation++;
}

// The nickname is cut to the 20 characters its field holds. Peers see a changed name in the next
// message that carries a user block; nothing is sent from here.
void av_CC_SetUserInfo(const av_UserProfileRecord* settings) {
    if (!settings) return;
    av_CC_ShareConnect = settings->shareConnect;
    av_CC_AutoClose = settings->autoClose;
    av_CC_PLHideButtons = settings->plHideButtons;
    av_CC_PLStampMode = settings->plStampMode;
    CopyText(av_CC_UserFull.name, sizeof av_CC_UserFull.name, reinterpret_cast<const uint8_t*>(settings->nickname), 20);
    CopyText(av_CC_UserShort.name, sizeof av_CC_UserShort.name, reinterpret_cast<const uint8_t*>(settings->nickname),
             20);
}

void av_CC_SetUserId(const uint8_t id[8]) {
    if (!id) return;
    std::memcpy(av_CC_UserFull.userId, id, 8);
    std::memcpy(av_CC_UserShort.userId, id, 8);
}

void av_CC_SetLocalAddress(uint32_t ip) { av_CC_UserFull.addr = ip; }
void av_CC_SetUserWord(uint32_t word) { av_CC_UserFull.word = word; }
void av_CC_SetUserTail(const uint8_t tail[8]) {
    if (tail) std::memcpy(av_CC_UserFull.tail, tail, 8);
}
void av_CC_SetRoomId(int32_t id) { av_CC_UserFull.roomId = id; }

// The kind decides which message carries the text: 1 a Refuse, 2 a Close, 0 neither. Set it before
// sending.
void av_CC_SetReason(CC* cc, uint8_t kind, const char* text) {
    if (!cc) return;
    int n = av_Str_Copy(cc->CC_ReasonText, av_CC_kTextSize, text ? text : "", av_CC_kTextSize - 1);
    cc->CC_ReasonKind = kind;
    // Same padding as PutTextOption: "Busy now" gives 12 and an empty text gives 4.
    cc->CC_ReasonLen = static_cast<uint16_t>((n + 4) & ~3);
}

// ---- Records ----

CC* av_CC_New(uint32_t address, uint16_t streamId) {
    // Null means either that the module is not started or that the pool is exhausted; callers must
    // handle both. The new record has no participant yet.
    if (!g_initialized) return nullptr;
    auto* cc = static_cast<CC*>(av_Pool_Alloc(&g_pool));
    if (!cc) return nullptr;
    // Pool records are used again, so everything from the last call has to go.
    std::memset(cc, 0, sizeof *cc);
    cc->CC_ReplyAddr = cc->CC_PeerAddr = address;
    cc->CC_ReplyPort = PortNet();
    cc->CC_StreamId = streamId;
    // Deadlines start out already lapsed (an incoming call left unanswered goes at the next run).
    cc->CC_Resend = cc->CC_Expiry = Now();
    cc->CC_State = av_CC_kNew;
    cc->CC_RoomId = -1;
    cc->CC_Next = av_CC_Head;
    cc->CC_Prev = nullptr;
    if (av_CC_Head) av_CC_Head->CC_Prev = cc;
    av_CC_Head = cc;
    return cc;
}

// Releases the record together with its participant, notice, bookmark link and member entry. The
// peer is told nothing; av_CC_Close does that and must come first where the peer should know.
void av_CC_Free(CC* cc) {
    if (!cc) return;
    if (cc->CC_State == av_CC_kFree) {
        av_Alert("Freeing Free CC", 0);
        return;
    }
    RemoveMember(cc->CC_PeerAddr, cc->CC_StreamId);
    if (cP* p = cc->CC_Participant) {
        // Before the participant is deleted, because the notice is reached through it.
        DropNotice(cc);
        av_CP_Delete(p);
        cc->CC_Participant = nullptr;
    }
    av_Bookmark_UnlinkCall(cc);
    cc->CC_Bookmark = nullptr;
    if (cc->CC_Next) cc->CC_Next->CC_Prev = cc->CC_Prev;
    if (cc->CC_Prev)
        cc->CC_Prev->CC_Next = cc->CC_Next;
    else if (av_CC_Head == cc)
        av_CC_Head = cc->CC_Next;
    cc->CC_Next = cc->CC_Prev = nullptr;
    // The mark that the check at the top looks for.
    cc->CC_State = av_CC_kFree;
    av_Pool_Free(&g_pool, cc);
}

// The port is not compared; av_CC_Receive does that itself in order to tell two programs on one
// host apart.
CC* av_CC_Find(uint32_t address, uint16_t streamId) {
    for (CC* cc = av_CC_Head; cc; cc = cc->CC_Next)
        if (cc->CC_PeerAddr == address && cc->CC_StreamId == streamId) return cc;
    return nullptr;
}

bool av_CC_IsActive(const CC* cc) {
    if (!cc) return false;
    // Works on the numeric order of the states, so adding or moving a state means checking both
    // ranges.
    const int16_t s = cc->CC_State;
    return (s >= 1 && s <= 4) || (s >= 8 && s <= 11);
}

bool av_CC_IsPlayback(const CC* cc) {
    return cc && (cc->CC_State == av_CC_kPlayback || cc->CC_State == av_CC_kPlaybackEnded);
}

cP* av_CC_FindParticipantByUser(const uint8_t userId[8]) {
    // A zero ID would otherwise match each record whose user is not yet known. With several
    // records for one user the newest decides, even if it has no participant and the result is
    // null.
    if (!userId || AllZero(userId, 8)) return nullptr;
    for (CC* cc = av_CC_Head; cc; cc = cc->CC_Next)
        if (std::memcmp(cc->CC_UserId, userId, 8) == 0) return cc->CC_Participant;
    return nullptr;
}

bool av_CC_IsUserActive(const uint8_t userId[8]) {
    cP* p = av_CC_FindParticipantByUser(userId);
    return p && av_CC_IsActive(p->cP_CC);
}

void av_CC_OpenUserWindow(const uint8_t userId[8]) {
    if (cP* p = av_CC_FindParticipantByUser(userId)) av_UI_Video_Open(p);
}

void av_CC_UpdateConnected() {
    // A recording in progress makes the loop end before its first step.
    uint8_t any = av_Record_IsRecording() ? 1 : 0;
    for (CC* cc = av_CC_Head; cc && !any; cc = cc->CC_Next)
        if (cc->CC_State == av_CC_kConnected) any = 1;
    av_CC_AnyConnected = any;
}

// With peers at protocol 17 and 20 the result is 17; a lowest value of 300 is stored as 255. Call
// it after a record enters or leaves the connected state, as it reads the states from the list.
void av_CC_UpdateMinVersion() {
    bool any = false;
    uint16_t lowest = 0xFFFF;
    for (CC* cc = av_CC_Head; cc; cc = cc->CC_Next) {
        if (cc->CC_State != av_CC_kConnected) continue;
        any = true;
        if (cc->CC_PeerVersion.protocol < lowest) lowest = cc->CC_PeerVersion.protocol;
    }
    if (!any) return;  // keeps its last value while nobody is connected
    av_CC_MinVersion = static_cast<uint8_t>(lowest > 255 ? 255 : lowest);
    av_Log_TextInt(1, "!Min VT version = ", av_CC_MinVersion);
}

namespace {
// An accepted call counts before its AcceptAck is in, because the caller is connected as soon as
// it has the Accept and that may be earlier. Outgoing calls not yet accepted do not count.
bool CallInProgress(const CC* cc) { return cc->CC_State == av_CC_kSentAccept || cc->CC_State == av_CC_kConnected; }
}  // namespace

bool av_CC_HasCallWith(uint32_t ip, uint16_t port) {
    // Zero is "no address" and must not match a record without one.
    if (ip == 0) return false;
    // Another port of the partner's host is someone else.
    for (CC* cc = av_CC_Head; cc; cc = cc->CC_Next)
        if (cc->CC_PeerAddr == ip && cc->CC_ReplyPort == port && CallInProgress(cc)) return true;
    return false;
}

// Accepts either the address the message came from or the one the peer names in its user block,
// with no look at the port.
bool av_CC_HasCallFromSource(uint32_t ip) {
    if (ip == 0) return false;
    for (CC* cc = av_CC_Head; cc; cc = cc->CC_Next)
        if ((cc->CC_PeerSource == ip || cc->CC_PeerAddr == ip) && CallInProgress(cc)) return true;
    return false;
}

void av_CC_ForgetParticipant(CC* cc, cP* p) {
    // The comparison protects a newer participant that the record may have been given meanwhile.
    if (cc && cc->CC_Participant == p) cc->CC_Participant = nullptr;
}

int av_CC_CountInUse() {
    int n = 0;
    for (CC* cc = av_CC_Head; cc; cc = cc->CC_Next) n++;
    return n;
}

// ---- Calls ----

void av_CC_Initiate(uint32_t address, const char* name, uint32_t introAddr, uint16_t introPort, uint8_t share,
                    uint8_t shareMembers, const char* displayName, const uint8_t* ticket, const uint8_t* userId) {
    // Copies everything into a request first, then takes one of three ways: a given address starts
    // the call at once, a dotted name likewise after conversion, and a host name goes to a
    // background look-up. Nothing is returned, so a call that cannot start shows up in the log at
    // most.
    if (!g_initialized) return;
    auto* r = new CallRequest{};
    r->address = address;
    if (name) av_Str_Copy(r->name, sizeof r->name, name, sizeof r->name - 1);
    r->introAddr = introAddr;
    r->introPort = introPort;
    r->share = share;
    r->shareMembers = shareMembers;
    if (displayName) {
        r->hasDisplayName = true;
        av_Str_Copy(r->displayName, sizeof r->displayName, displayName, sizeof r->displayName - 1);
    }
    // All-zero tickets and IDs are treated as not given, so they do not overwrite what a reused
    // record holds.
    if (ticket && !AllZero(ticket, 8)) {
        r->hasTicket = true;
        std::memcpy(r->ticket, ticket, 8);
    }
    if (userId && !AllZero(userId, 8)) {
        r->hasUserId = true;
        std::memcpy(r->userId, userId, 8);
    }
    r->generation = g_generation;
    if (r->address == 0 && r->name[0]) {
        // A dotted address needs no look-up; a host name is looked up off the loop thread so that
        // a name server that does not answer holds nothing up.
        uint32_t dotted = plat_Net_DottedToAddress(r->name);
        if (dotted != 0xFFFFFFFFu) {
            r->address = dotted;
        } else {
            // Each look-up in progress holds a request and a background job, so a ninth is turned
            // down instead of being queued.
            if (g_lookups >= kMaxLookups) {
                av_Log_Text(1, "!av_CC_Initiate: too many host names being looked up");
                delete r;
                return;
            }
            g_lookups++;
            // The request belongs to the background job from here on: ResolveDone or the function
            // passed last deletes it, so r must not be touched after this call.
            plat_Loop_RunInBackground(ResolveWork, ResolveDone, r,
                                      [](void* arg) { delete static_cast<CallRequest*>(arg); });
            return;
        }
    }
    if (r->address != 0 && r->address != 0xFFFFFFFFu) StartCall(*r);
    delete r;
}

void av_CC_Answer(cP* p, uint16_t answer, uint8_t share, uint8_t shareMembers) {
    if (!p || !p->cP_CC) return;
    CC* cc = p->cP_CC;
    // Only a call that is waiting for this answer takes it.
    if (cc->CC_State != av_CC_kIncoming) {
        LogPeer("!av_CC_Answer: no pending call from", cc);
        return;
    }
    // Filed before the switch, because a refusal deletes the participant and changes the record.
    av_Bookmark_OnEvent(cc, answer);
    switch (answer) {
        case av_CC_kAnswerAccept:
        case av_CC_kAnswerAcceptQuiet: {
            av_Log_Text(3, "write accept -> NewConnection");
            cc->CC_Share = share;
            // An answer can withdraw the sharing of members but not turn it on: a nonzero value
            // leaves the record's setting as it is.
            if (shareMembers == 0) cc->CC_ShareMembers = 0;
            const int32_t now = Now();
            cc->CC_Resend = av_Tick_Add(now, kResendTicks);
            cc->CC_Expiry = av_Tick_Add(now, kStepTicks);
            // The call is not connected yet. av_CC_Tick repeats the Accept until the AcceptAck
            // arrives or kStepTicks have passed.
            cc->CC_State = av_CC_kSentAccept;
            av_CC_Send(av_CC_kAccept, cc, 0, 0);
            SetStatus(p, 7);
            if (answer != av_CC_kAnswerAcceptQuiet) av_UI_Video_Open(p);
            break;
        }
        case av_CC_kAnswerRefuse:
        case av_CC_kAnswerBlacklist:
        case av_CC_kAnswerBusy:
            // The participant p no longer exists after this.
            Refuse(cc, answer);
            break;
        default:
            break;
    }
}

void av_CC_Close(CC* cc, uint16_t reason) {
    if (!cc) return;
    // Calls already refused, closing or over are left as they are, so closing twice files nothing
    // twice and does not restart the deadlines.
    switch (cc->CC_State) {
        case av_CC_kFree:
        case av_CC_kRefused:
        case av_CC_kClosing:
        case av_CC_kDead:
        case av_CC_kPlaybackEnded:
            return;
        default:
            break;
    }
    av_Log_TextInt(3, "close connection", reason);
    cP* p = cc->CC_Participant;
    // A playback has no peer to notify. Its record stays as ended, and av_CC_Reconnect can then
    // play the file again.
    if (cc->CC_State == av_CC_kPlayback) {
        cc->CC_State = av_CC_kPlaybackEnded;
        av_Record_StopPlayback();
        SetStatus(p, reason);
        return;
    }
    const bool member = av_CC_IsRoomMember(cc);
    av_Record_OnConnectionClosed();
    if (p) {
        SetStatus(p, reason);
        DropNotice(cc);
    }
    // Must precede the two updates below, which would otherwise still count this call.
    cc->CC_State = av_CC_kClosing;
    av_CC_UpdateConnected();
    av_CC_UpdateMinVersion();
    av_Bookmark_OnDisconnect(cc);
    av_UI_Dir_UpdateUserMarks(cc->CC_UserId);
    if (member) {
        av_UI_Dir_RejoinNow();
        av_UI_Room_MarkChanged();
    }
    RemoveMember(cc->CC_PeerAddr, cc->CC_StreamId);
    cc->CC_RoomId = -1;
    const int32_t now = Now();
    // The Close is repeated until the peer's CloseAck arrives or the step expires; the record has
    // to live that long even if its window goes now.
    cc->CC_Resend = av_Tick_Add(now, kResendTicks);
    cc->CC_Expiry = av_Tick_Add(now, kStepTicks);
    av_CC_Send(av_CC_kClose, cc, 0, 0);
    if (p) {
        av_Session_Stop(p);
        av_Session_StopReceive(p);
        // Automatic closing is for calls ended with the plain disconnected reason. After a
        // time-out or a missing answer an open window stays and shows why. The record without a
        // participant is freed by av_CC_Tick once it is dead.
        if ((av_CC_AutoClose && reason == av_CC_kReasonDisconnected) || !p->cP_WindowOpen)
            av_CP_Delete(p);
        else
            av_UI_CP_MarkDisconnected(p);
    }
    av_CC_ConnectionsChanged = 1;
}

void av_CC_CloseAll() {
    uint8_t room[32];
    // The room is left first, while its members are still connected.
    if (av_CC_GetRoom(room)) av_CC_LeaveRoom(room);
    for (CC* cc = av_CC_Head; cc;) {
        // Read before the close, so the walk does not depend on cc afterwards. Live calls stay in
        // the list as closing, waiting for their CloseAck.
        CC* next = cc->CC_Next;
        if (av_CC_IsActive(cc)) av_CC_Close(cc, av_CC_kReasonDisconnected);
        cc = next;
    }
    av_Session_SetConnected(0, 0);
}

void av_CC_DisconnectAll() {
    for (cP* p = av_CP_Head; p;) {
        // Taken before the toggle, so the walk does not depend on p afterwards.
        cP* next = p->cP_Next;
        av_UI_CP_ConnectToggle(p);
        p = next;
    }
}

void av_CC_CloseForParticipant(cP* p, bool remove) {
    if (!p || !av_CC_IsActive(p->cP_CC)) return;
    // A conference member's call stays up when its window is closed: the window is hidden, and the
    // session works out again what it wants from that member.
    if (av_CC_IsRoomMember(p->cP_CC)) {
        av_UI_Video_Close(p, false);
        av_Session_DeriveWants(p);
        av_Session_ApplyWants(p);
        return;
    }
    if (remove)
        av_CC_DropParticipant(p);
    else
        av_CC_Close(p->cP_CC, av_CC_kReasonDisconnected);
}

// Removes the participant for good. The record goes with it if its call is already over; a live
// call is closed first, and its record stays behind to finish the exchange of Close and CloseAck.
void av_CC_DropParticipant(cP* p) {
    if (!p) return;
    CC* cc = p->cP_CC;
    if (!cc) {
        av_CP_Delete(p);
        return;
    }
    if (cc->CC_State == av_CC_kDead || cc->CC_State == av_CC_kPlaybackEnded) {
        av_CC_Free(cc);
        return;
    }
    av_UI_Video_Close(p, true);
    av_CC_Close(cc, av_CC_kReasonDisconnected);
    // A playback ended by closing its window goes with it: nothing would free its record later.
    if (cc->CC_State == av_CC_kPlaybackEnded) {
        av_CC_Free(cc);
        return;
    }
    // av_CC_Close may already have deleted the participant, in which case the record no longer
    // points to it. When the call was refused or closing, av_CC_Close did nothing and the deletion
    // falls to this line.
    if (cc->CC_Participant == p) av_CP_Delete(p);
}

// Calls the same address again with the names, ticket and ID the record holds. StartCall finds
// this very record and restarts it if its call is over; if the call is still live, nothing
// happens. With no introducer given, it is filed as an ordinary outgoing call.
void av_CC_Reconnect(cP* p) {
    if (!p || !p->cP_CC) return;
    CC* cc = p->cP_CC;
    if (cc->CC_State == av_CC_kPlaybackEnded) {
        av_Record_PlayFile(cc->CC_Playback);
        return;
    }
    if (cc->CC_PeerAddr == 0) return;
    char name[av_CC_kNameSize];
    uint8_t ticket[8], userId[8];
    av_Str_Copy(name, sizeof name, cc->CC_PeerName, 20);
    std::memcpy(ticket, cc->CC_Ticket, 8);
    std::memcpy(userId, cc->CC_UserId, 8);
    av_CC_Initiate(cc->CC_PeerAddr, nullptr, 0, 0, cc->CC_Share, cc->CC_ShareMembers, name, ticket, userId);
}

// Takes over cc: when no participant is free the record is freed and false returned, and the
// caller must not use it again.
bool av_CC_AttachPlayback(CC* cc) {
    if (!cc) return false;
    cP* p = cc->CC_Participant;
    if (!p) {
        p = av_CP_New();
        if (!p) {
            av_CC_Free(cc);
            return false;
        }
    }
    cc->CC_Participant = p;
    p->cP_CC = cc;
    cc->CC_State = av_CC_kPlayback;
    // The timer run has no case for playback states, so these deadlines are never acted on.
    cc->CC_Resend = cc->CC_Expiry = 0;
    av_Session_OpenConnection(p, cc->CC_PeerSource, cc->CC_PeerName, cc->CC_PeerAddr, cc->CC_StreamId);
    p->cP_Status = 0;
    if (p->cP_WindowOpen)
        av_UI_CP_RefreshStatus(p);
    else
        av_UI_Video_Open(p);
    return true;
}

// ---- Message path ----

void av_CC_Send(uint16_t type, CC* cc, uint32_t address, uint16_t port) {
    if (!g_initialized) return;
    // With a record its reply address and port are used and the two arguments are ignored; without
    // one the arguments say where to send.
    const uint32_t ip = cc ? cc->CC_ReplyAddr : address;
    const uint16_t toPort = cc ? cc->CC_ReplyPort : port;
    if (ip == 0 || toPort == 0) return;
    uint8_t* m = g_message;
    av_Put16(m + 2, av_RFP_kStreamId);
    av_PutNet32(m + 4, av_Net_LocalIP);
    av_Put16(m + 8, 1);
    av_PutNet32(m + 12, av_Net_LocalIP);
    av_Put16(m + 16, av_RFP_kPortNumber);
    int pos = av_CC_kHeaderSize;
    uint8_t block[av_CC_kUserBlockSize];
    switch (type) {
        case av_CC_kOpen:
            // Tickets travel with the Open alone, and an all-zero one is left out.
            if (cc && !AllZero(cc->CC_Ticket, 8)) pos = PutOption(pos, 9, 0, cc->CC_Ticket, 8);
            if (cc && !AllZero(cc->CC_Ticket2, 8)) pos = PutOption(pos, 10, 0, cc->CC_Ticket2, 8);
            pos = PutAcceptOptions(pos, cc);
            break;
        case av_CC_kRefuse:
            if (cc && cc->CC_ReasonKind == 1) pos = PutTextOption(pos, 8, 1, cc->CC_ReasonText, 255);
            break;
        case av_CC_kAccept:
            pos = PutAcceptOptions(pos, cc);
            break;
        case av_CC_kKeepAlive:
            // Repeating the list in each keep-alive lets the peer follow members who come and go
            // during the call.
            if (cc && cc->CC_ShareMembers) pos = PutMembers(pos);
            break;
        case av_CC_kClose:
            if (cc && cc->CC_ReasonKind == 2) pos = PutTextOption(pos, 8, 2, cc->CC_ReasonText, 255);
            break;
        case av_CC_kHello:
        case av_CC_kAnswer:
            pos = PutOption(pos, 6, 0, av_VersionBlock, av_CC_kVersionBlockSize);
            PackUser(av_CC_UserShort, block);
            // Flag 1 tells the receiver to take just the name and ID from this block.
            pos = PutOption(pos, 2, 1, block, av_CC_kUserBlockSize);
            break;
        default:
            break;
    }
    // Written after the options because the length is known only now. The low nine bits count
    // words of four bytes, so a 60-byte message gives 15; the length in bytes goes to offset 10,
    // where av_CC_Receive reads it.
    av_Put16(m, static_cast<uint16_t>((av_RFP_kClassControl << 9) | ((pos / 4) & 0x1FF)));
    av_Put16(m + 10, static_cast<uint16_t>(pos));
    av_Put16(m + 18, type);
    av_RFP_Raw_Write(m, static_cast<uint16_t>(pos), ip, toPort);
}

void av_CC_PackUserFull(uint8_t out[av_CC_kUserBlockSize]) { PackUser(av_CC_UserFull, out); }
void av_CC_ReadUserBlock(CC* cc, const uint8_t block[av_CC_kUserBlockSize]) {
    if (cc && block) ReadUserBlock(cc, 0, block);
}
void av_CC_ReadVersionBlock(CC* cc, const uint8_t block[av_CC_kVersionBlockSize]) {
    if (cc && block) ReadVersion(cc, block);
}

void av_CC_ReadOptions(CC* cc, const uint8_t* message, int length) {
    if (!cc || !message || length < av_CC_kHeaderSize) return;
    // The whole message is checked before the first field changes, so a bad one leaves the record
    // as it was.
    if (!OptionsValid(message, length)) return;
    ReadOptions(cc, message, length);
}

void av_CC_Receive(const uint8_t* m, int length, uint32_t srcIP, uint16_t srcPort) {
    if (!g_initialized || !m) return;
    // Has to come before the header fields are read.
    if (length < av_CC_kHeaderSize) {
        av_Log_TextInt(1, "!av_CC_Receive: message too short", length);
        return;
    }
    if (av_Get16(m + 8) != 1) return;
    const int total = av_Get16(m + 10);
    // The message may be shorter than the datagram; bytes after total are ignored from here on.
    if (total < av_CC_kHeaderSize || total > length) {
        av_Log_TextInt(1, "!av_CC_Receive: bad message length", total);
        return;
    }
    const uint32_t sender = av_GetNet32(m + 4);
    if (sender == 0) return;
    // The peer is whoever sent the datagram; a message that names someone else is not believed.
    if (sender != srcIP) {
        av_Log_Text2Ints(1, "!!av_CC_Receive: sender is not the datagram's source", LastByte(sender), LastByte(srcIP));
        return;
    }
    if (!OptionsValid(m, total)) {
        av_Log_TextInt(1, "!av_CC_Receive: bad option records from", LastByte(srcIP));
        return;
    }
    const uint16_t type = av_Get16(m + 18);
    CC* cc = av_CC_Find(sender, av_RFP_StreamNet());
    if (cc && type != av_CC_kHello) {
        // A playback's record can carry a real peer's address, but that peer's messages must not
        // touch it.
        if (av_CC_IsPlayback(cc)) return;
        if (cc->CC_ReplyPort != srcPort) {
            av_Log_Text2Ints(1, "!!av_CC_Receive: message from another port of", LastByte(srcIP),
                             plat_Net_NetToHost16(srcPort));
            return;
        }
    }
    // A Hello from another port of the partner's host is answered, but the live record is not theirs.
    if (cc && !av_CC_IsPlayback(cc) && cc->CC_ReplyPort == srcPort) ReadOptions(cc, m, total);
    const int32_t now = Now();
    // The options are already in the record at this point, so the cases below see the peer's
    // current name, sharing and version.
    switch (type) {
        case av_CC_kHello:
            av_Log_Text(3, "Got Hello message");
            // Answered without creating a record: a Hello alone takes up nothing here.
            av_CC_Send(av_CC_kAnswer, nullptr, srcIP, srcPort);
            break;
        case av_CC_kAnswer:
            av_Log_Text(3, "Got Answer message");
            // Counts just once; a second Answer, caused by a repeated Hello, finds the state moved
            // on and sends no further Open.
            if (cc && cc->CC_State == av_CC_kSentHello) {
                av_Log_Text(3, "Stop sending Hello -> sentOpen state");
                cc->CC_State = av_CC_kSentOpen;
                cc->CC_Resend = av_Tick_Add(now, kResendTicks);
                cc->CC_Expiry = av_Tick_Add(now, kStepTicks);
                av_CC_Send(av_CC_kOpen, cc, 0, 0);
            }
            break;
        case av_CC_kOpen:
            av_Log_Text(3, "Got Open message");
            if (cc && cc->CC_State == av_CC_kRefused) {
                av_Log_Text(3, "we have already refused");
                av_CC_Send(av_CC_kRefuse, cc, 0, 0);
                break;
            }
            av_Log_Text(3, "Write Open Ack");
            // Tells the caller that the Open arrived, before the user has decided. The caller then
            // stops repeating it and waits up to kAcceptWaitTicks for the answer.
            av_CC_Send(av_CC_kOpenAck, nullptr, srcIP, srcPort);
            // Must come before av_CC_OnOpen, which takes in the call. A repeated Open whose record
            // and participant exist needs no room and pushes nobody out.
            if (!cc || !cc->CC_Participant) MakeRoomForCall(CallerOf(m, total, srcIP), !cc);
            av_CC_OnOpen(m, total, srcIP, srcPort);
            break;
        case av_CC_kOpenAck:
            av_Log_Text(3, "Got OpenAck message");
            if (cc && cc->CC_State == av_CC_kSentOpen) {
                av_Log_Text(3, "Stop sending Open -> GotOpenAck state");
                SetStatus(cc->CC_Participant, 3);
                cc->CC_State = av_CC_kGotOpenAck;
                cc->CC_Expiry = av_Tick_Add(now, kAcceptWaitTicks);
            }
            break;
        case av_CC_kRefuse:
            av_Log_Text(3, "Got Refuse message");
            // A refused caller's record keeps its time, in which its Opens are not filed again.
            if (cc && cc->CC_State == av_CC_kRefused) break;
            if (cc) {
                // Filed first: ending a connected call may free the record.
                if (cc->CC_State != av_CC_kConnected) av_Bookmark_OnOutgoingResult(cc, false);
                RefusedOrFailed(cc, 6);
            }
            break;
        case av_CC_kError:
            av_Log_Text(3, "Got error message");
            if (cc && cc->CC_State == av_CC_kRefused) break;
            if (cc) {
                av_Log_Text(3, "Unable to initiate connection");
                RefusedOrFailed(cc, 10);
            }
            break;
        case av_CC_kAccept:
            OnAccept(cc, srcIP, srcPort);
            break;
        case av_CC_kAcceptAck:
            av_Log_Text(3, "Got Accept Ack");
            // A repeated AcceptAck finds the call connected and is ignored, so ConnectedHook runs
            // once per call.
            if (cc && cc->CC_State == av_CC_kSentAccept) {
                Connect(cc, now);
                ConnectedHook(cc);
            }
            break;
        case av_CC_kKeepAlive:
            if (cc) cc->CC_Expiry = av_Tick_Add(now, kConnectedTicks);
            break;
        case av_CC_kClose:
            av_Log_Text(3, "Got Close");
            // Acknowledged even when no record is left, or the peer would go on repeating its
            // Close until its own deadline.
            if (cc)
                av_CC_Send(av_CC_kCloseAck, cc, 0, 0);
            else
                av_CC_Send(av_CC_kCloseAck, nullptr, srcIP, srcPort);
            // A repeated Close (our CloseAck was lost) finds the call already ended; a refused
            // caller's record keeps its time.
            if (cc && cc->CC_State != av_CC_kDead && cc->CC_State != av_CC_kRefused) EndedRemotely(cc, 9);
            break;
        case av_CC_kCloseAck:
            av_Log_Text(3, "Got Close ACK");
            // The record is freed by a later timer run, once no participant needs it.
            if (cc && cc->CC_State == av_CC_kClosing) {
                cc->CC_State = av_CC_kDead;
                RemoveMember(cc->CC_PeerAddr, cc->CC_StreamId);
            }
            break;
        default:
            break;
    }
}

void av_CC_Tick() {
    // Called on each tick, ahead of the interval test below.
    av_CC_RoomPasswordRetry();
    if (!g_initialized) return;
    const int32_t now = Now();
    if (!av_Tick_Reached(now, g_nextRun)) return;
    // Counted from now and not from the planned time, so a late run is not followed by several in
    // quick succession.
    g_nextRun = av_Tick_Add(now, kTimerTicks);
    for (CC* cc = av_CC_Head; cc;) {
        // Several cases free cc, so its successor is read first.
        CC* next = cc->CC_Next;
        const bool expired = av_Tick_Reached(now, cc->CC_Expiry);
        const bool resend = av_Tick_Reached(now, cc->CC_Resend);
        switch (cc->CC_State) {
            case av_CC_kConnected:
                // Expiry is tested before resend here and in the cases below: when both are due,
                // the call ends without one more sending.
                if (expired) {
                    av_Log_TextInt(1, "Connection timed out: ", LastByte(cc->CC_ReplyAddr));
                    // Set before closing, so that the Close tells the peer the reason.
                    av_CC_SetReason(cc, 2, "Remote Time-Out");
                    av_CC_Close(cc, av_CC_kReasonTimedOut);
                } else if (resend) {
                    av_CC_Send(av_CC_kKeepAlive, cc, 0, 0);
                    cc->CC_Resend = av_Tick_Add(now, kKeepAliveTicks);
                }
                break;
            case av_CC_kSentHello:
                if (expired) {
                    av_Log_Text(3, "Hello expired");
                    av_CC_Close(cc, av_CC_kReasonHostNotFound);
                } else if (resend) {
                    av_Log_Text(3, "Write another Hello");
                    av_CC_Send(av_CC_kHello, cc, 0, 0);
                    cc->CC_Resend = av_Tick_Add(now, kResendTicks);
                }
                break;
            case av_CC_kSentOpen:
                if (expired) {
                    av_Log_Text(3, "Open expired");
                    av_CC_Close(cc, av_CC_kReasonHostNotFound);
                } else if (resend) {
                    av_Log_Text(3, "Write another open");
                    av_CC_Send(av_CC_kOpen, cc, 0, 0);
                    cc->CC_Resend = av_Tick_Add(now, kResendTicks);
                }
                break;
            // Nothing is repeated here, since the Open was acknowledged and the next move is the
            // peer's.
            case av_CC_kGotOpenAck:
                if (expired) {
                    av_Log_Text(3, "Got OpenAck, but no accept or refuse");
                    av_CC_Close(cc, av_CC_kReasonNoAnswer);
                }
                break;
            case av_CC_kIncoming:
                if (expired) {
                    av_Log_Text(3, "Incoming expired");
                    // The caller gets no message about this; its own wait for an answer runs out
                    // instead.
                    av_CC_Free(cc);
                }
                break;
            case av_CC_kSentAccept:
                if (expired) {
                    av_Log_Text(3, "Sent Accept, but got no accept Ack");
                    av_CC_Close(cc, av_CC_kReasonNoAnswer);
                } else if (resend) {
                    av_Log_Text(3, "Write another accept");
                    av_CC_Send(av_CC_kAccept, cc, 0, 0);
                    cc->CC_Resend = av_Tick_Add(now, kResendTicks);
                }
                break;
            case av_CC_kRefused:
                if (expired) {
                    av_Log_Text(3, "Refuse ignore has expired");
                    // From now on an Open from this peer counts as a new call.
                    av_CC_Free(cc);
                }
                break;
            case av_CC_kClosing:
                if (expired) {
                    av_Log_Text(3, "Close expired");
                    // The peer never acknowledged. With a participant the record stays so that its
                    // window can still show the status, and the dead case frees it once the
                    // participant has gone.
                    cc->CC_State = av_CC_kDead;
                    if (!cc->CC_Participant) av_CC_Free(cc);
                } else if (resend) {
                    av_Log_Text(3, "Write another close");
                    av_CC_Send(av_CC_kClose, cc, 0, 0);
                    cc->CC_Resend = av_Tick_Add(now, kResendTicks);
                }
                break;
            case av_CC_kDead:
                if (!cc->CC_Participant) {
                    av_Log_Text(3, "Deleting dead CC");
                    av_CC_Free(cc);
                }
                break;
            default:
                break;
        }
        cc = next;
    }
}
