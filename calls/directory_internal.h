// Directory client internals shared by the transaction and registration file and the requests file.
#pragma once
#include <cstdint>

#include "calls/directory_client.h"
#include "transport/datagram.h"
#include "transport/queue.h"

struct av_DS_Request {
    av_DS_Request* next;  // also the pool's link while free
    av_DS_Request* prev;
    uint8_t packet[av_DS_kPacketSize];
    int32_t length;
    int32_t deadline;  // tick of the next resend
    int32_t lastSend;  // tick
    int32_t sendsLeft;
    uint8_t* status;
    uint32_t serverAddr;  // network order
    uint16_t serverPort;  // network order
    uint16_t sendCount;
    av_DS_Query* query;
    av_DS_GroupCreate* create;  // the group creation waiting for its new id
};

// Registration states.
enum : uint8_t {
    av_DS_kIdle = 0,
    av_DS_kRegistering = 1,
    av_DS_kRegistered = 2,
    av_DS_kUnregistering = 3,
};

struct av_DS_StateRecord {
    uint8_t userId[8];
    uint8_t key[8];
    int32_t regDeadline;
    int32_t rttDeviation;
    int32_t rttSmoothed;
    int32_t rto;
    int32_t backoff;
    int16_t usersOnline;
    int16_t serverCount;
    int16_t serverVersion;
    int16_t serverValue;
    uint8_t state;
    uint8_t regStatus;
    uint8_t keepAliveStatus;
    uint8_t unregStatus;
    uint8_t reRegister;
    uint8_t sequence[11];  // per message type 1 to 10
    char serverName[255];
    uint32_t serverNameLength;
};

// One published field (name, e-mail address, information text).
struct av_DS_Field {
    uint8_t tag;
    uint8_t size;
    uint8_t show = 1;
    uint8_t changed = 0;
    char text[48] = {};
};

// Everything the client keeps while it exists; reset by one assignment at start and shutdown.
struct av_DS_Module {
    av_DS_StateRecord* state = nullptr;
    uint32_t serverAddr = 0;  // network order; 0 while not resolved
    uint16_t serverPort = 0;  // network order
    uint8_t versionBlock[32] = {};
    uint32_t registrations = 0;
    av_Pool pool;
    av_DS_Request* pending = nullptr;  // newest first
    av_Queue replies;
    av_Net_SocketRecord socket;
    bool socketOpen = false;
    uint8_t results[av_DS_kResultEntries * av_DS_kResultEntrySize] = {};
    int resultCount = 0;
    bool resolving = false;  // a look-up of the server name runs
};

extern av_DS_Module av_DS;
// The published fields live beside the client: the settings store sets them before it starts.
extern av_DS_Field av_DS_Name, av_DS_Email, av_DS_Info;

constexpr int32_t av_DS_kMaxRto = 6000;  // ticks

bool av_DS_IsRegistered();
// A transaction with its header written for the current server (status pointer unset), or none.
av_DS_Request* av_DS_BuildRequest(uint8_t type, uint8_t subtype);
// Writes the request's status byte, and its waiting query context's when that is another byte.
void av_DS_SetStatus(av_DS_Request* request, uint8_t value);
// A query context waiting for this transaction, or none.
av_DS_Query* av_DS_WaitingQuery(av_DS_Request* request);
void av_DS_LogAddress(const char* text, uint32_t addr);

// Reply handlers of the requests beyond registration. The checks answer whether a reply of that
// type is whole enough to be handled (nothing is read past its length).
bool av_DS_ReplyValid(const av_DS_Request* request, const uint8_t* data, int length);
void av_DS_OnQueryReply(const uint8_t* data, int length, av_DS_Request* request);
void av_DS_OnConnectReply(const uint8_t* data, int length, av_DS_Request* request);
void av_DS_OnConfReply(const uint8_t* data, int length, av_DS_Request* request);
void av_DS_OnMOTDReply(const uint8_t* data, int length, av_DS_Request* request);
void av_DS_OnGroupReply(const uint8_t* data, int length, av_DS_Request* request);
void av_DS_OnUserQueryReply(const uint8_t* data, int length, av_DS_Request* request);
// Hands a tag-13 record (head included, whole inside the reply) to the browser.
void av_DS_ShowServerMessage(const uint8_t* record);
// Looks for a server message among the option records from offset on.
void av_DS_FindServerMessage(const uint8_t* data, int length, int offset);

// For tests: the round-trip update of one sample, on the state's values.
void av_DS_UpdateRto(av_DS_StateRecord* s, int32_t sample);
void av_DS_RaiseRto(av_DS_StateRecord* s);
