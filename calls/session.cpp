/*
 * Runs the local media session of a call: it announces the streams this node offers, requests
 * those of each peer, and carries audio, captions, chat and icons both ways. Deliveries enter
 * through av_Session_OnAudioPacket, which plays audio at once and queues control and other media
 * for av_Session_ReceiveTick; that tick also drains the data channel. av_Session_Tick handles the
 * routing layer's requests, announcements, errors and cancels, and repeats our own. The local
 * source record and the announcement packet live from av_Session_Initialize to
 * av_Session_Shutdown, while each participant holds its own request packet.
 * av_Session_OpenConnection must build that packet before av_Session_Start sends it, and
 * av_Session_InitQueues must run before deliveries can be queued.
 */
#include "calls/session.h"

#include <cstring>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/rooms.h"
#include "calls/status.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/recording.h"
#include "media/video_packets.h"
#include "platform/host.h"
#include "platform/random.h"
#include "transport/buckets.h"
#include "transport/bytes.h"
#include "transport/data_channel.h"
#include "transport/datagram.h"
#include "transport/log.h"
#include "transport/media_path.h"
#include "transport/memory.h"
#include "transport/port.h"
#include "transport/queue.h"
#include "transport/routing.h"
#include "transport/routing_db.h"
#include "transport/text.h"
#include "transport/tick.h"
#include "calls/bridge.h"
#include "calls/settings.h"

// Becomes 1 when a drain of the receive queue has run longer than kLateTicks; the next drain
// clears it at its start.
uint8_t av_Session_Late = 0;
// Null before av_Session_Initialize succeeds and again after av_Session_Shutdown, which Live and
// av_Session_Tick read as no session.
av_Session_LocalSourceRecord* av_Session_LocalSource = nullptr;

namespace {

// Both limits count from the start of one drain: past 100 ticks the drain is marked late, past 200
// its remaining media is discarded.
constexpr int32_t kLateTicks = 100;
constexpr int32_t kDropTicks = 200;
// Interval at which both requests and announcements are sent again when nothing has changed.
constexpr int32_t kRepeatTicks = 3000;
constexpr int32_t kCaptionTicks = 500;
constexpr uint16_t kAnnounceSize = 1400;
// The fixed fields and the empty option 1 end here, so option 2 starts at this offset.
constexpr uint16_t kAnnounceBase = 48;
// A floor that holds even when the cap is lower, see av_Session_ClampRate.
constexpr uint16_t kMinRate = 4;
constexpr uint16_t kDefaultRate = 80;
constexpr uint16_t kLocalCaptionMax = 24;
// Icon bytes in one message after its kind and number; the first message gives 4 of them to the
// icon's own head, leaving 1376.
constexpr uint16_t kIconChunk = 1380;
constexpr uint8_t kChatFlags = 0x30;
constexpr uint8_t kIconFlags = 0x20;
// The first word of a data message, by which av_Session_OnDataMessage chooses between chat and
// icon.
constexpr uint16_t kKindPublic = 1, kKindPrivate = 2, kKindIcon = 3;

// Announcement fields.
constexpr int kSaaBits = 12, kSaaFlags = 23, kSaaSession = 24, kSaaOptions = 44;
// Request fields.
constexpr int kReqBits = 12, kReqRate = 22, kReqMode = 29, kReqEntry = 48;

// Stream ids and ports go to the transport and into packets in network order, so the host-order
// constants pass through here first.
uint16_t Net16(uint16_t v) { return plat_Net_HostToNet16(v); }

// Deliveries of the transport waiting for the drain, in arrival order.
av_Queue g_receiveQueue;
// Until this is set, av_Session_OnAudioPacket releases what it would otherwise queue, since the
// queue is not initialized.
bool g_queueReady = false;
// Keeps av_Session_ReceiveTick and av_Session_TossStale from taking records out of the queue while
// a drain is already at work on it.
bool g_drainRunning = false;

uint8_t* g_announce = nullptr;  // kAnnounceSize bytes while the session exists
// kAnnounceBase while there is no private target, longer when option 2 follows.
uint16_t g_announceLength = 0;
// Borrowed, not owned: av_Session_StopReceive drops it when the participant it points to stops
// receiving.
cP* g_privateTarget = nullptr;
bool g_relay = false;
// Upper limit of the send rate while no recording runs.
uint16_t g_maxRate = kDefaultRate;
// The rate written into each participant's request, which asks the peer to send no faster.
uint16_t g_wantedRate = kDefaultRate;
// Starts at 0, a value av_Session_ClampRate cannot return, so the first request always sets the
// bucket's rate.
uint16_t g_sendRate = 0;
// The level is counted in bits and may fall below zero, as charges are taken without a test.
av_BW_Bucket g_budget;
bool g_budgetMade = false;
// The lowest level av_Session_Budget_MarkLow has recorded; audio may still go while the budget is
// at or above it.
int32_t g_lowWater = 0;
int32_t g_lastAudioCheck = 0;
// Set by the first believable request and cleared by a cancel or when no call is live. While it is
// false, the tick does not repeat the announcement.
bool g_requestSeen = false;
// The mode byte of the last request handled. A requester changes it with its wants, so an equal
// byte marks a plain repeat.
uint8_t g_requestMode = 0;
uint16_t g_chatSeq = 0;
uint16_t g_chatFirst = 0;  // oldest chat line still offered

// Chat lines typed while the data channel's window is full, or before anyone in the call receives
// the chat (early in a call, or while a partner's route is cut), wait here, in order, and go as
// soon as they can. Lines that cannot go at all are shown as not sent.
constexpr uint16_t kChatWaiting = av_Session_kChatWaiting;
constexpr uint16_t kChatBytes = 8 + 256;  // kind, tick, receiver, length byte, 253 characters, 0
// A ring: waiting line i lies at (head + i) % kChatWaiting. Lines are stored as finished messages,
// so a private line keeps the receiver it was typed for even when the private target changes
// before it goes.
struct ChatWaiting {
    uint8_t data[kChatWaiting][kChatBytes];
    uint16_t length[kChatWaiting];
    uint8_t isPrivate[kChatWaiting];
    uint16_t head = 0;
    uint16_t count = 0;
};
ChatWaiting g_chatWaiting;
uint16_t g_iconNumber = 0;
// The number of the last icon chunk the data channel accepted; the next icon starts from it.
uint16_t g_iconSeq = 0;
// Refuses an icon that is sent from inside the sending of another, which would mix their chunks.
bool g_iconSending = false;
// Set when the data session changes; the next av_Session_Tick carries out the resend.
bool g_iconResend = false;
int32_t g_nextCaption = 0;
// A length byte and then the characters, without a closing zero.
uint8_t g_localCaption[1 + kLocalCaptionMax] = {};
// Stays -1 until the chat window is attached and its state has been worked out once.
int g_chatState = -1;
// Optional observers; each pointer is tested before its call, so unset ones are simply skipped.
av_Session_Taps g_taps;
void (*g_controlTap)(const uint8_t*, uint16_t, cP*) = nullptr;
void (*g_dataTap)(const uint8_t*, uint16_t, cP*) = nullptr;
av_Session_Stats g_stats;

// A peer is connected or a recording runs: the media session sends only then.
bool Live() { return av_Session_LocalSource && av_CC_AnyConnected; }

// The class is bits 9 to 13 of the packet's first word: 0x0A05 shifted right by 9 gives 5. A
// missing packet or one shorter than two bytes gives 0 instead of being read.
uint8_t ClassOf(const av_Net_Delivery* d) {
    if (!d->packet || d->length < 2) return 0;
    return static_cast<uint8_t>((av_Get16(d->packet) >> 9) & 0x1F);
}

bool IsActive(const cP* p) { return p && p->cP_CC && av_CC_IsActive(p->cP_CC); }

// ---- Announcement ----

// Option 2: the default mask and one entry per receiver whose mask differs from it.
void BuildOption2() {
    if (!g_announce || !av_Session_LocalSource) return;
    uint16_t length = kAnnounceBase;
    const uint32_t def = av_Session_LocalSource->defaultOffer;
    // Without a private target nobody's mask differs, so the option is left out. The receiving
    // side then keeps its starting value of -1, which is every bit.
    if (g_privateTarget) {
        uint8_t* o = g_announce + kAnnounceBase;
        int n = 0;
        uint16_t pos = kAnnounceBase + 8;
        // The count must fit one byte, but the packet fills first: entries start at 56, so (1400 -
        // 56) / 8 = 168 of them fit.
        for (cP* p = av_CP_Head; p && n < 255; p = p->cP_Next) {
            // A receiver whose mask equals the default needs no entry, as it takes the default
            // when it does not find its own address.
            if (!p->cP_Receiver || static_cast<uint32_t>(p->cP_OfferTo) == def) continue;
            if (pos + 8 > kAnnounceSize) break;
            av_PutNet32(g_announce + pos, p->cP_Source);
            av_Put32(g_announce + pos + 4, static_cast<uint32_t>(p->cP_OfferTo));
            pos = static_cast<uint16_t>(pos + 8);
            n++;
        }
        o[0] = 2;
        o[1] = static_cast<uint8_t>(n);
        // The length counts what follows the option's first 4 bytes: the default mask and 8 bytes
        // per entry. Two entries give 20, and the packet ends at 48 + 4 + 20 = 72.
        av_Put16(o + 2, static_cast<uint16_t>(4 + 8 * n));
        av_Put32(o + 4, def);
        length = pos;
    }
    g_announceLength = length;
    // The header states the packet's size in 4-byte words, so it has to be rewritten each time the
    // options grow or shrink; 72 bytes become 18.
    av_Put16(g_announce, av_RFP_Header_Word(av_RFP_kClassSAA, static_cast<uint16_t>(length / 4)));
}

// Needs g_announce allocated and av_Net_LocalIP known, since the address is written into the
// packet both as source and as sender.
void BuildAnnouncement() {
    std::memset(g_announce, 0, kAnnounceSize);
    av_RFP_Header_Put(g_announce, av_RFP_kClassSAA, kAnnounceBase / 4, Net16(av_RFP_kStreamId), av_Net_LocalIP);
    av_PutNet32(g_announce + 16, av_Net_LocalIP);
    av_PutNet16(g_announce + 20, av_RFP_PortNet());
    g_announce[22] = 5;
    // Bit 0x08, which says that the source is available, is still clear; av_Session_AnnounceLocal
    // sets it with the first announcement.
    g_announce[kSaaFlags] = 0x11;
    // A copy that starts again must not reuse its last session number, or its partners would take
    // the new session's data for the old one's: the number comes from the system's random source.
    uint8_t session = 0;
    // The remainder plus 1 lies in 1 to 255, so the fallback already avoids 0.
    if (!plat_Random_Bytes(&session, 1)) session = static_cast<uint8_t>(av_Util_Random() % 255 + 1);
    // 0 is what av_Session_DataSession answers when there is no announcement, so a random 0
    // becomes 1.
    g_announce[kSaaSession] = session ? session : 1;
    g_announce[25] = av_RFP_LogCode_Encode(500);
    g_announce[26] = av_RFP_LogCode_Encode(1000);
    g_announce[27] = av_RFP_LogCode_Encode(20000);
    av_ADT_SAA_ClearAcks(g_announce, kAnnounceBase);
    // Option tag 1 with count and length left at zero: it takes the four bytes 44 to 47 and brings
    // the packet to kAnnounceBase.
    g_announce[kSaaOptions] = 1;
    g_announceLength = kAnnounceBase;
}

void SendAnnouncement() {
    if (!g_announce) return;
    av_RFP_SAA_WriteLocal(g_announce, g_announceLength);
}

// ---- Requests ----

// The request names the peer's stream: 5001 for a call, the playback stream for a recording.
void BuildRequest(cP* p, uint32_t peerAddr, uint16_t stream) {
    uint8_t* r = p->cP_Request;
    // Clearing the packet also sets the wanted bits to 0, so av_Session_ApplyWants later finds any
    // want to be a change and sends it.
    std::memset(r, 0, av_CP_kRequestSize);
    av_RFP_Header_Put(r, av_RFP_kClassREQ, av_CP_kRequestSize / 4, stream, peerAddr);
    av_PutNet32(r + 16, av_Net_LocalIP);
    av_PutNet16(r + 20, Net16(av_RFP_kStreamId));
    av_Put16(r + kReqRate, p->cP_WantedRate);
    av_Put32(r + 24, 1);
    r[28] = 5;
    r[kReqMode] = 5;
    av_ADT_REQ_ClearAcks(r, av_CP_kRequestSize);
    // One entry of 12 bytes: the length byte, this node's address at +4 and its wanted bits at +8,
    // which av_Session_ApplyWants fills in. HandleLocalRequest reads entries in the same layout.
    r[kReqEntry] = 12;
    av_PutNet32(r + kReqEntry + 4, av_Net_LocalIP);
}

void SendRequest(cP* p) {
    // Silent until av_Session_Start has set the flag, so wants and rate can be edited in the
    // packet beforehand without anything going out.
    if (!p || !p->cP_RequestsActive) return;
    av_RFP_REQ_WriteLocal(p->cP_Request, av_CP_kRequestSize, p, Net16(av_RFP_kStreamId));
}

// ---- Media stop ----

void DropQueuedFor(cP* p) {
    if (!g_queueReady) return;
    // One turn round the queue: the others go back behind, in their order.
    for (uint32_t n = av_Queue_CountItems(&g_receiveQueue); n > 0; n--) {
        auto* d = static_cast<av_Net_Delivery*>(av_Queue_Get(&g_receiveQueue));
        if (!d) break;
        // The queue owned the delivery, so one that is not put back has to be released here.
        if (d->participant == p)
            av_Net_Delivery_Release(d);
        else
            av_Queue_Put(&g_receiveQueue, d);
    }
}

}  // namespace

bool av_Session_QueuedFor(const cP* p) {
    if (!g_queueReady) return false;
    bool found = false;
    // One turn round the queue, each going back behind in its order.
    for (uint32_t n = av_Queue_CountItems(&g_receiveQueue); n > 0; n--) {
        auto* d = static_cast<av_Net_Delivery*>(av_Queue_Get(&g_receiveQueue));
        if (!d) break;
        // The walk goes on after a match: stopping early would leave the queue rotated, and
        // av_Session_TossStale relies on arrival order.
        found = found || d->participant == p;
        av_Queue_Put(&g_receiveQueue, d);
    }
    return found;
}

namespace {

// Ends what we receive from p, both when the call stops and when the peer withdraws its source.
// What p receives from us is left alone; av_Session_StopReceive clears that side.
void StopMedia(cP* p) {
    av_Session_SetRelaySource(p, false);
    // The cancel is made from the request packet, which still names the stream and source being
    // given up.
    av_RFP_RCA_WriteLocal(p->cP_Request, av_CP_kRequestSize);
    p->cP_RequestsActive = 0;
    // The next announcement from this peer then counts as its first, and all its offers are read
    // afresh.
    p->cP_AnnounceSeen = 0;
    p->cP_PeerOffersVideo = p->cP_PeerOffersColour = p->cP_PeerOffersHighColour = p->cP_PeerOffersLossless = 0;
    p->cP_PeerOffers = 0;
    p->cP_WantAudio = p->cP_WantVideo = p->cP_WantText = p->cP_WantCaption = 0;
    // Queued records point to this participant, and those still waiting would otherwise reach its
    // video and caption handling after the stop.
    DropQueuedFor(p);
    av_ADT_Local_Purge(p);
    av_AU_Receive_StopSource(p);
}

// ---- Receiving ----

void ReceiveCaption(cP* p, const uint8_t* packet, uint16_t length) {
    // subtype word at 16, tick at 18, then the length byte and the text.
    if (length < 21) {
        g_stats.dropped++;
        av_Log_TextInt(1, "!caption too short, bytes ", length);
        return;
    }
    uint16_t n = packet[20];
    // The text starts at 21, so a caption of 5 characters needs at least 26 bytes.
    if (21u + n > length) {
        g_stats.dropped++;
        av_Log_TextInt(1, "!caption runs past its packet, length ", n);
        return;
    }
    // A longer caption is cut to the buffer, whose first byte holds the length.
    if (n > av_CP_kCaptionSize - 1) n = av_CP_kCaptionSize - 1;
    p->cP_Caption[0] = static_cast<uint8_t>(n);
    std::memcpy(p->cP_Caption + 1, packet + 21, n);
    av_UI_Video_SetCaption(p);
    if (g_taps.caption) g_taps.caption(p, p->cP_Caption);
    if (p->cP_RelayCaption) {
        // A relayed caption replaces our own, is cut to kLocalCaptionMax, and is then repeated by
        // CaptionTick like a typed one.
        av_Session_SetLocalCaption(p->cP_Caption);
        av_Session_SendCaption(g_localCaption);
    }
}

// Takes over the delivery and releases it on every path, including those that ignore its content.
// start is when the current drain began.
void Deliver(av_Net_Delivery* d, int32_t start) {
    const uint8_t cls = ClassOf(d);
    if (cls == av_RFP_kClassControl) {
        // The length test comes first so that the word at 8 can be read; the datagram is needed
        // for the address and port the message came from.
        if (d->length >= av_CC_kHeaderSize && av_Get16(d->packet + 8) == 1 && d->datagram)
            av_CC_Receive(d->packet, d->length, d->datagram->srcIP, d->datagram->srcPort);
    } else if (cls == av_RFP_kClassMedia && d->participant && d->length >= 18) {
        // A drain that has fallen behind gives up its remaining media but still handles control
        // messages, so a backlog of video cannot cost a call its signalling.
        if (av_Tick_Diff(av_Tick_Now(), start) <= kDropTicks) {
            const uint16_t subtype = av_Get16(d->packet + 16);
            // Subtypes 4 to 4095 are video and 4096 to 4099 captions. Audio words lie higher, from
            // 0x2000, and were taken out by av_Session_OnAudioPacket before queueing.
            if (subtype >= 4 && subtype <= 4095)
                av_VI_Receive_Depacketize(d, subtype);
            else if (subtype >= 4096 && subtype <= 4099)
                ReceiveCaption(d->participant, d->packet, d->length);
        }
    }
    av_Net_Delivery_Release(d);
}

// The line is a length byte and its characters; in a private message the receiver's address stands
// before them.
void ReceiveChat(cP* p, const uint8_t* m, uint16_t dataLength, uint16_t kind) {
    // dataLength counts the bytes after the kind and tick.
    const uint8_t* text = m + av_ADT_kHeader + 4;
    int isPrivate = 0;
    if (kind == kKindPrivate) {
        // The receiver's address takes four bytes, which must be there before it is read and
        // subtracted.
        if (dataLength < 4) return;
        if (av_GetNet32(text) != av_Net_LocalIP) return;  // for another receiver
        text += 4;
        dataLength = static_cast<uint16_t>(dataLength - 4);
        isPrivate = 1;
    }
    // The length byte counts too: with 6 bytes of data the line may have at most 5 characters.
    if (dataLength < 1 || 1u + text[0] > dataLength) {
        g_stats.dropped++;
        av_Log_Text(1, "!chat line runs past its message");
        return;
    }
    av_UI_Chat_AppendLine(p->cP_Name, text, isPrivate, p->cP_Colour);
    if (g_taps.chat) g_taps.chat(p, text, isPrivate);
    if (p->cP_RelayText) {
        char line[256];
        // av_Session_SendChat expects a length that includes the length byte and the closing zero,
        // so 10 characters are passed as 12.
        const int n = av_Str_FromLengthPrefixed(text, line, 253);
        av_Session_SendChat(line, static_cast<uint16_t>(n + 2));
    }
}

// Collects an icon from its chunks. They carry no offset, so each is appended at received and they
// must come in the order they were sent.
void ReceiveIcon(cP* p, const uint8_t* chunk, uint16_t length, uint16_t number) {
    cP_IconState& icon = p->cP_Icon;
    // A new number starts a new icon. The test for kind 0 lets the first icon through even if its
    // number happens to equal the one in the empty state.
    if (number != icon.number || icon.kind == 0) {
        if (length < 4) return;
        icon.number = number;
        icon.kind = chunk[0];
        // The size is a 24-bit number, high byte first: bytes 0, 2 and 128 give 640.
        icon.total = (uint32_t(chunk[1]) << 16) | (uint32_t(chunk[2]) << 8) | chunk[3];
        icon.received = 0;
        chunk += 4;
        length = static_cast<uint16_t>(length - 4);
        // The number and kind are already stored, so later chunks of an icon of some other nonzero
        // kind are ignored by the test further down.
        if (icon.kind != 1 && icon.kind != 2) return;
        av_Log_Text(3, "receiving icon...");
        p->cP_IconComplete = 0;
        p->cP_IconWrite = 0;
    }
    if (icon.kind != 1 && icon.kind != 2) return;
    // A chunk that would overrun the buffer is skipped whole, and received stays as it was.
    if (icon.received + length <= av_CP_kIconBytes) {
        std::memcpy(p->cP_IconBits + icon.received, chunk, length);
        icon.received += length;
        p->cP_IconWrite = icon.received;
    }
    av_Log_Text2Ints(3, "Receive aux length total ", length, static_cast<int>(icon.received));
    // The total includes the sender's zero bytes that round it up to a multiple of 4. A total of 0
    // never counts as complete.
    if (icon.received == icon.total && icon.total) {
        av_Log_Text(3, "icon complete");
        p->cP_IconComplete = 1;
        av_VI_Icon_Build(p, icon.kind);
        av_UI_Guests_RefreshRow(p);
    }
}

void DrainDataChannel() {
    cP* owner = nullptr;
    uint16_t length = 0;
    // The message stays the channel's: the tap and the handler may read it only until it is
    // released at the end of the round.
    while (const uint8_t* m = av_ADT_Local_Get(&owner, &length)) {
        if (g_dataTap) g_dataTap(m, length, owner);
        av_Session_OnDataMessage(m, length, owner);
        av_ADT_Local_Release(m);
    }
}

// ---- Requests and announcements from the routing layer ----

// A request for the local source's stream from this node's consolidated request or from a
// neighbour we have a call with; anything else (a played-back recording's port, a stranger) must
// not set our send rate or what we send.
bool LocalRequestBelievable(const uint8_t* req) {
    if (av_GetNet32(req + 4) != av_Net_LocalIP || av_GetNet16(req + 2) != av_RFP_StreamNet()) return false;
    const uint32_t requester = av_GetNet32(req + 16);
    const uint16_t port = av_GetNet16(req + 20);
    // Our own address marks the consolidated request, which must also carry our own port; any
    // other requester has to be a party to a call.
    if (requester == av_Net_LocalIP) return port == av_RFP_PortNet();
    return av_CC_HasCallWith(requester, port);
}

// Applies a request for our streams: first the rate, then the bits all receivers want together,
// then one entry per receiver with its own wants.
void HandleLocalRequest(const uint8_t* req, uint16_t length) {
    if (!Live() || length < av_RFP_kREQHeader) return;
    if (!LocalRequestBelievable(req)) {
        av_Log_Text2Ints(1, "!local REQ for another port or from a stranger, ignored", plat_Net_NetToHost16(av_GetNet16(req + 2)),
                         static_cast<int>(plat_Net_NetToHost32(av_GetNet32(req + 16)) & 255));
        return;
    }
    av_Session_LocalSourceRecord* ls = av_Session_LocalSource;
    // The rate is taken from every believable request, repeats included, because the test of the
    // mode byte below returns early.
    av_Session_SetSendRate(av_Get16(req + kReqRate));
    const uint8_t mode = req[kReqMode];
    // An unchanged mode byte means the same wants as last time, so the work on participants and
    // their indicators is skipped.
    if (g_requestSeen && mode == g_requestMode) return;
    const bool first = !g_requestSeen;
    g_requestSeen = true;
    g_requestMode = mode;
    // Someone now listens, so the announcement goes out at once instead of at the next repeat;
    // from here on the tick repeats it.
    if (first) av_Session_AnnounceLocal(true);
    av_Log_Text(3, "got new REQ");
    const uint32_t bits = av_Get32(req + kReqBits);
    if (bits != ls->requestedBits) {
        ls->audioRequested = (bits & av_Session_kAudioBits) != 0;
        ls->videoRequested = (bits & av_Session_kVideoBits) != 0;
        // Colour is meaningful only as part of video, so a colour bit without a video bit does not
        // count.
        ls->colourRequested = ls->videoRequested && (bits & av_Session_kColourLow);
        ls->textRequested = (bits & av_Session_kTextBit) != 0;
        ls->captionRequested = (bits & av_Session_kCaptionBit) != 0;
        ls->requestedBits = bits;
        // The chat state depends on textRequested, which has just changed or may have.
        av_Session_RefreshChatState();
    }
    bool newVideo = false;
    // The entries follow the acknowledgement bytes, whose size depends on the mode byte.
    uint32_t pos = av_RFP_kREQHeader + av_RFP_AckBytes(mode);
    while (pos + 8 <= length) {
        const uint16_t entryLength = req[pos] & 0xFC;
        // A length of 0 would leave pos where it is and the loop would not end.
        if (entryLength == 0) break;
        // The wants are read at +8, so an entry needs 12 bytes: one at 48 has its address at 52
        // and its wants at 56, and ends at 60.
        if (entryLength < 12 || pos + entryLength > length) {
            av_Log_Text(1, "!REQ entry runs past its packet");
            break;
        }
        const uint32_t addr = av_GetNet32(req + pos + 4);
        const uint32_t wants = av_Get32(req + pos + 8);
        // Moves on before the tests below, whose continue statements would otherwise read the same
        // entry again.
        pos += entryLength;
        cP* p = nullptr;
        // A played-back recording may name a peer's address; only a peer receives our media.
        for (cP* q = av_CP_Head; q; q = q->cP_Next)
            if (q->cP_CC && !av_CC_IsPlayback(q->cP_CC) && q->cP_Source == addr) {
                p = q;
                break;
            }
        if (!p) continue;
        // Being named in a request is what makes a peer a receiver; from then on BuildOption2 may
        // list it.
        if (!p->cP_Receiver) {
            p->cP_Receiver = 1;
            av_UI_CP_ApplySendIndicators(p);
            av_UI_CP_ApplyRecvButtons(p);
        }
        const uint32_t old = p->cP_PeerWants;
        if (wants == old) continue;
        p->cP_PeerWants = wants;
        // The exclusive or leaves the bits that changed, so an indicator is redrawn only for a
        // medium whose bits differ from last time.
        if ((wants ^ old) & av_Session_kAudioBits) {
            p->cP_PeerRecvAudio = (wants & av_Session_kAudioBits) != 0;
            av_UI_CP_ApplySendIndicators(p);
        }
        if ((wants ^ old) & av_Session_kVideoBits) {
            p->cP_PeerRecvVideo = (wants & av_Session_kVideoBits) != 0;
            // Noted only when video goes from unwanted to wanted. The encoder is then asked for
            // one refresh after all entries, however many viewers have joined.
            if (p->cP_PeerRecvVideo && !(old & av_Session_kVideoBits)) newVideo = true;
            av_UI_CP_ApplySendIndicators(p);
        }
        if ((wants ^ old) & av_Session_kTextBit) {
            p->cP_PeerRecvText = (wants & av_Session_kTextBit) != 0;
            av_UI_CP_ApplySendIndicators(p);
        }
    }
    if (newVideo) {
        av_Log_Text(3, "Reset Video");
        av_VI_Encoder_RefreshSoon();
    }
}

// Reads a peer's announcement: the mask it offers to us, then whether its source is available and
// with which media. Participants without an active call are ignored.
void HandleAnnouncement(cP* p, const uint8_t* saa, uint16_t length) {
    if (!IsActive(p) || length < av_RFP_kSAAHeader) return;
    const uint32_t words = av_RFP_Header_Words(saa);
    // The options end at the header's size or at the bytes received, whichever is smaller.
    uint32_t end = words * 4;
    if (end > length) end = length;
    // Every bit set: a peer that sends no option 2 holds nothing back from us.
    int32_t offered = -1;
    uint32_t pos = kSaaOptions;
    while (pos + 4 <= end) {
        const uint8_t tag = saa[pos];
        const uint8_t count = saa[pos + 1];
        const uint32_t optLength = av_Get16(saa + pos + 2);
        if (pos + 4 + optLength > end) {
            av_Log_Text(1, "!SAA option runs past its packet");
            break;
        }
        if (tag == 2 && optLength >= 4) {
            offered = static_cast<int32_t>(av_Get32(saa + pos + 4));
            // Both the count and the option's length bound the walk. A length of 20 admits entries
            // 0 and 1, since 8 + 16 = 24 is 4 + 20, but not a third.
            for (uint32_t i = 0; i < count && 8 + 8 * (i + 1) <= 4 + optLength; i++) {
                const uint8_t* e = saa + pos + 8 + 8 * i;
                // An entry with our address replaces the default mask read above.
                if (av_GetNet32(e) == av_Net_LocalIP) {
                    offered = static_cast<int32_t>(av_Get32(e + 4));
                    break;
                }
            }
        }
        pos += 4 + optLength;
    }
    p->cP_OfferedToUs = offered;
    // Done before the early returns below, so a changed mask takes effect even when flags and
    // offers are the same as before.
    av_Session_ApplyWants(p);

    const uint8_t flags = saa[kSaaFlags];
    // The sender adds 16 to this byte with each announcement it makes, so an equal byte is a copy
    // already handled.
    if (p->cP_AnnounceSeen && flags == p->cP_LastAnnounceFlags) return;
    p->cP_LastAnnounceFlags = flags;
    if (flags & 0x08) {
        const uint32_t bits = av_Get32(saa + kSaaBits);
        // A periodic repeat has new flags but the same offers, and ends here without restarting
        // video.
        if (p->cP_AnnounceSeen && bits == p->cP_PeerOffers) return;
        const bool first = !p->cP_AnnounceSeen;
        if (first) {
            av_Log_Text(3, "First SAA arrived");
            p->cP_AnnounceSeen = 1;
            // An announcement shows that the peer can be heard after all, so HandleNoRecord may
            // report a later refusal again.
            p->cP_MediaRefused = 0;
            p->cP_Status = 1;
            av_UI_CP_RefreshStatus(p);
        }
        const uint32_t old = p->cP_PeerOffers;
        p->cP_PeerOffers = bits;
        if (first || ((bits ^ old) & av_Session_kVideoBits)) {
            p->cP_PeerOffersVideo = (bits & av_Session_kVideoBits) != 0;
            p->cP_PeerOffersLossless = (bits & av_Session_kLossless) != 0;
            p->cP_PeerOffersColour = (bits & av_Session_kColourLow) != 0;
            // High colour counts only on top of colour.
            p->cP_PeerOffersHighColour = p->cP_PeerOffersColour && (bits & av_Session_kColourHigh);
        }
        // The order matters: the wants are derived from the user's choices, av_Session_StartVideo
        // may then create the decoder and turn video on, and only after that are they written and
        // sent. Applied earlier, the request would lack the video.
        av_Session_DeriveWants(p);
        av_Session_StartVideo(p, first);
        av_Session_ApplyWants(p);
    } else if (p->cP_RequestsActive) {
        av_Log_Text(3, "Source is no longer available");
        StopMedia(p);
    }
}

// The reason is set before the close so that it is in place when the connection ends.
void CloseTimedOut(cP* p) {
    if (!p || !p->cP_CC || !av_CC_IsActive(p->cP_CC)) return;
    av_CC_SetReason(p->cP_CC, 2, "Remote Time-Out");
    av_CC_Close(p->cP_CC, av_CC_kReasonTimedOut);
}

// This node's request for a participant's media found no record free, here or upstream: the user
// is told on the participant's window and guest row rather than left with a silent call.
void HandleNoRecord(const uint8_t* err) {
    if (av_GetNet32(err + 12) != av_Net_LocalIP) return;
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        // The source address at 4 and the stream at 2 are compared with the participant's request,
        // which has them at the same offsets.
        if (!p->cP_RequestsActive || av_GetNet32(p->cP_Request + 4) != av_GetNet32(err + 4) ||
            av_GetNet16(p->cP_Request + 2) != av_GetNet16(err + 2))
            continue;
        // Told once: the flag holds until the peer's next first announcement clears it, although
        // each repeated request may bring the same error.
        if (!p->cP_MediaRefused) {
            av_Log_TextInt(1, "!Media of a participant cannot be received, no routing record; S = ",
                           static_cast<int>(plat_Net_NetToHost32(av_GetNet32(err + 4)) & 255));
            p->cP_MediaRefused = 1;
            av_UI_CP_RefreshStatus(p);
            av_UI_Guests_RefreshRow(p);
        }
        return;
    }
}

void HandleError(const uint8_t* err, uint16_t length) {
    if (length >= av_RFP_kERRSize && err[18] == av_RFP_kErrNoRecord) HandleNoRecord(err);
    if (length < av_RFP_kERRSize || err[18] != av_RFP_kErrSourceCancelled) return;
    av_Log_Text(1, "Local kRFP_ERR_SAC_Unavailable");
    const uint32_t ip = av_GetNet32(err + 12);
    const uint16_t port = av_GetNet16(err + 16);
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        // Source, stream, requester address and requester port must all match the request we sent;
        // otherwise the error concerns another stream or another node.
        if (av_GetNet32(p->cP_Request + 4) == av_GetNet32(err + 4) && ip == av_Net_LocalIP &&
            port == av_GetNet16(p->cP_Request + 20) && av_GetNet16(p->cP_Request + 2) == av_GetNet16(err + 2)) {
            CloseTimedOut(p);
            return;
        }
    }
}

// The routing layer withdraws the request for our stream, so nobody listens any more; the next
// request then counts as a first one.
void HandleCancel(const uint8_t* rca, uint16_t length) {
    if (length < av_RFP_kRCAHeader) return;
    const uint16_t port = av_GetNet16(rca + 2);
    av_Log_TextInt(3, "LocalRCA reset connection port = ", plat_Net_NetToHost16(port));
    // Only a cancel for our own stream matters here, not one for a recording being played back.
    if (port != Net16(av_RFP_kStreamId) || av_GetNet32(rca + 4) != av_Net_LocalIP || !av_Session_LocalSource) return;
    av_Session_LocalSourceRecord* ls = av_Session_LocalSource;
    g_requestSeen = false;
    ls->requestedBits = ls->offeredBits = 0;
    ls->audioRequested = ls->videoRequested = ls->colourRequested = 0;
    ls->textRequested = ls->captionRequested = 0;
    // Each destination the cancellation names has gone away.
    const uint32_t n = rca[12];
    for (uint32_t i = 0; i < n && 16 + 8 * (i + 1) <= length; i++) {
        const uint32_t dest = av_GetNet32(rca + 16 + 8 * i);
        // A played-back recording's address may be any, this node's own too: it receives nothing of ours.
        for (cP* p = av_CP_Head; p; p = p->cP_Next)
            if (p->cP_CC && !av_CC_IsPlayback(p->cP_CC) && p->cP_CC->CC_PeerAddr == dest) {
                CloseTimedOut(p);
                break;
            }
    }
}

// Sends the caption every kCaptionTicks even when it has not changed, so a listener that missed
// one or joined later gets the next.
void CaptionTick() {
    const int32_t now = av_Tick_Now();
    if (!av_Tick_After(now, g_nextCaption)) return;
    g_nextCaption = av_Tick_Add(now, kCaptionTicks);
    av_Session_SendCaption(g_localCaption);
}

}  // namespace

// ---- Start and stop ----

void av_Session_Initialize() {
    // A second call keeps the running session and its counters.
    if (av_Session_LocalSource) return;
    int32_t recv = av_Pref_RecvBWCap_Get();
    // A negative value means that no rate has been chosen; both caps are then stored with the
    // default.
    if (recv < 0) {
        av_Pref_RecvBWCap_Set(kDefaultRate);
        av_Pref_SendBWCap_Set(kDefaultRate);
        recv = kDefaultRate;
    }
    int32_t send = av_Pref_SendBWCap_Get();
    if (send < 0) send = kDefaultRate;
    av_BW_Bucket_Add(&g_budget, 0, 2000, true);
    g_budgetMade = true;
    g_lowWater = 0;
    auto* ls = static_cast<av_Session_LocalSourceRecord*>(av_Mem_AllocZero(sizeof(av_Session_LocalSourceRecord)));
    g_announce = static_cast<uint8_t*>(av_Mem_AllocZero(kAnnounceSize));
    // If either allocation fails, neither is kept and av_Session_LocalSource stays null, so the
    // rest of the session code stays idle.
    if (!ls || !g_announce) {
        av_Mem_Free(ls);
        av_Mem_Free(g_announce);
        g_announce = nullptr;
        av_Log_Text(1, "!!no memory for the local source");
        return;
    }
    ls->localIP = av_Net_LocalIP;
    // Every bit set: until a private target is chosen, all that is offered is offered to everyone.
    ls->defaultOffer = 0xFFFFFFFFu;
    ls->videoOffered = 1;
    ls->captionOffered = 1;
    ls->audioOffered = av_AudioControls.micMute ? 0 : 1;
    av_Session_LocalSource = ls;
    BuildAnnouncement();
    // The preferences are wider than the 16-bit rate field, so 70000 becomes 65535 instead of
    // wrapping to 4464.
    g_maxRate = static_cast<uint16_t>(send > 0xFFFF ? 0xFFFF : send);
    g_wantedRate = static_cast<uint16_t>(recv > 0xFFFF ? 0xFFFF : recv);
    g_sendRate = 0;
    g_privateTarget = nullptr;
    g_relay = false;
    g_requestSeen = false;
    g_chatSeq = g_chatFirst = 0;
    // Resetting head and count empties the ring; the stored lines need no clearing.
    g_chatWaiting.head = g_chatWaiting.count = 0;
    g_iconNumber = g_iconSeq = 0;
    g_chatState = -1;
    g_stats = av_Session_Stats{};
}

void av_Session_Shutdown() {
    av_Mem_Free(av_Session_LocalSource);
    av_Session_LocalSource = nullptr;
    av_Mem_Free(g_announce);
    g_announce = nullptr;
    // The bucket was registered with the transport, so it is taken out only if it was added.
    if (g_budgetMade) av_BW_Bucket_Remove(&g_budget);
    g_budgetMade = false;
    g_privateTarget = nullptr;
}

void av_Session_InitQueues() {
    // Initializing the queue again would lose the deliveries waiting in it.
    if (g_queueReady) return;
    av_Queue_Initialize(&g_receiveQueue, 0, 0);
    g_queueReady = true;
}

// ---- Per participant ----

void av_Session_OpenConnection(cP* p, uint32_t source, const char* name, uint32_t peerAddr, uint16_t stream) {
    if (!p) return;
    av_Str_Copy(p->cP_Name, av_CP_kNameSize, name ? name : "", av_CP_kNameSize - 1);
    p->cP_Source = source;
    p->cP_PeerWants = p->cP_PeerOffers = 0;
    // -1 is every bit: nothing is withheld from or by this peer until a private target or an
    // announcement says otherwise.
    p->cP_OfferTo = -1;
    p->cP_OfferedToUs = -1;
    p->cP_PrivateBit = 0;
    p->cP_PeerRecvAudio = p->cP_WantAudio = p->cP_PeerRecvVideo = p->cP_PeerOffersVideo = 0;
    p->cP_PeerOffersLossless = p->cP_WantVideo = p->cP_WantLossless = 0;
    p->cP_PeerOffersColour = p->cP_PeerOffersHighColour = p->cP_WantColour = p->cP_WantHighColour = 0;
    p->cP_PeerRecvText = p->cP_WantText = p->cP_Receiver = p->cP_RequestsActive = p->cP_AnnounceSeen = 0;
    p->cP_WantHighGrey = p->cP_WantTier2 = p->cP_WantTier3 = 1;
    p->cP_WantCaption = 1;
    p->cP_RelayText = p->cP_RelayAudio = p->cP_RelayVideo = p->cP_RelayCaption = 0;
    p->cP_LastAnnounceFlags = 0;
    p->cP_MediaRefused = 0;
    p->cP_Icon = cP_IconState{};
    p->cP_IconComplete = 0;
    p->cP_IconWrite = 0;
    p->cP_Meter = av_BW_Meter{};
    p->cP_Meter.lastUpdate = av_Tick_Now();
    // Set before BuildRequest, which copies it into the packet. Nothing is sent yet, as
    // cP_RequestsActive is 0 until av_Session_Start.
    p->cP_WantedRate = g_wantedRate;
    p->cP_NextRequest = av_Tick_Now();
    BuildRequest(p, peerAddr, stream);
}

void av_Session_Start(cP* p) {
    if (!p) return;
    // Has to come first, or SendRequest would drop both the changed wants and the request below.
    p->cP_RequestsActive = 1;
    av_Session_DeriveWants(p);
    av_Session_ApplyWants(p);
    // av_Session_ApplyWants sends only when a bit changed; this makes sure that at least one
    // request goes out.
    SendRequest(p);
    p->cP_NextRequest = av_Tick_Add(av_Tick_Now(), kRepeatTicks);
}

void av_Session_Stop(cP* p) {
    if (!p) return;
    StopMedia(p);
}

void av_Session_StopReceive(cP* p) {
    if (!p) return;
    // Done first, while the participant is still whole: it restores everyone's masks and drops the
    // pointer to it.
    if (g_privateTarget == p) av_Session_ClearPrivateTarget();
    p->cP_Receiver = 0;
    p->cP_PeerRecvAudio = p->cP_PeerRecvVideo = p->cP_PeerRecvText = 0;
    p->cP_PeerWants = 0;
    av_UI_CP_ApplySendIndicators(p);
    av_UI_CP_ApplyRecvButtons(p);
    av_UI_Room_ApplyStreams();
    av_UI_CP_RefreshAll();
}

void av_Session_DeriveWants(cP* p) {
    if (!p) return;
    // Video is asked for only when it can be shown: the user wants it, and the decoder and an open
    // window exist.
    p->cP_WantVideo = p->cP_RecvVideo && p->cP_VideoShown && p->cP_Decoder && p->cP_WindowOpen;
    p->cP_WantAudio = p->cP_RecvAudio && !av_AudioControls.speakerMute;
    // Chat is not requested while no chat window is attached to show it.
    p->cP_WantText = p->cP_RecvText && av_UI_Chat_IsAttached();
    p->cP_WantCaption = p->cP_ShowCaption;
}

void av_Session_ApplyWants(cP* p) {
    if (!p) return;
    // Turns the participant's cP_Want flags into request bits, limits them to what the peer offers
    // us, and sends the request only if the result differs from the one in the packet.
    const uint32_t before = av_Get32(p->cP_Request + kReqBits);
    // Video bits are rebuilt from nothing; the other media are set or cleared one by one below.
    uint32_t w = before & ~static_cast<uint32_t>(av_Session_kVideoBits);
    const bool t2 = p->cP_WantTier2, t3 = p->cP_WantTier3;
    if (p->cP_WantVideo) {
        w |= 0x40;
        if (p->cP_WantColour) {
            w |= 0x2000;
            if (p->cP_WantHighGrey) {
                w |= 0x80;
                if (p->cP_WantHighColour) {
                    w |= 0x10000;
                    if (t2) w |= 0x880C;
                    if (t3) w |= 0x4403;
                } else {
                    // Colour without high colour and with both tiers adds up to 0x40 + 0x2000 +
                    // 0x80 + 0x80C + 0x403 = 0x2CCF.
                    if (t2) w |= 0x80C;
                    if (t3) w |= 0x403;
                }
            } else {
                if (t2) w |= 0x804;
                if (t3) w |= 0x401;
            }
        } else if (p->cP_WantHighGrey) {
            w |= 0x80;
            if (p->cP_WantLossless) {
                // Lossless grey with both tiers gives 0x40 + 0x80 + 0x200 + 0x2C + 0x13 = 0x2FF.
                w |= 0x200;
                if (t2) w |= 0x2C;
                if (t3) w |= 0x13;
            } else {
                // Plain grey with both tiers gives 0x40 + 0x80 + 0x0C + 0x03 = 0xCF, the set
                // av_Session_AnnounceLocal offers for any video.
                if (t2) w |= 0x0C;
                if (t3) w |= 0x03;
            }
        } else {
            if (t2) w |= 0x04;
            if (t3) w |= 0x01;
        }
    }
    if (p->cP_WantAudio)
        w |= av_Session_kAudioBits;
    else
        w &= ~static_cast<uint32_t>(av_Session_kAudioBits);
    if (p->cP_WantText)
        w |= av_Session_kTextBit;
    else
        w &= ~static_cast<uint32_t>(av_Session_kTextBit);
    if (p->cP_WantCaption)
        w |= av_Session_kCaptionBit;
    else
        w &= ~static_cast<uint32_t>(av_Session_kCaptionBit);
    w |= av_Session_kAlwaysBit;
    // Comes last, so that no bit the peer withholds from us, such as another's private channel, is
    // asked for; -1 leaves all of them.
    w &= static_cast<uint32_t>(p->cP_OfferedToUs);
    if (w == before) return;
    av_Put32(p->cP_Request + kReqBits, w);
    // The same bits stand in the head and in our own entry: the peer reads the head for the stream
    // as a whole and the entry for this receiver.
    av_Put32(p->cP_Request + kReqEntry + 8, w);
    // Adding 4 makes the byte differ, which tells the receiver to read the wants again, and keeps
    // its low two bits: 5, 9 and so on to 253, then 1.
    p->cP_Request[kReqMode] = static_cast<uint8_t>(p->cP_Request[kReqMode] + 4);
    SendRequest(p);
}

void av_Session_StartVideo(cP* p, bool force) {
    // Starts only what can be seen: the peer must offer video, the window be open and the user
    // want to receive it.
    if (!p || !p->cP_PeerOffersVideo || !p->cP_WindowOpen || !p->cP_RecvVideo) return;
    // A decoder that does not exist yet has to be created and started, whatever the caller asked
    // for.
    if (!p->cP_Decoder) force = true;
    // Video the user has put away is not brought back by a later announcement, only by a forced
    // start.
    if (!force && !p->cP_VideoShown) return;
    if (!p->cP_Decoder) p->cP_Decoder = av_VI_Decoder_New(p);
    if (!p->cP_Decoder) return;
    p->cP_WantVideo = 1;
    if (p->cP_PeerOffersColour) {
        p->cP_WantColour = av_VI_ColourOption() ? 1 : 0;
    } else {
        p->cP_WantColour = p->cP_WantHighColour = 0;
    }
    if (force) {
        av_VI_Decoder_Start(p, p->cP_WantColour != 0);
        av_UI_CP_MarkWindowShown(p);
        // The encoder takes its pictures from this participant's decoder, which may have just been
        // created, so the relay is set up again.
        if (p->cP_RelayVideo) av_Session_SetRelaySource(p, true);
    } else if (!p->cP_PeerOffersColour) {
        av_VI_Decoder_SetGrey(p);
    }
}

// Picks the private audio channel for a target that wants t while the others together want o. If t
// has both channels and o the first, the second is the target's own and is chosen.
uint32_t av_Session_ChoosePrivateBit(uint32_t t, uint32_t o) {
    t &= av_Session_kPrivateBits;
    o &= av_Session_kPrivateBits;
    // A channel the target wants and nobody else does is its own.
    const uint32_t own = t & ~o;
    if (own) return (own & av_Session_kPrivate1) ? av_Session_kPrivate1 : av_Session_kPrivate2;
    // The target has no channel to itself, so one that nobody else asks for is taken, the first by
    // preference.
    if (!(o & av_Session_kPrivate1)) return av_Session_kPrivate1;
    if (!(o & av_Session_kPrivate2)) return av_Session_kPrivate2;
    // The others ask for both channels, so one the target already asks for is preferred, as it is
    // on its way to it already.
    if (t & av_Session_kPrivate1) return av_Session_kPrivate1;
    if (t & av_Session_kPrivate2) return av_Session_kPrivate2;
    return av_Session_kPrivate1;
}

bool av_Session_SetPrivateTarget(cP* p) {
    // Private audio needs a peer of protocol 3 or later. For any other, private mode ends
    // altogether and the caller is told so.
    if (!p || !p->cP_CC || p->cP_CC->CC_PeerVersion.protocol < 3) {
        av_Session_ClearPrivateTarget();
        return false;
    }
    // Clearing the old target gives every mask all its bits back, so that only the new channel is
    // withheld below.
    if (g_privateTarget && g_privateTarget != p) av_Session_ClearPrivateTarget();
    uint32_t others = 0;
    for (cP* q = av_CP_Head; q; q = q->cP_Next)
        if (q != p) others |= q->cP_PeerWants;
    const uint32_t bit = av_Session_ChoosePrivateBit(p->cP_PeerWants, others);
    g_privateTarget = p;
    p->cP_PrivateBit = bit;
    // The channel is taken from the default and from everyone, then given back to the target
    // alone. Its mask now differs from the default, which is what makes BuildOption2 write an
    // entry for it.
    if (av_Session_LocalSource) av_Session_LocalSource->defaultOffer &= ~bit;
    for (cP* q = av_CP_Head; q; q = q->cP_Next) q->cP_OfferTo = static_cast<int32_t>(static_cast<uint32_t>(q->cP_OfferTo) & ~bit);
    p->cP_OfferTo = static_cast<int32_t>(static_cast<uint32_t>(p->cP_OfferTo) | bit);
    // The option is built from the masks, so it follows their change, and the forced announcement
    // then carries it to the peers.
    BuildOption2();
    av_Session_AnnounceLocal(true);
    return true;
}

void av_Session_ClearPrivateTarget() {
    if (!g_privateTarget) return;
    cP* p = g_privateTarget;
    // Cleared before BuildOption2, which leaves the option out only when there is no target.
    g_privateTarget = nullptr;
    p->cP_PrivateBit = 0;
    if (av_Session_LocalSource) av_Session_LocalSource->defaultOffer = 0xFFFFFFFFu;
    for (cP* q = av_CP_Head; q; q = q->cP_Next) q->cP_OfferTo = -1;
    BuildOption2();
    av_Session_AnnounceLocal(true);
}

cP* av_Session_PrivateTarget() { return g_privateTarget; }

void av_Session_SetRelaySource(cP* p, bool on) {
    if (!p) return;
    if (on) {
        // One participant at a time is relayed, so the flags of all are cleared before this one's
        // are set.
        for (cP* q = av_CP_Head; q; q = q->cP_Next) q->cP_RelayText = q->cP_RelayAudio = q->cP_RelayVideo = q->cP_RelayCaption = 0;
        p->cP_RelayText = p->cP_RelayAudio = p->cP_RelayVideo = p->cP_RelayCaption = 1;
        g_relay = true;
        av_VI_Encoder_SetSource(p->cP_Decoder);
        return;
    }
    // Only the participant being relayed gives the encoder back to the local source. StopMedia
    // calls this for any participant, and another's relay must go on.
    if (p->cP_RelayVideo) {
        g_relay = false;
        av_VI_Encoder_SetSource(nullptr);
    }
    p->cP_RelayText = p->cP_RelayAudio = p->cP_RelayVideo = p->cP_RelayCaption = 0;
}

bool av_Session_RelayingAudio() {
    for (cP* p = av_CP_Head; p; p = p->cP_Next)
        if (p->cP_RelayAudio) return true;
    return false;
}

void av_Session_SetWantedRate(uint16_t kbits) {
    if (kbits == g_wantedRate) return;
    g_wantedRate = kbits;
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        if (!p->cP_CC) continue;
        p->cP_WantedRate = kbits;
        av_Put16(p->cP_Request + kReqRate, kbits);
        // Goes out at once for active participants; for the others the new rate waits in the
        // packet.
        SendRequest(p);
    }
}

// Takes effect with the next request that reaches av_Session_SetSendRate; the current send rate is
// not touched.
void av_Session_SetMaxRate(uint16_t kbits) { g_maxRate = kbits; }

void av_Session_SetConnected(uint8_t live, uint8_t connected) {
    if (!av_Session_LocalSource) return;
    av_Session_LocalSource->live = live;
    av_Session_LocalSource->connected = connected;
}

void av_Session_AnnounceLocal(bool force) {
    av_Session_LocalSourceRecord* ls = av_Session_LocalSource;
    // Nothing is announced before a peer is connected or a recording runs.
    if (!g_announce || !ls || !av_CC_AnyConnected) return;
    uint32_t bits = ls->offeredBits;
    uint8_t flags = static_cast<uint8_t>((g_announce[kSaaFlags] & ~0x08) | 0x08);
    if (ls->videoOffered) {
        bits |= 0xCF;
        if (ls->colourOffered) {
            bits |= av_Session_kColourLow;
            // The better image means high colour when colour is offered, and lossless grey when it
            // is not.
            if (ls->betterImageOffered)
                bits |= av_Session_kColourHigh;
            else
                bits &= ~static_cast<uint32_t>(av_Session_kColourHigh);
        } else {
            bits &= ~static_cast<uint32_t>(av_Session_kColourLow | av_Session_kColourHigh);
            if (ls->betterImageOffered)
                bits |= av_Session_kLossless;
            else
                bits &= ~static_cast<uint32_t>(av_Session_kLossless);
        }
    } else {
        bits &= ~static_cast<uint32_t>(av_Session_kVideoBits);
    }
    if (ls->audioOffered)
        bits |= av_Session_kAudioBits;
    else
        bits &= ~static_cast<uint32_t>(av_Session_kAudioBits);
    if (ls->textOffered)
        bits |= av_Session_kTextBit;
    else
        bits &= ~static_cast<uint32_t>(av_Session_kTextBit);
    if (ls->captionOffered)
        bits |= av_Session_kCaptionBit;
    else
        bits &= ~static_cast<uint32_t>(av_Session_kCaptionBit);
    bits |= av_Session_kAlwaysBit;
    // Unchanged means the same offers as last time, bit 0x08 already set, and a packet that holds
    // these very bits.
    const bool unchanged = bits == ls->offeredBits && flags == g_announce[kSaaFlags] && bits == av_Get32(g_announce + kSaaBits);
    ls->offeredBits = bits;
    if (!force && unchanged) return;
    av_Put32(g_announce + kSaaBits, bits);
    // The low four bits stay and the upper four count on, so 0x19 becomes 0x29 and peers can tell
    // a new announcement from a copy.
    g_announce[kSaaFlags] = static_cast<uint8_t>(flags + 16);
    ls->lastAnnounce = av_Tick_Add(av_Tick_Now(), kRepeatTicks);
    SendAnnouncement();
}

// 0 means that there is no announcement; a real session number is never 0.
uint8_t av_Session_DataSession() { return g_announce ? g_announce[kSaaSession] : 0; }

void av_Session_NewSourceSession(uint32_t ac) {
    // ac is compared in network order with the address in the announcement, so a change meant for
    // another source is ignored.
    if (!g_announce || av_GetNet32(g_announce + 8) != ac) return;
    uint8_t session = g_announce[kSaaSession];
    // Runs from 255 to 1, leaving out 0.
    session = session >= 255 ? 1 : static_cast<uint8_t>(session + 1);
    g_announce[kSaaSession] = session;
    av_Log_TextInt(3, "New local source ADT session", session);
    // The acknowledgements belong to the old session's numbering and would be wrong for the new
    // one.
    av_ADT_SAA_ClearAcks(g_announce, g_announceLength);
    g_chatSeq = g_chatFirst = 0;
    g_iconResend = true;
}

// ---- Receiving ----

int av_Session_AudioHeader_Read(const uint8_t* packet, uint16_t length, uint32_t localIP, av_Session_AudioInfo* out) {
    if (!packet || length < av_Session_kAudioHeader) return length >= 18 ? av_Session_kAudioShort : av_Session_kNotAudio;
    const uint16_t word = av_Get16(packet + 16);
    // The word at 16 marks audio in 0x2000 to 0x3FFF; video and caption subtypes lie below and are
    // left to the queue.
    if (word < 0x2000 || word > 0x3FFF) return av_Session_kNotAudio;
    av_Session_AudioInfo info{};
    info.isPrivate = (word & av_Session_kPrivateFlag) != 0;
    info.header = info.isPrivate ? av_Session_kPrivateAudioHeader : av_Session_kAudioHeader;
    // The low two bits tell how many pad bytes follow the payload; they are taken off both the
    // code and the payload length.
    const uint16_t pad = word & 3;
    if (uint32_t(info.header) + pad > length) return av_Session_kAudioShort;
    // Private audio for someone else may still reach us, so it gets its own answer and can be
    // dropped without being reported as damaged.
    if (info.isPrivate && av_GetNet32(packet + 20) != localIP) return av_Session_kAudioOtherReceiver;
    info.code = static_cast<uint16_t>(word & ~(av_Session_kPrivateFlag | 3u));
    info.field = av_Get16(packet + 18);
    info.payloadLength = static_cast<uint16_t>(length - info.header - pad);
    // Written only on success, so on any other answer the caller's record is unchanged.
    if (out) *out = info;
    return av_Session_kAudioOK;
}

// Entry point for the transport's deliveries; it takes each one over, and either releases it or
// puts it in the queue. Audio is handled right here, so that it does not wait for the next drain.
void av_Session_OnAudioPacket(av_Net_Delivery* delivery) {
    if (!delivery) return;
    cP* p = delivery->participant;
    // Every byte from a participant is metered, even of packets dropped below.
    if (p) p->cP_Meter.total += delivery->length;
    const uint8_t cls = ClassOf(delivery);
    if (cls == av_RFP_kClassMedia) {
        if (!p) {
            av_Net_Delivery_Release(delivery);
            return;
        }
        av_Session_AudioInfo info{};
        const int r = av_Session_AudioHeader_Read(delivery->packet, delivery->length, av_Net_LocalIP, &info);
        // Media that is not audio falls through to the queue and is sorted later by Deliver.
        if (r != av_Session_kNotAudio) {
            if (r == av_Session_kAudioOK) {
                const uint8_t* payload = delivery->packet + info.header;
                av_AU_Receive_QueueFrame(p, payload, info.payloadLength, info.code, info.field, info.isPrivate);
                if (g_taps.audio) g_taps.audio(p, info.code, info.field, info.isPrivate, info.payloadLength);
                if (g_taps.audioPayload) g_taps.audioPayload(p, info.code, info.field, payload, info.payloadLength);
                if (p->cP_RelayAudio) {
                    uint16_t room = 0, header = 0;
                    if (uint8_t* out = av_Session_AudioAlloc(&room, &header)) {
                        // Our own header may be longer than the one received, when we have a
                        // private target, so the payload is measured against the room left.
                        if (info.payloadLength <= room) {
                            std::memcpy(out, payload, info.payloadLength);
                            av_Session_AudioSend(out, header, info.payloadLength, info.code, info.field);
                        } else {
                            // The buffer is given back by the start of its packet, which lies one
                            // header before the payload.
                            av_RFP_Data_AbortGroup(out - header, 2);
                        }
                    }
                }
            } else {
                // Private audio for another receiver is counted here as well, but only a short
                // packet is logged.
                g_stats.dropped++;
                if (r == av_Session_kAudioShort) av_Log_TextInt(1, "!audio packet too short, bytes ", delivery->length);
            }
            av_Net_Delivery_Release(delivery);
            return;
        }
    } else if (cls != av_RFP_kClassControl) {
        av_Net_Delivery_Release(delivery);
        return;
    }
    if (!g_queueReady) {
        av_Net_Delivery_Release(delivery);
        return;
    }
    av_Queue_Put(&g_receiveQueue, delivery);
}

void av_Session_OnDataMessage(const uint8_t* m, uint16_t length, cP* owner) {
    if (owner && length >= av_ADT_kHeader) {
        owner->cP_Meter.total += length;
        // The low four bits of byte 12 are the stream: chat is written on stream 0 and icons on
        // stream 1.
        const uint8_t stream = m[12] & 15;
        const uint8_t pad = m[13];
        // Real padding is 0 to 3 bytes, so a larger value is free to mark an error packet.
        if (pad > 3) {
            // An error packet: a line that could not be had.
            if (stream == 0) {
                av_UI_Chat_AppendLine(owner->cP_Name, nullptr, -1, owner->cP_Colour);
                if (g_taps.chat) g_taps.chat(owner, nullptr, -1);
            }
        } else if (length >= av_ADT_kHeader + 4 + pad) {
            const uint16_t kind = av_Get16(m + av_ADT_kHeader);
            // What is left after the header, the kind, the word after it and the padding; the test
            // above keeps this from going below zero. With 16 bytes past the header and a pad of 2
            // it is 10.
            const uint16_t data = static_cast<uint16_t>(length - pad - av_ADT_kHeader - 4);
            if (kind == kKindPublic || kind == kKindPrivate)
                ReceiveChat(owner, m, data, kind);
            else if (kind == kKindIcon)
                ReceiveIcon(owner, m + av_ADT_kHeader + 4, data, av_Get16(m + av_ADT_kHeader + 2));
        } else {
            g_stats.dropped++;
        }
    }
}

void av_Session_ReceiveTick() {
    // A call made from within a drain returns at once, since the outer loop will empty the queue
    // anyway.
    if (!g_queueReady || g_drainRunning) return;
    const int32_t start = av_Tick_Now();
    av_Session_Late = 0;
    g_drainRunning = true;
    while (auto* d = static_cast<av_Net_Delivery*>(av_Queue_Get(&g_receiveQueue))) {
        // Measured before each record, so the mark tells that records were still waiting after
        // kLateTicks.
        if (av_Tick_Diff(av_Tick_Now(), start) > kLateTicks) av_Session_Late = 1;
        Deliver(d, start);
    }
    g_drainRunning = false;
    DrainDataChannel();
}

bool av_Session_ReceivePending() {
    // False during a drain, as calling av_Session_ReceiveTick then would do nothing.
    return g_queueReady && !g_drainRunning && (g_receiveQueue.first != nullptr || av_ADT_LocalWaiting() != 0);
}

void av_Session_TossStale(int32_t ticks) {
    if (!g_queueReady || g_drainRunning) return;
    const int32_t now = av_Tick_Now();
    int tossed = 0;
    while (auto* d = static_cast<av_Net_Delivery*>(av_Queue_Get(&g_receiveQueue))) {
        // With ticks at 500, records aged 700 and 600 are released, and one aged 300 goes back to
        // the front, where it keeps its place.
        if (av_Tick_Diff(now, d->arrivalTick) < ticks) {
            // The queue is in arrival order: the first younger record ends the pass.
            av_Queue_PutFront(&g_receiveQueue, d);
            break;
        }
        av_Net_Delivery_Release(d);
        tossed++;
    }
    if (tossed) av_Log_TextInt(1, "!Tossed stale packets: ", tossed);
}

uint32_t av_Session_QueuedCount() { return g_queueReady ? av_Queue_CountItems(&g_receiveQueue) : 0; }

// ---- Sending audio ----

uint16_t av_Session_AudioHeader_Write(uint8_t* packet, uint16_t payloadLength, uint16_t code, uint16_t field,
                                      uint32_t mask, bool isPrivate, uint32_t receiverIP) {
    const uint16_t header = isPrivate ? av_Session_kPrivateAudioHeader : av_Session_kAudioHeader;
    // Brings the packet to a multiple of 4: a header of 20 and a payload of 33 make 53, so the pad
    // is 3 and the length 56.
    const uint16_t pad = static_cast<uint16_t>((0u - (uint32_t(header) + payloadLength)) & 3);
    av_Put32(packet + 8, mask);
    packet[12] = 3;
    // The code's low two bits and the private flag are overwritten, as they carry the pad and the
    // kind of header. A code that uses those bits would not arrive as given.
    uint16_t word = static_cast<uint16_t>((code & ~3u & ~uint32_t(av_Session_kPrivateFlag)) | pad);
    if (isPrivate) word |= av_Session_kPrivateFlag;
    av_Put16(packet + 16, word);
    av_Put16(packet + 18, field);
    if (isPrivate) av_PutNet32(packet + 20, receiverIP);
    // The pad lies past the payload, so the buffer must have room for up to 3 bytes more.
    std::memset(packet + header + payloadLength, 0, pad);
    return static_cast<uint16_t>(header + payloadLength + pad);
}

uint8_t* av_Session_AudioAlloc(uint16_t* room, uint16_t* headerLength) {
    uint8_t* packet = av_RFP_Data_Allocate(Net16(av_RFP_kStreamId));
    if (!packet) return nullptr;
    // The header's size depends on whether a private target is set at this moment;
    // av_Session_AudioSend checks that this still holds.
    const uint16_t header = g_privateTarget ? av_Session_kPrivateAudioHeader : av_Session_kAudioHeader;
    // 1400 less the header is a multiple of 4: a payload that fits needs no pad beyond it.
    if (room) *room = static_cast<uint16_t>(av_RFP_kMaxDatagram - header);
    if (headerLength) *headerLength = header;
    // Points past the header so that the payload can be written in place. The caller must pass it
    // on to av_Session_AudioSend, or abort it with the header length taken off.
    return packet + header;
}

bool av_Session_AudioSend(uint8_t* payload, uint16_t headerLength, uint16_t payloadLength, uint16_t code,
                          uint16_t field) {
    if (!payload) return false;
    uint8_t* packet = payload - headerLength;
    cP* target = g_privateTarget;
    // A header of the wrong size could not hold the receiver's address, or would leave a gap
    // before the payload, so such a packet is not sent.
    if ((headerLength == av_Session_kPrivateAudioHeader) != (target != nullptr) ||
        uint32_t(headerLength) + payloadLength > av_RFP_kMaxDatagram) {
        // The target changed since the buffer was taken, or the payload overran its room.
        av_RFP_Data_AbortGroup(packet, 2);
        g_stats.audioHeld++;
        return false;
    }
    uint32_t mask = av_Session_kPublicAudio;
    uint32_t privateIP = 0;
    if (target) {
        mask = target->cP_PrivateBit;
        // A target that asks for public audio but not yet for its private channel would hear
        // nothing until its new request arrives. The packet also goes out on the public channel
        // meanwhile; other receivers drop it by the address in its header.
        if ((target->cP_PeerWants & av_Session_kPublicAudio) && !(target->cP_PeerWants & target->cP_PrivateBit))
            mask |= av_Session_kPublicAudio;
        privateIP = target->cP_Source;
    }
    const uint16_t length =
        av_Session_AudioHeader_Write(packet, payloadLength, code, field, mask, target != nullptr, privateIP);
    // The budget is checked first and charged before the write, with the full length including
    // header and pad.
    if (Live() && av_Session_Budget_AudioCheck()) {
        av_Session_Budget_Charge(length);
        if (av_RFP_Data_Write(Net16(av_RFP_kStreamId), packet, length, 2, true, false, true) == 0) {
            g_stats.audioSent++;
            return true;
        }
        g_stats.audioHeld++;
        return false;
    }
    // Without a call or budget the packet was never handed over for writing, so its buffer is
    // given back here.
    av_RFP_Data_AbortGroup(packet, 2);
    g_stats.audioHeld++;
    return false;
}

// ---- Captions ----

void av_Session_SetLocalCaption(const uint8_t* caption) {
    // A null caption counts as an empty one, and a longer one is cut to kLocalCaptionMax.
    uint8_t n = caption ? caption[0] : 0;
    if (n > kLocalCaptionMax) n = kLocalCaptionMax;
    g_localCaption[0] = n;
    if (n) std::memcpy(g_localCaption + 1, caption + 1, n);
}

void av_Session_SendCaption(const uint8_t* caption) {
    // CaptionTick passes the stored caption itself, which must not be copied onto itself.
    if (caption != g_localCaption) av_Session_SetLocalCaption(caption);
    uint8_t* packet = av_RFP_Data_Allocate(Net16(av_RFP_kStreamId));
    if (!packet) return;
    const uint8_t n = g_localCaption[0];
    av_Put32(packet + 8, av_Session_kCaptionBit);
    packet[12] = 10;
    av_Put16(packet + 16, 4096);
    av_Put16(packet + 18, static_cast<uint16_t>(av_Tick_Now()));
    packet[20] = n;
    std::memcpy(packet + 21, g_localCaption + 1, n);
    const uint16_t length = static_cast<uint16_t>(21 + n);
    // Captions are charged to the budget but not held back by it.
    if (Live()) av_Session_Budget_Charge(21u + n);
    if (av_RFP_Data_Write(Net16(av_RFP_kStreamId), packet, length, 1, true, false, true) == 0) g_stats.captionsSent++;
}

// ---- Chat ----

namespace {

// Writes one chat message with the oldest line some listener has not acknowledged as the first
// still offered: older lines are let go once everyone has them, never before. A line nobody
// receives yet is not written (no route): it would be let go before anyone asked for it.
uint16_t WriteChat(const uint8_t* data, uint16_t total, bool isPrivate) {
    const uint16_t port = Net16(av_RFP_kStreamId);
    if (!av_ADT_Stream_Listened(port, 0)) return av_ADT_kNoRoute;
    g_chatFirst = av_ADT_Stream_Unacked(port, 0);
    // Goes in as the oldest line still offered and comes back as the number this line was given.
    uint16_t seq = g_chatFirst;
    const uint16_t r = av_ADT_Packet_Write(port, data, total, nullptr, 0, &seq, 0, kChatFlags);
    if (r != av_ADT_kOK) return r;
    g_chatSeq = static_cast<uint16_t>(seq + 1);
    // The head's length byte sits after the kind and tick (and the receiver for a private line).
    if (Live()) av_Session_Budget_Charge(static_cast<uint32_t>(total) - (isPrivate ? 8 : 4) + (isPrivate ? 24 : 20));
    return r;
}

// While a call lasts, a line the channel has no room for, or no listener for yet, can go later.
bool MustWait(uint16_t r) {
    return r == av_ADT_kWindowFull || r == av_ADT_kNoBuffer || r == av_ADT_kNoRoute || r == av_ADT_kBadStream;
}

// A line that will not go: the chat window says so, as the user saw it echoed as typed.
void NotSent(const uint8_t* data, bool isPrivate, uint16_t r) {
    av_Log_TextInt(1, "!chat line not sent; code ", r);
    // Skips the kind and tick, and the receiver of a private line, to reach the length byte.
    const uint8_t* text = data + (isPrivate ? 8 : 4);
    av_UI_Chat_LineNotSent(text);
    if (g_taps.chatNotSent) g_taps.chatNotSent(text);
}

// Sends the waiting lines that can go now; once no call is left, the rest cannot go at all.
void FlushChat() {
    ChatWaiting& w = g_chatWaiting;
    while (w.count) {
        const bool isPrivate = w.isPrivate[w.head] != 0;
        // Once the call is over nothing is written; each waiting line gets the no-route code, is
        // reported as not sent, and leaves the ring.
        const uint16_t r = Live() ? WriteChat(w.data[w.head], w.length[w.head], isPrivate) : av_ADT_kNoRoute;
        // Stops at the first line that still has to wait, because sending a later one would change
        // the order.
        if (Live() && MustWait(r)) return;
        if (r != av_ADT_kOK) NotSent(w.data[w.head], isPrivate, r);
        // The slot is freed only after NotSent, which reads the text inside it.
        w.head = static_cast<uint16_t>((w.head + 1) % kChatWaiting);
        w.count--;
    }
}

}  // namespace

uint16_t av_Session_SendChat(const char* text, uint16_t length) {
    // An empty call carries no line: it sends what waits, then writes an empty message that lets
    // go of lines everyone has acknowledged.
    if (length == 0 || !text) {
        FlushChat();
        const uint16_t port = Net16(av_RFP_kStreamId);
        uint16_t seq = av_ADT_Stream_Unacked(port, 0);
        const uint16_t r = av_ADT_Packet_Write(port, nullptr, 0, nullptr, 0, &seq, 0, kChatFlags);
        if (r == av_ADT_kOK) g_chatFirst = seq;
        return r;
    }
    // The length byte, at most 253 characters and a zero byte.
    uint16_t chars = static_cast<uint16_t>(length - 2);
    // The text's real length limits the count, so nothing is read past its end. At most 8 + 1 +
    // 253 + 1 = 263 bytes are then written to data.
    const uint16_t given = static_cast<uint16_t>(av_Str_Length(text, 253));
    if (chars > given) chars = given;
    if (length < 2) chars = 0;
    uint8_t data[kChatBytes] = {};
    uint16_t pos = 0;
    const bool priv = g_privateTarget != nullptr;
    av_Put16(data, priv ? kKindPrivate : kKindPublic);
    av_Put16(data + 2, static_cast<uint16_t>(av_Tick_Now()));
    pos = 4;
    if (priv) {
        av_PutNet32(data + 4, g_privateTarget->cP_Source);
        pos = 8;
    }
    data[pos] = static_cast<uint8_t>(chars);
    std::memcpy(data + pos + 1, text, chars);
    data[pos + 1 + chars] = 0;
    const uint16_t total = static_cast<uint16_t>(pos + chars + 2);
    // Lines typed earlier go first; only if none is left waiting may the new one be written
    // directly.
    FlushChat();
    // Without a call there is nobody to wait for: the send state says "Not connected".
    if (!Live()) return WriteChat(data, total, priv);
    ChatWaiting& w = g_chatWaiting;
    // Stands as the answer when earlier lines still wait, since the new line is then not tried at
    // all.
    uint16_t r = av_ADT_kWindowFull;
    if (w.count == 0) {
        r = WriteChat(data, total, priv);
        if (!MustWait(r)) {
            if (r != av_ADT_kOK) NotSent(data, priv, r);
            return r;
        }
    }
    // The ring is full, so the newest line is refused and reported, and those waiting keep their
    // places.
    if (w.count == kChatWaiting) {
        NotSent(data, priv, r);
        return r;
    }
    // The first free slot behind the waiting lines, wrapping at the end of the ring.
    const uint16_t at = static_cast<uint16_t>((w.head + w.count) % kChatWaiting);
    std::memcpy(w.data[at], data, total);
    w.length[at] = total;
    w.isPrivate[at] = priv ? 1 : 0;
    w.count++;
    // A line put in the ring counts as accepted; should it fail later, NotSent reports it.
    return av_ADT_kOK;
}

uint16_t av_Session_ChatWaiting() { return g_chatWaiting.count; }

int av_Session_ChatState() { return g_chatState; }

void av_Session_RefreshChatState() {
    // Without a chat window the last state is kept.
    if (!av_UI_Chat_IsAttached()) return;
    static const char* const kTexts[4] = {"Ready", "Not connected", "No one listening", "Please wait..."};
    const uint16_t backlog = av_ADT_Stream_Backlog(Net16(av_RFP_kStreamId), 0);
    int state;
    // The tests run from the most basic obstacle on: no call or route hides that nobody listens,
    // and that in turn hides a full window.
    if (!Live() || backlog == av_ADT_kNoRoute || backlog == av_ADT_kBadStream)
        state = 1;
    else if (!av_Session_LocalSource->textRequested)
        state = 2;
    else if (backlog == av_ADT_kWindowFull || backlog == av_ADT_kNoBuffer || g_chatWaiting.count)
        state = 3;
    else
        state = 0;
    g_chatState = state;
    av_UI_Chat_SetSendState(state, kTexts[state]);
}

// ---- Icons ----

uint16_t av_Session_SendIcon(const uint8_t* data, uint8_t kind, uint16_t length, bool mark) {
    if (g_iconSending) return 0xFFFF;
    g_iconSending = true;
    const uint16_t port = Net16(av_RFP_kStreamId);
    uint16_t result = av_ADT_kOK;
    if (length == 0 || !data) {
        // Names the number after the last chunk as the first still offered, so the icon sent
        // before is withdrawn.
        uint16_t seq = static_cast<uint16_t>(g_iconSeq + 1);
        result = av_ADT_Packet_Write(port, nullptr, 0, nullptr, 0, &seq, 1, kIconFlags);
        g_iconSending = false;
        return result;
    }
    if (length > av_CP_kIconBytes) length = av_CP_kIconBytes;
    g_iconNumber = static_cast<uint16_t>(g_iconNumber + 1);
    // The number wraps past 0, the value that stands for no icon sent yet.
    if (g_iconNumber == 0) g_iconNumber = 1;
    // Rounded up to a multiple of 4: an icon of 630 bytes is announced and sent as 632.
    const uint32_t total = (uint32_t(length) + 3) & ~3u;
    uint32_t sent = 0;
    bool firstChunk = true;
    // The first number still offered. It stays at the previous icon's last chunk unless mark moves
    // it to this icon's first one.
    uint16_t remembered = g_iconSeq;
    uint8_t chunk[4 + kIconChunk] = {};
    while (sent < total) {
        uint16_t pos = 0;
        av_Put16(chunk, kKindIcon);
        av_Put16(chunk + 2, g_iconNumber);
        pos = 4;
        uint32_t room = kIconChunk;
        if (firstChunk) {
            chunk[4] = kind;
            chunk[5] = static_cast<uint8_t>(total >> 16);
            chunk[6] = static_cast<uint8_t>(total >> 8);
            chunk[7] = static_cast<uint8_t>(total);
            pos = 8;
            // The icon's head takes 4 bytes of the first chunk: a total of 3000 goes as 1376, 1380
            // and 244.
            room -= 4;
        }
        uint32_t n = total - sent;
        if (n > room) n = room;
        // Bytes past the icon's own (the rounding) go as zeros.
        const uint32_t real = sent < length ? (length - sent < n ? length - sent : n) : 0;
        std::memcpy(chunk + pos, data + sent, real);
        std::memset(chunk + pos + real, 0, n - real);
        const uint16_t chunkLength = static_cast<uint16_t>(pos + n);
        if (Live()) av_Session_Budget_Charge(n + 20 + (firstChunk ? 4 : 0));
        uint16_t seq = remembered;
        result = av_ADT_Packet_Write(port, chunk, chunkLength, nullptr, 0, &seq, 1, kIconFlags);
        // Stops at the first chunk the channel refuses; the caller gets its code, and the chunks
        // already accepted stay sent.
        if (result != av_ADT_kOK) break;
        av_Log_TextInt(3, "Write packet data length = ", static_cast<int>(n));
        g_iconSeq = seq;
        if (firstChunk && mark) {
            // With mark, this icon's first chunk becomes the oldest still offered, and the empty
            // message that follows lets the previous icon go at once.
            remembered = seq;
            uint16_t s2 = seq;
            av_ADT_Packet_Write(port, nullptr, 0, nullptr, 0, &s2, 1, kIconFlags);
        }
        firstChunk = false;
        sent += n;
    }
    g_iconSending = false;
    return result;
}

// ---- Rate control and the send budget ----

uint16_t av_Session_ClampRate(uint32_t asked, bool recording, uint32_t maxRate, uint32_t recordRate) {
    uint32_t rate = asked;
    if (rate < kMinRate) rate = kMinRate;
    // While recording, the recording's rate is the cap instead of the user's maximum, not the
    // smaller of the two.
    const uint32_t cap = recording ? recordRate : maxRate;
    if (rate > cap) rate = cap;
    // The floor wins over a low cap: 200 asked with a cap of 80 gives 80, but with a cap of 0 it
    // gives 4.
    if (rate < kMinRate) rate = kMinRate;
    return static_cast<uint16_t>(rate > 0xFFFF ? 0xFFFF : rate);
}

void av_Session_SetSendRate(uint32_t asked) {
    const bool recording = av_Record_IsRecording();
    int32_t recordRate = av_Record_GetRate();
    // A negative rate would become a huge cap when made unsigned; 0 leads to the floor instead.
    if (recordRate < 0) recordRate = 0;
    const uint16_t rate = av_Session_ClampRate(asked, recording, g_maxRate, static_cast<uint32_t>(recordRate));
    if (rate == g_sendRate) return;
    g_sendRate = rate;
    // The bucket counts bits, so a rate of 80 is set as 81920.
    if (g_budgetMade) av_BW_Bucket_SetRate(&g_budget, uint32_t(rate) * 1024, 2000, true);
}

uint16_t av_Session_SendRate() { return g_sendRate; }
uint16_t av_Session_WantedRate() { return g_wantedRate; }
uint16_t av_Session_MaxRate() { return g_maxRate; }

uint32_t av_Session_Budget_Charge(uint32_t bytes) {
    const uint32_t bits = bytes * 8;
    // Charges without asking, so the level may go below zero; 100 bytes take off 800.
    g_budget.level -= static_cast<int32_t>(bits);
    return bits;
}

// Stricter than the audio check, which allows a level below zero down to the low-water mark.
bool av_Session_Budget_CanSend() { return g_budget.level > 0; }

void av_Session_Budget_MarkLow() {
    if (g_budget.level < g_lowWater) g_lowWater = g_budget.level;
}

bool av_Session_Budget_AudioCheck() {
    g_lastAudioCheck = av_Tick_Now();
    // Audio may go on a budget that others have overdrawn: with a mark of -4000 it still passes at
    // -3000.
    return g_budget.level >= g_lowWater;
}

int32_t av_Session_Budget_Level() { return g_budget.level; }

// ---- Session tick ----

void av_Session_Tick() {
    if (!av_Session_LocalSource) return;
    cP* owner = nullptr;
    uint16_t length = 0;
    // Control packets are handled first, so the chat and announcements below already see the new
    // requests and routes.
    while (uint8_t* m = av_RFP_LPacket_Get(&owner, &length)) {
        if (g_controlTap) g_controlTap(m, length, owner);
        // The handlers read further fields only after their own length tests; this one covers the
        // header's class.
        if (length >= 8) {
            switch (av_RFP_Header_Class(m)) {
                case av_RFP_kClassREQ: HandleLocalRequest(m, length); break;
                case av_RFP_kClassSAA: HandleAnnouncement(owner, m, length); break;
                case av_RFP_kClassERR: HandleError(m, length); break;
                case av_RFP_kClassRCA: HandleCancel(m, length); break;
                default: break;
            }
        }
        av_RFP_LPacket_Free(m);
    }
    // Tried on each tick, since a window may have opened or a listener appeared without anything
    // being typed.
    FlushChat();
    // Lines everyone acknowledged are let go, so that the window shows its room while nobody types.
    if (!g_chatWaiting.count && av_ADT_Stream_Backlog(Net16(av_RFP_kStreamId), 0) == av_ADT_kWindowFull)
        av_Session_SendChat(nullptr, 0);
    av_Session_RefreshChatState();
    const int32_t now = av_Tick_Now();
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        // The announcement timer is shared, but each participant's request has its own.
        if (!p->cP_RequestsActive || !av_Tick_After(now, p->cP_NextRequest)) continue;
        p->cP_NextRequest = av_Tick_Add(now, kRepeatTicks);
        SendRequest(p);
    }
    if (Live()) {
        // Announcements are repeated only after someone has requested the stream; the first
        // request sends one by itself.
        if (g_requestSeen && av_Tick_After(now, av_Session_LocalSource->lastAnnounce)) av_Session_AnnounceLocal(true);
        CaptionTick();
    } else {
        // The first request of the next call then counts as new even if its mode byte is the same.
        g_requestSeen = false;
    }
    if (g_iconResend) {
        // Cleared before the call, so a session change during the resend asks for another one.
        g_iconResend = false;
        av_VI_Icon_Resend();
    }
}

// ---- Taps and statistics ----

void av_Session_SetTaps(const av_Session_Taps& taps) { g_taps = taps; }
// Null takes the tap away, as av_Session_Tick tests it before each call.
void av_Session_SetControlTap(void (*tap)(const uint8_t*, uint16_t, cP*)) { g_controlTap = tap; }
void av_Session_SetDataTap(void (*tap)(const uint8_t*, uint16_t, cP*)) { g_dataTap = tap; }
// Points to the live counters, which go on changing; av_Session_Initialize sets them to zero.
const av_Session_Stats* av_Session_Stats_Get() { return &g_stats; }
