// Media session control: what media flow in each direction once a peer is connected (the local
// announcement and one request per participant), the audio header, captions, chat lines and icons
// on the acknowledged data channel, relaying, the send rate and the local send budget.
#pragma once
#include <cstdint>

struct av_Net_Delivery;
struct cP;

// ---- Capability bits (host order in the records, big-endian on the wire) ----
enum : uint32_t {
    // Each video layer has three bits: every ninth frame (always wanted with the layer), every
    // third, and every frame.
    av_Session_kGreyLow = 0x45,          // 0x40, 0x04, 0x01
    av_Session_kGreyHigh = 0x8A,         // 0x80, 0x08, 0x02
    av_Session_kLossless = 0x230,        // 0x200, 0x20, 0x10
    av_Session_kColourLow = 0x2C00,      // 0x2000, 0x800, 0x400
    av_Session_kColourHigh = 0x1C000,    // 0x10000, 0x8000, 0x4000
    av_Session_kVideoBits = 0x1EEFF,
    av_Session_kPublicAudio = 0x100,
    av_Session_kPrivate1 = 0x100000,
    av_Session_kPrivate2 = 0x200000,
    av_Session_kPrivateBits = 0x300000,
    av_Session_kAudioBits = 0x300100,
    av_Session_kCaptionBit = 0x1000,
    av_Session_kTextBit = 0x80000000,
    av_Session_kAlwaysBit = 0x40000000,
};

// The local source: what this program offers and what its receivers request.
struct av_Session_LocalSourceRecord {
    uint32_t localIP;        // network order
    uint32_t requestedBits;  // bits last requested of the local source
    uint32_t offeredBits;    // written by every announcement
    uint32_t defaultOffer;   // mask given to every receiver; -1 at start
    uint8_t live;            // a peer is connected or a recording runs
    uint8_t connected;
    uint8_t audioRequested;
    uint8_t audioOffered;    // microphone on
    uint8_t videoRequested;
    uint8_t colourRequested;
    uint8_t videoOffered;
    uint8_t colourOffered;
    uint8_t betterImageOffered;
    uint8_t textRequested;
    uint8_t textOffered;
    uint8_t captionRequested;
    uint8_t captionOffered;
    int32_t lastAnnounce;    // tick
};
// None until the session starts.
extern av_Session_LocalSourceRecord* av_Session_LocalSource;
void av_Session_AnnounceLocal(bool force);

void av_Session_Initialize();
void av_Session_Shutdown();
// Creates the session receive queue (start-up, after the session itself).
void av_Session_InitQueues();

void av_Session_ReceiveTick();
// Whether a drain would find anything: deliveries on the session receive queue or messages the
// data channel delivered (the datagram layer asks between the datagrams of one read).
bool av_Session_ReceivePending();
// One message the data channel delivered in order (16-byte header, kind head, data): a chat line,
// an icon chunk, or an error packet in place of a lost line. Nothing beyond length is read.
void av_Session_OnDataMessage(const uint8_t* message, uint16_t length, cP* owner);
void av_Session_Tick();
// The session layer's packet entry: media and connection-control deliveries; owns the record.
void av_Session_OnAudioPacket(av_Net_Delivery* delivery);
// Drops deliveries that have waited on the session receive queue for 'ticks' or more.
void av_Session_TossStale(int32_t ticks);
// Deliveries waiting on the session receive queue (diagnostics and tests).
uint32_t av_Session_QueuedCount();
// Whether deliveries from the participant wait on the session receive queue: stopping its media
// now would drop them.
bool av_Session_QueuedFor(const cP* p);
// Set while a drain ran for more than a second (the video decoder reads it).
extern uint8_t av_Session_Late;

// Per participant. Addresses and stream id in network order.
void av_Session_OpenConnection(cP* p, uint32_t source, const char* name, uint32_t peerAddr, uint16_t streamId);
void av_Session_Start(cP* p);
void av_Session_Stop(cP* p);
void av_Session_StopReceive(cP* p);
void av_Session_DeriveWants(cP* p);
void av_Session_ApplyWants(cP* p);
void av_Session_StartVideo(cP* p, bool force);
bool av_Session_SetPrivateTarget(cP* p);
void av_Session_ClearPrivateTarget();
cP* av_Session_PrivateTarget();
void av_Session_SetRelaySource(cP* p, bool on);
// A participant's audio is sent on as the local source's (in place of the microphone's).
bool av_Session_RelayingAudio();
// Preferences, kbit/s.
void av_Session_SetWantedRate(uint16_t kbits);
void av_Session_SetMaxRate(uint16_t kbits);
// The local source's live and connected flags.
void av_Session_SetConnected(uint8_t live, uint8_t connected);
// The routing layer's word that the local announcement names this AC identifier.
void av_Session_NewSourceSession(uint32_t ac);
// The local source's data-channel session number as announced (0 before start-up).
uint8_t av_Session_DataSession();

// ---- Audio ----
constexpr uint16_t av_Session_kAudioHeader = 20;
constexpr uint16_t av_Session_kPrivateAudioHeader = 24;
constexpr uint16_t av_Session_kPrivateFlag = 0x1000;
constexpr uint16_t av_Session_kEndOfSpurt = 0x203C;

// A send buffer for one audio packet: the payload pointer, its room and the header length (24
// with a private target, else 20); none without a buffer.
uint8_t* av_Session_AudioAlloc(uint16_t* room, uint16_t* headerLength);
// Sends the packet whose payload av_Session_AudioAlloc gave. Answers true when it went out; the
// buffer is returned otherwise (no peer, budget exhausted).
bool av_Session_AudioSend(uint8_t* payload, uint16_t headerLength, uint16_t payloadLength, uint16_t code,
                          uint16_t field);

// The audio media header: written from offset 8 of a media packet whose payload is already in
// place; answers the packet length (header, payload and pad). Private audio has the 24-byte header
// with the receiver's address (whatever that address is, 0 included), public audio the 20-byte one.
uint16_t av_Session_AudioHeader_Write(uint8_t* packet, uint16_t payloadLength, uint16_t code, uint16_t field,
                                      uint32_t mask, bool isPrivate, uint32_t receiverIP);
struct av_Session_AudioInfo {
    uint16_t code;       // the codec word with pad and private flag cleared
    uint16_t field;      // sequence number or time stamp
    bool isPrivate;
    uint16_t header;     // 20 or 24
    uint16_t payloadLength;
};
enum : int {
    av_Session_kAudioOK = 0,
    av_Session_kNotAudio = 1,      // a codec word outside 0x2000..0x3FFF: another kind of media
    av_Session_kAudioShort = 2,    // header and pad do not fit the bytes received
    av_Session_kAudioOtherReceiver = 3,  // private audio for someone else
};
// Reads the audio header of a media packet of 'length' bytes; localIP network order.
int av_Session_AudioHeader_Read(const uint8_t* packet, uint16_t length, uint32_t localIP, av_Session_AudioInfo* out);

// ---- Captions, chat and icons ----
// caption: length byte and characters (at most 24 are sent).
void av_Session_SendCaption(const uint8_t* caption);
// The local caption (length byte and up to 24 characters) sent by the caption tick.
void av_Session_SetLocalCaption(const uint8_t* caption);
// text: NUL-terminated; length: the character count plus 2 (0: let go of the lines every listener
// has). Answers the data channel's code. In a call, a line that finds the window full or nobody
// receiving the chat yet waits, in order, until it can go, and answers 0; a line that will not go
// (the waiting lines are full, or the call ends first) is shown as not sent (the chat link).
uint16_t av_Session_SendChat(const char* text, uint16_t length);
constexpr uint16_t av_Session_kChatWaiting = 256;
// Chat lines waiting to go (sent from the session tick).
uint16_t av_Session_ChatWaiting();
uint16_t av_Session_SendIcon(const uint8_t* data, uint8_t kind, uint16_t length, bool mark);
// Computes the chat send state and shows it when the chat window is attached.
void av_Session_RefreshChatState();
int av_Session_ChatState();

// ---- Rate control and the send budget ----
// The send rate for a request's rate: at least 4 kbit/s, at most the recording rate while
// recording, else the maximum send rate.
uint16_t av_Session_ClampRate(uint32_t asked, bool recording, uint32_t maxRate, uint32_t recordRate);
void av_Session_SetSendRate(uint32_t asked);
uint16_t av_Session_SendRate();        // kbit/s in force
uint16_t av_Session_WantedRate();      // kbit/s
uint16_t av_Session_MaxRate();         // kbit/s
bool av_Session_Budget_CanSend();
void av_Session_Budget_MarkLow();
uint32_t av_Session_Budget_Charge(uint32_t bytes);
bool av_Session_Budget_AudioCheck();
int32_t av_Session_Budget_Level();

// The private channel bit a target gets from its wanted private bits and the other receivers'.
uint32_t av_Session_ChoosePrivateBit(uint32_t targetWants, uint32_t othersWants);

// What arrived, for the headless peer and tests; each hook may be none.
struct av_Session_Taps {
    void (*audio)(cP* p, uint16_t code, uint16_t field, bool isPrivate, uint16_t payloadLength) = nullptr;
    void (*audioPayload)(cP* p, uint16_t code, uint16_t field, const uint8_t* payload, uint16_t length) = nullptr;
    void (*caption)(cP* p, const uint8_t* caption) = nullptr;
    void (*chat)(cP* p, const uint8_t* text, int isPrivate) = nullptr;  // text: length byte first; none: lost
    void (*chatNotSent)(const uint8_t* text) = nullptr;                 // one of ours that will not go
};
void av_Session_SetTaps(const av_Session_Taps& taps);
// Sees each control message for this node that the session tick takes, before it is handled.
void av_Session_SetControlTap(void (*tap)(const uint8_t* message, uint16_t length, cP* owner));
// Sees each data-channel message the receive drain takes (its packet), before it is handled.
void av_Session_SetDataTap(void (*tap)(const uint8_t* packet, uint16_t length, cP* owner));
// What the session sent and held back (diagnostics and tests).
struct av_Session_Stats {
    uint32_t audioSent = 0;
    uint32_t audioHeld = 0;       // returned for the budget or without a peer
    uint32_t captionsSent = 0;
    uint32_t dropped = 0;         // received packets dropped as malformed or not ours
};
const av_Session_Stats* av_Session_Stats_Get();
