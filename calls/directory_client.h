// Directory client: registration at one directory server and every directory request as a
// transaction over UDP (local port 9943 to the server's port 9945), with the replies read into the
// caller's query context or the client's result table.
//
// Every request reports through a status byte owned by its caller: 1 pending, 0 done, 254 not
// sent, 255 no response, 242 no response from a former server, any other value the server's
// error code as a signed byte.
#pragma once
#include <cstdint>

struct av_Net_Datagram;
struct av_DS_Request;

constexpr uint16_t av_DS_kServerPort = 9945;  // host order
constexpr uint16_t av_DS_kClientPort = 9943;  // host order
constexpr int av_DS_kPacketSize = 1400;
constexpr int av_DS_kHeaderSize = 20;
constexpr int av_DS_kResultEntries = 100;
constexpr int av_DS_kResultEntrySize = 28;

// Status bytes.
enum : uint8_t {
    av_DS_kDone = 0,
    av_DS_kPending = 1,
    av_DS_kNoResponseOld = 242,
    av_DS_kNotSent = 254,
    av_DS_kNoResponse = 255,
};

// Message types (byte 0 of a request).
enum : uint8_t {
    av_DS_kRegister = 1,
    av_DS_kUnregister = 2,
    av_DS_kQuery = 3,
    av_DS_kGetUID = 4,
    av_DS_kConnect = 5,
    av_DS_kKeepAlive = 6,
    av_DS_kConfM = 7,
    av_DS_kMOTD = 8,
    av_DS_kGroupM = 9,
    av_DS_kUserQuery = 10,
};

// Result kinds (byte 4 of a listing reply) and their record sizes.
enum : uint8_t {
    av_DS_kKindNone = 0,
    av_DS_kKindUser = 1,        // 28 bytes: user ID (8), name (20)
    av_DS_kKindRoom = 2,        // 32 bytes: room id, members, maximum, flags, unused, name (24)
    av_DS_kKindGroup = 3,       // 52 bytes: id, flags (BE), members (BE16), maximum, unused, name (16), comment (24)
    av_DS_kKindUserInfo = 4,    // 52 bytes: user ID, unused (4), name (20), information (20)
    av_DS_kKindMember = 5,      // 48 bytes: unused, IPv4, unused (8), user ID, unused (4), name (20)
};
int av_DS_RecordSize(uint8_t kind);

// Group flags.
enum : uint32_t {
    av_DS_kGroupPassword = 0x01,
    av_DS_kGroupMadeByClient = 0x02,
    av_DS_kGroupHasInfo = 0x04,
    av_DS_kGroupHasMessage = 0x08,
    av_DS_kGroupHasMembers = 0x10,
    av_DS_kGroupSubGroups = 0x20,
    av_DS_kGroupConference = 0x40,
    av_DS_kGroupListed = 0x80,
    av_DS_kGroupCallable = 0x100,
};

// A listing's query context. Ids are kept as the server sent them (its four bytes in memory order).
struct av_DS_Query {
    int32_t groupId = -1;
    int32_t serverValue = -1;
    int32_t selectId = -1;
    char password[256] = {};
    char queryText[256] = {};
    uint8_t* result = nullptr;
    uint16_t resultSize = 0;
    uint8_t resultKind = 0;
    uint8_t status = 0;
    uint16_t recordCount = 0;
    uint8_t moreBefore = 0;
    uint8_t moreAfter = 0;
    av_DS_Request* pending = nullptr;
    uint8_t* write = nullptr;
};

// The browser's group entry (60 bytes), as connection control keeps the joined group.
struct av_DS_GroupEntry {
    int32_t id;       // as received
    uint32_t flags;   // host order
    uint16_t members;
    uint8_t maxMembers;
    uint8_t unused;
    char name[20];
    char comment[28];
};
static_assert(sizeof(av_DS_GroupEntry) == 60);

// What the browser's Create New Room/Listing dialog fills.
struct av_DS_GroupCreate {
    int32_t groupId = -1;  // the new group's id once the server answered
    uint8_t conference = 0, subGroups = 0, listed = 0, callable = 0;
    uint8_t maxMembers = 0;
    char name[17] = {};
    char comment[25] = {};
    char password[17] = {};
    int32_t parentId = 0;
    char parentPassword[17] = {};
};

// ---- Start, stop, housekeeping ----
void av_DS_Initialize(const char* serverName);
void av_DS_Shutdown();
void av_DS_Idle();
void av_DS_OnReceive(av_Net_Datagram* datagram);

// ---- Settings and the published fields ----
void av_DS_SetServer(const char* name);
// Each as length-prefixed text, with the show flag (only 0 hides).
void av_DS_SetUserName(const uint8_t* text, uint8_t show);
void av_DS_SetUserEmail(const uint8_t* text, uint8_t show);
void av_DS_SetUserInfo(const uint8_t* text, uint8_t show);
// Replaces the characters a server listing cannot take by '_'; answers whether any was replaced.
bool av_DS_CleanText(char* text);
void av_DS_RemoveSpaces(char* text);
void av_DS_CopyPassword(const char* source, uint8_t field[8]);
void av_DS_Zero(void* buffer, int count);

// ---- Status as other modules read it ----
// 3 registered, 1 registering, 0 otherwise.
int av_DS_GetStatus();
const char* av_DS_GetServerName(uint16_t* length);
int16_t av_DS_GetServerVersion();
// The server's address while registered (network order), else 0.
uint32_t av_DS_GetServerAddr();
// The server's port (network order).
uint16_t av_DS_GetServerPort();
uint32_t av_DS_GetSessionCount();
// The counts of the last registration or keep-alive reply.
void av_DS_GetServerCounts(int16_t* usersOnline, int16_t* serverCount);

// ---- Registration family ----
void av_DS_Register();
void av_DS_RequestUserID();
void av_DS_KeepAlive();
void av_DS_UpdateName();
void av_DS_RequestMOTD();
void av_DS_Unregister();

// ---- Transactions ----
av_DS_Request* av_DS_NewRequest();
void av_DS_Send(av_DS_Request* request);
void av_DS_FreeRequest(av_DS_Request* request);
// The pending request a reply answers: its type, sequence byte and subtype, sent to exactly this
// server address and port; none otherwise.
av_DS_Request* av_DS_FindRequest(uint32_t serverAddr, uint16_t serverPort, uint8_t type, uint8_t sequence,
                                 uint8_t subtype);
void av_DS_CheckRetries();
void av_DS_ProcessReplies();
void av_DS_CheckTimers();

// ---- Requests beyond registration ----
void av_DS_Query_Reset(av_DS_Query* query);
// kind 1 names, 2 conferences.
void av_DS_StartQuery(av_DS_Query* query, int kind);
void av_DS_QueryGroups(av_DS_Query* query);
void av_DS_QueryMembers(av_DS_Query* query);
// Fills the result table with the members of the room (its id as received).
void av_DS_QueryRoomMembers(int32_t roomId, uint8_t* status);
void av_DS_QueryUsers(av_DS_Query* query);
// Asks the server for the user's address; the reply places the call. ticket may be none.
void av_DS_Connect(const uint8_t userId[8], const uint8_t* ticket, uint8_t* status);
void av_DS_ConnectV2(const uint8_t userId[8], uint8_t* status);
// room: a 32-byte room record as listed; password may be none.
void av_DS_EnterLeaveRoom(const uint8_t* room, const char* password, bool enter, uint8_t* status);
void av_DS_ManageConference(const uint8_t* password, const char* name, int maxUsers, uint8_t* status);
void av_DS_CreateGroup(av_DS_GroupCreate* group, uint8_t* status);
void av_DS_JoinGroup(const av_DS_GroupEntry* group, const char* password, av_DS_Query* query, uint8_t* status);
void av_DS_LeaveGroup(const av_DS_GroupEntry* group, uint8_t* status);
void av_DS_DeleteGroup(int32_t groupId, uint8_t* status);
// subtype 8 message or 11 information.
void av_DS_GroupText(int32_t groupId, int subtype, const char* password);

// ---- The result table of the room-members query ----
int av_DS_ResultCount();
// The 28-byte user record at index, or none.
const uint8_t* av_DS_ResultAt(int index);
void av_DS_AddResult(const uint8_t* record);

// Option records: the first record with the tag among length bytes of records, or none; a
// record that runs past the end ends the walk.
const uint8_t* av_DS_FindOption(uint8_t tag, const uint8_t* records, int length);

// For tests: the ports the next av_DS_Initialize uses (host order; 0 keeps the standard one).
void av_DS_SetPortsForTest(uint16_t localPort, uint16_t serverPort);
