// Connection control: the call set-up protocol between two copies (class 10 of the transport),
// the connection records, their states, deadlines and re-sends, and the hooks other modules call.
//
// Addresses and ports are kept as they travel (network order). The peer of every message is the
// UDP source of its datagram: replies go there and nowhere else.
#pragma once
#include <cstdint>

struct cP;
struct av_Bookmark_Node;
struct av_File;
struct av_UserProfileRecord;

constexpr int av_CC_kPoolSize = 40;
constexpr int av_CC_kMaxMembers = 20;
constexpr int av_CC_kMessageSize = 1400;
constexpr int av_CC_kHeaderSize = 20;
constexpr int av_CC_kNameSize = 24;    // up to 20 characters and a NUL
constexpr int av_CC_kTextSize = 256;   // server name, reasons: up to 255 characters and a NUL
constexpr int av_CC_kUserBlockSize = 48;
constexpr int av_CC_kVersionBlockSize = 32;
constexpr int av_CC_kMemberEntrySize = 48;
constexpr int av_CC_kOldMemberEntrySize = 36;
constexpr int av_CC_kRoomSize = 36;

// States (CC_State).
enum : int16_t {
    av_CC_kFree = 0,
    av_CC_kNew = -1,
    av_CC_kSentOpen = 1,
    av_CC_kGotOpenAck = 2,
    av_CC_kIncoming = 3,
    av_CC_kSentAccept = 4,
    av_CC_kRefused = 5,
    av_CC_kClosing = 6,
    av_CC_kDead = 7,
    av_CC_kConnected = 8,
    av_CC_kSentHello = 10,
    av_CC_kPlayback = 11,
    av_CC_kPlaybackEnded = 12,
};

// Message types.
enum : uint16_t {
    av_CC_kOpen = 1,
    av_CC_kOpenAck = 2,
    av_CC_kRefuse = 3,
    av_CC_kError = 4,
    av_CC_kAccept = 5,
    av_CC_kAcceptAck = 6,
    av_CC_kKeepAlive = 7,
    av_CC_kClose = 8,
    av_CC_kCloseAck = 9,
    av_CC_kHello = 10,
    av_CC_kAnswer = 11,
};

// Close reasons: also the participant status codes shown for them.
enum : uint16_t {
    av_CC_kReasonHostNotFound = 4,
    av_CC_kReasonNoAnswer = 5,
    av_CC_kReasonTimedOut = 8,
    av_CC_kReasonDisconnected = 9,
};

// Answers to a pending incoming call (av_CC_Answer).
enum : uint16_t {
    av_CC_kAnswerAccept = 1,
    av_CC_kAnswerRefuse = 3,
    av_CC_kAnswerBlacklist = 4,
    av_CC_kAnswerBusy = 5,
    av_CC_kAnswerAcceptQuiet = 6,  // accept without opening the participant's window
};

// The peer's version block, unpacked.
struct av_CC_PeerVersion {
    uint8_t blockVersion;
    uint8_t fieldHigh;
    uint8_t fieldLow;
    uint8_t versionTop;
    uint16_t protocol;
    char platform[17];
    uint8_t zero;
    char edition[12];
};

// One entry of a peer's member list.
struct av_CC_PeerMember {
    uint32_t addr;
    uint32_t addr2;
    uint16_t port;
    uint16_t port2;
    uint32_t word;
    uint8_t userId[8];
    char name[21];
};

// One entry of the local member table (sent as option 11).
struct av_CC_Member {
    uint32_t word;
    uint32_t addr;
    uint16_t stream;
    uint8_t userId[8];
    char name[21];
};

// A local user block (option 2).
struct av_CC_User {
    char name[21];
    uint8_t userId[8];  // as kept in the settings
    uint32_t addr;      // network order
    uint32_t word;
    int32_t roomId;
    uint8_t tail[8];
};

// The connection record. The first word belongs to the pool while the record is free.
struct CC {
    uint32_t CC_ReplyAddr;
    uint32_t CC_PeerAddr;
    uint16_t CC_ReplyPort;
    uint16_t CC_StreamId;
    CC* CC_Next;
    CC* CC_Prev;
    int32_t CC_Resend;  // tick
    int32_t CC_Expiry;  // tick
    int16_t CC_State;
    uint8_t CC_Share;
    uint8_t CC_ShareMembers;
    char CC_PeerName[av_CC_kNameSize];
    uint8_t CC_UserId[8];
    int32_t CC_RoomId;
    uint32_t CC_PeerWord;
    uint32_t CC_PeerSource;
    uint8_t CC_Ticket[8];
    uint8_t CC_PeerTicket[8];
    uint8_t CC_Ticket2[8];
    uint8_t CC_PeerTicket2[8];
    char CC_PeerServer[av_CC_kTextSize];
    uint8_t CC_MemberCount;
    uint16_t CC_IntroPort;
    uint32_t CC_IntroAddr;
    uint8_t CC_PeerShares;
    av_CC_PeerVersion CC_PeerVersion;
    cP* CC_Participant;
    av_CC_PeerMember CC_Members[av_CC_kMaxMembers];
    uint8_t CC_PeerRoom[av_CC_kRoomSize];
    char CC_PeerReason[av_CC_kTextSize];
    uint8_t CC_PeerReasonKind;
    uint16_t CC_ReasonLen;  // the own reason as sent: its length plus 4, rounded down to a multiple of 4
    uint8_t CC_ReasonKind;
    char CC_ReasonText[av_CC_kTextSize];
    av_File* CC_Playback;  // the media file of a playback connection
    av_Bookmark_Node* CC_Bookmark;
};

// ---- Module state other modules read ----
extern CC* av_CC_Head;                // records in use, newest first
extern uint8_t av_CC_AnyConnected;    // a peer is connected or a recording runs
extern uint8_t av_CC_MinVersion;      // lowest protocol version among connected peers
extern uint8_t av_CC_ConnectionsChanged;  // read and cleared by the directory browser
extern uint8_t av_CC_ShareConnect;    // policy flags copied from the user profile
extern uint8_t av_CC_AutoClose;
extern uint8_t av_CC_PLHideButtons;
extern uint8_t av_CC_PLStampMode;
extern av_CC_User av_CC_UserFull;     // sent in Open and Accept
extern av_CC_User av_CC_UserShort;    // sent in Hello and Answer: name and user ID only
extern uint8_t av_VersionBlock[av_CC_kVersionBlockSize];

// ---- Start, stop and settings ----
void av_CC_Initialize();
void av_CC_Shutdown();
void av_CC_SetUserInfo(const av_UserProfileRecord* settings);
void av_CC_SetUserId(const uint8_t id[8]);
void av_CC_SetLocalAddress(uint32_t ip);
void av_CC_SetUserWord(uint32_t word);
void av_CC_SetUserTail(const uint8_t tail[8]);
void av_CC_SetRoomId(int32_t id);

// ---- Calls ----
// The outgoing call: by address (network order), or by host name when address is 0. The name is
// resolved off the loop thread; the call goes on when the answer comes. ticket and userId may be
// none.
void av_CC_Initiate(uint32_t address, const char* name, uint32_t introAddr, uint16_t introPort, uint8_t share,
                    uint8_t shareMembers, const char* displayName, const uint8_t* ticket, const uint8_t* userId);
void av_CC_Answer(cP* p, uint16_t answer, uint8_t share, uint8_t shareMembers);
void av_CC_Close(CC* cc, uint16_t reason);
void av_CC_CloseAll();
void av_CC_DisconnectAll();
void av_CC_CloseForParticipant(cP* p, bool remove);
void av_CC_DropParticipant(cP* p);
void av_CC_Reconnect(cP* p);
bool av_CC_AttachPlayback(CC* cc);
// Sets the own reason sent with the next Refuse (kind 1) or Close (kind 2).
void av_CC_SetReason(CC* cc, uint8_t kind, const char* text);

// The full local user block as Open and Accept send it; a peer's user block (with flag 0) and
// version block read into the record as options 2 and 6 are (playback reads them from its file).
void av_CC_PackUserFull(uint8_t out[av_CC_kUserBlockSize]);
void av_CC_ReadUserBlock(CC* cc, const uint8_t block[av_CC_kUserBlockSize]);
void av_CC_ReadVersionBlock(CC* cc, const uint8_t block[av_CC_kVersionBlockSize]);

// ---- Look-ups and tests ----
CC* av_CC_New(uint32_t address, uint16_t streamId);
void av_CC_Free(CC* cc);
CC* av_CC_Find(uint32_t address, uint16_t streamId);
bool av_CC_IsActive(const CC* cc);
bool av_CC_IsPlayback(const CC* cc);
cP* av_CC_FindParticipantByUser(const uint8_t userId[8]);
bool av_CC_IsUserActive(const uint8_t userId[8]);
void av_CC_OpenUserWindow(const uint8_t userId[8]);
void av_CC_UpdateConnected();
void av_CC_UpdateMinVersion();
// True while a call with the neighbour at exactly ip:port (its routing port, network order) is being
// accepted or is connected: the admission of its requests.
bool av_CC_HasCallWith(uint32_t ip, uint16_t port);
// True while a call with a peer at (or whose source is) ip is being accepted or is connected.
bool av_CC_HasCallFromSource(uint32_t ip);
// Clears the record's participant link when it names p (the participant is being deleted).
void av_CC_ForgetParticipant(CC* cc, cP* p);
int av_CC_CountInUse();

// ---- Message path ----
// A class-10 message of length bytes that arrived in a datagram from srcIP:srcPort.
void av_CC_Receive(const uint8_t* message, int length, uint32_t srcIP, uint16_t srcPort);
void av_CC_Send(uint16_t type, CC* cc, uint32_t address, uint16_t port);
void av_CC_Tick();
// Reads the option records of a message of length bytes into a record (the incoming-call
// decision, for a record it has just made). Malformed options leave the record as it was.
void av_CC_ReadOptions(CC* cc, const uint8_t* message, int length);
