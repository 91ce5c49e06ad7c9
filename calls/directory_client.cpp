// Directory client: transactions (pool, pending list, resends with an adaptive timeout, matching
// replies to requests) and the registration family with its state machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "calls/directory_internal.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "platform/random.h"
#include "transport/bytes.h"
#include "calls/glue.h"
#include "transport/log.h"
#include "transport/memory.h"
#include "transport/tick.h"

// state is null before av_DS_Initialize has succeeded and after av_DS_Shutdown, which is what the
// null tests in the functions below are for.
av_DS_Module av_DS;
av_DS_Field av_DS_Name{1, 20};
av_DS_Field av_DS_Email{3, 48};
av_DS_Field av_DS_Info{5, 20};

namespace {

constexpr int kPoolSize = 10;
// Sends of one packet in all: the first plus eleven resends, since av_DS_CheckRetries counts down
// before it sends and gives up at 0.
constexpr int kSends = 12;
constexpr int kReceiveBuffers = 20;
constexpr int32_t kKeepAliveTicks = 3000;

uint16_t g_testLocalPort = 0;
uint16_t g_testServerPort = 0;
// Bumped whenever the server name changes or the client goes, so that a look-up that ends later
// than that is ignored.
uint32_t g_generation = 0;

int32_t Now() { return av_Tick_Now(); }
int32_t Jitter() { return av_Util_Random() & 31; }

void LogLastOctet(const char* text, uint32_t addr) {
    av_Log_TextInt(3, text, static_cast<int>(plat_Net_NetToHost32(addr) & 255));
}

// A request of the registration family to the known server, reporting into status; none, with
// the status marked not sent, when there is no server address or no free transaction.
av_DS_Request* ToServer(uint8_t type, uint8_t* status) {
    av_DS_Request* r = av_DS.serverAddr ? av_DS_BuildRequest(type, 0) : nullptr;
    if (r)
        r->status = status;
    else
        *status = av_DS_kNotSent;
    return r;
}

// Writes an option record at pos when it fits; answers the position after it.
int PutOption(uint8_t* packet, int pos, uint8_t tag, uint8_t flags, const void* data, int length) {
    // Tag, flags, 16-bit length, then the data: the 32-byte version block takes 36 bytes. An
    // option that doesn't fit is left out whole and pos comes back unchanged, so a packet never
    // ends in half a record.
    if (pos + 4 + length > av_DS_kPacketSize) return pos;
    packet[pos] = tag;
    packet[pos + 1] = flags;
    av_Put16(packet + pos + 2, static_cast<uint16_t>(length));
    std::memcpy(packet + pos + 4, data, static_cast<size_t>(length));
    return pos + 4 + length;
}

int PutField(uint8_t* packet, int pos, av_DS_Field& f) {
    f.changed = 0;
    return PutOption(packet, pos, f.tag, f.show == 0 ? 1 : 0, f.text, f.size);
}

// text starts with its length byte and is cut to the field's width; null leaves the field alone. A
// change while registered goes to the server at once, otherwise the next av_DS_Register carries
// it.
void SetField(av_DS_Field& f, const uint8_t* text, uint8_t show) {
    if (!text) return;
    const int length = text[0] < f.size ? text[0] : f.size;
    // An equal prefix isn't enough: with "Anna" stored and "Ann" given, three characters match but
    // the fourth isn't 0, so the field has changed.
    const bool same = show == f.show && std::memcmp(f.text, text + 1, static_cast<size_t>(length)) == 0 &&
                      (length == f.size || f.text[length] == 0);
    if (same) return;
    f.show = show;
    f.changed = 1;
    std::memset(f.text, 0, sizeof f.text);
    std::memcpy(f.text, text + 1, static_cast<size_t>(length));
    if (av_DS_IsRegistered()) av_DS_UpdateName();
}

// Copies at most 254 characters, which leaves a terminator in the buffer. Bumping the generation
// makes a look-up still running for the old name worthless, and clearing resolving lets a new one
// start beside it.
void StoreName(av_DS_StateRecord* s, const char* name) {
    const size_t length = std::strlen(name);
    s->serverNameLength = static_cast<uint32_t>(length > 255 ? 255 : length);
    std::memset(s->serverName, 0, sizeof s->serverName);
    std::memcpy(s->serverName, name, s->serverNameLength > 254 ? 254 : s->serverNameLength);
    g_generation++;
    av_DS.resolving = false;
}

void BuildVersionBlock(uint8_t* v) {
    std::memset(v, 0, 32);
    v[0] = 1;
    v[1] = 0x14;
    av_Put16(v + 2, 0x2011);
    std::memcpy(v + 4, "Win 2.1b3", 9);
    std::memcpy(v + 21, "Web", 3);
}

bool AllZero(const uint8_t* p, int n) {
    for (int i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

// ---- Looking the server name up off the loop thread ----

struct Lookup {
    // A private copy of the name, so the background thread never reads state that the loop thread
    // may change or free.
    char name[255];
    uint32_t generation;
    uint32_t address;
};

void LookupWork(void* arg) {
    auto* l = static_cast<Lookup*>(arg);
    l->address = av_Net_ResolveHost(l->name);
}

// Back on the loop thread with the result. It counts only if the client is still there and the
// name hasn't been set again since; an address of 0 or all ones means not found.
void LookupDone(void* arg) {
    auto* l = static_cast<Lookup*>(arg);
    av_DS_StateRecord* s = av_DS.state;
    if (s && l->generation == g_generation) {
        av_DS.resolving = false;
        if (l->address != 0 && l->address != 0xFFFFFFFFu) {
            av_DS.serverAddr = l->address;
            av_DS_Register();
        } else {
            av_Log_Text(1, "!directory server name not found");
            // As when a registration goes unanswered: the state machine backs off and tries again.
            s->regStatus = av_DS_kNoResponse;
        }
    }
    delete l;
}

// Pending status in the registering state keeps av_DS_CheckTimers waiting until LookupDone has set
// an address or a failure. A look-up already running for the same name is not doubled.
void StartLookup(av_DS_StateRecord* s) {
    s->state = av_DS_kRegistering;
    s->regStatus = av_DS_kPending;
    if (av_DS.resolving) return;
    auto* l = new Lookup{};
    std::memcpy(l->name, s->serverName, sizeof l->name);
    l->generation = g_generation;
    av_DS.resolving = true;
    plat_Loop_RunInBackground(LookupWork, LookupDone, l, [](void* arg) { delete static_cast<Lookup*>(arg); });
}

// ---- Reply handlers of the registration family ----

int8_t Code(const uint8_t* data) { return static_cast<int8_t>(data[3]); }
bool IsError(const uint8_t* data) { return (data[0] & 0x20) != 0; }

// The counts of a registration or keep-alive reply, when it carries them whole.
void TakeCounts(const uint8_t* data, int length) {
    if (length < 8) return;
    av_DS_StateRecord* s = av_DS.state;
    s->serverCount = static_cast<int16_t>(av_Get16(data + 4) & 0x3FFF);
    s->usersOnline = static_cast<int16_t>(av_Get16(data + 6));
    av_UI_Dir_SetServerCounts(s->serverCount, s->usersOnline);
}

// A reply of the registration family from a server that is no longer the current one completes
// its request but leaves the registration alone.
bool FromCurrentServer(const av_DS_Request* r) {
    return r->serverAddr == av_DS.serverAddr && r->serverPort == av_DS.serverPort;
}

void OnRegisterReply(const uint8_t* data, int length, av_DS_Request* r) {
    av_DS_StateRecord* s = av_DS.state;
    // av_DS_SetStatus puts the error in regStatus, and idle with an error makes av_DS_CheckTimers
    // back off and try again. Code -4 instead asks for a new user ID: pending holds the idle state
    // still until OnUserIdReply registers.
    if (IsError(data)) {
        av_DS_SetStatus(r, data[3]);
        av_Log_TextInt(1, "!Registration error = ", Code(data));
        if (!FromCurrentServer(r)) return;
        s->state = av_DS_kIdle;
        if (Code(data) == -4) {
            s->regStatus = av_DS_kPending;
            av_DS_RequestUserID();
        }
        return;
    }
    if (!FromCurrentServer(r)) {
        av_DS_SetStatus(r, av_DS_kDone);
        return;
    }
    TakeCounts(data, length);
    if (length >= 12) {
        s->serverValue = static_cast<int16_t>(av_Get16(data + 8));
        s->serverVersion = static_cast<int16_t>(av_Get16(data + 10));
    }
    // Success resets what failures had built up: the back-off starts at 500 again and the next
    // keep-alive is due in kKeepAliveTicks.
    s->keepAliveStatus = 0;
    s->state = av_DS_kRegistered;
    s->backoff = 500;
    s->regDeadline = av_Tick_Add(Now(), kKeepAliveTicks);
    av_DS_SetStatus(r, av_DS_kDone);
    av_DS_RequestMOTD();
}

void OnKeepAliveReply(const uint8_t* data, int length, av_DS_Request* r) {
    av_DS_StateRecord* s = av_DS.state;
    if (IsError(data)) {
        av_DS_SetStatus(r, data[3]);
        av_Log_TextInt(1, "!Keep alive error = ", Code(data));
        if (!FromCurrentServer(r)) return;
        // Idle is set before av_DS_Register, which moves the state on; the other way round the new
        // registration would be undone. After other errors the idle state registers once
        // regDeadline is past.
        s->state = av_DS_kIdle;
        if (Code(data) == -14) {
            av_Log_Text(1, "!Repeat registration");
            av_DS_Register();
        }
        return;
    }
    if (!FromCurrentServer(r)) {
        av_DS_SetStatus(r, av_DS_kDone);
        return;
    }
    TakeCounts(data, length);
    av_DS_FindServerMessage(data, length, 8);
    s->regDeadline = av_Tick_Add(Now(), kKeepAliveTicks);
    av_DS_SetStatus(r, av_DS_kDone);
}

void OnUnregisterReply(const uint8_t* data, int, av_DS_Request* r) {
    // Doesn't ask FromCurrentServer: av_DS_SetServer clears the address right after unregistering,
    // so the answer that matters here comes from the old server.
    av_DS_StateRecord* s = av_DS.state;
    if (IsError(data)) {
        av_DS_SetStatus(r, data[3]);
        av_Log_TextInt(1, "!Unregistration error = ", Code(data));
    } else {
        if (s->state == av_DS_kUnregistering) av_Log_Text(3, "Unregistration complete");
        av_DS_SetStatus(r, av_DS_kDone);
    }
    if (s->state != av_DS_kUnregistering) return;
    s->state = av_DS_kIdle;
    s->unregStatus = 0;
    // The registration at a new server follows the unregistration's end, answered or refused.
    if (s->reRegister) {
        s->reRegister = 0;
        av_DS_Register();
    }
}

void OnUserIdReply(const uint8_t* data, int, av_DS_Request* r) {
    av_DS_StateRecord* s = av_DS.state;
    if (IsError(data)) {
        av_DS_SetStatus(r, data[3]);
        av_Log_TextInt(1, "!GetUID error = ", Code(data));
        return;
    }
    av_DS_SetStatus(r, av_DS_kDone);
    if (!FromCurrentServer(r)) return;
    // The ID is at bytes 4 to 11, which RegistrationReplyValid has checked to be there. It must be
    // in the state before av_DS_Register, which would otherwise find zeros and ask for an ID
    // again.
    std::memcpy(s->userId, data + 4, 8);
    av_CC_SetUserId(s->userId);
    av_Settings_SetUserID(s->userId);
    av_DS_Register();
}

// An error reply needs only the 4 bytes ProcessOne has checked, as its code is in byte 3. A user
// ID reply must reach byte 11; the other types read their optional parts only after testing the
// length.
bool RegistrationReplyValid(uint8_t type, const uint8_t* data, int length) {
    if (IsError(data)) return true;
    return type != av_DS_kGetUID || length >= 12;
}

void HandleReply(av_DS_Request* r, const uint8_t* data, int length) {
    switch (data[0] & 0x0F) {
        case av_DS_kRegister: OnRegisterReply(data, length, r); break;
        case av_DS_kUnregister: OnUnregisterReply(data, length, r); break;
        case av_DS_kQuery: av_DS_OnQueryReply(data, length, r); break;
        case av_DS_kGetUID: OnUserIdReply(data, length, r); break;
        case av_DS_kConnect: av_DS_OnConnectReply(data, length, r); break;
        case av_DS_kKeepAlive: OnKeepAliveReply(data, length, r); break;
        case av_DS_kConfM: av_DS_OnConfReply(data, length, r); break;
        case av_DS_kMOTD: av_DS_OnMOTDReply(data, length, r); break;
        case av_DS_kGroupM: av_DS_OnGroupReply(data, length, r); break;
        case av_DS_kUserQuery: av_DS_OnUserQueryReply(data, length, r); break;
        default: break;
    }
}

// Takes byte 0 apart: the top two bits must be 0, 0x10 marks a reply, 0x20 an error and the low
// four bits are the type. So 0x33 is an error reply to type 3. Nothing is changed until a pending
// request matches and the reply is found valid.
void ProcessOne(const av_Net_Datagram* d) {
    const uint8_t* data = d->data;
    const int length = d->length;
    if (length < 1 || (data[0] & 0xC0)) return;
    if (!(data[0] & 0x10)) {
        av_Log_TextInt(1, (data[0] & 0x20) ? "!Unknown server type = " : "!Unexpected client type = ", data[0] & 0x3F);
        return;
    }
    if (length < 4) {
        av_Log_TextInt(1, "!Short directory reply, length = ", length);
        return;
    }
    const uint8_t type = data[0] & 0x0F;
    av_DS_Request* r = av_DS_FindRequest(d->srcIP, d->srcPort, type, data[1], data[2]);
    av_DS_StateRecord* s = av_DS.state;
    if (!r) {
        // Nobody can tell a late answer of the server from a forger's guess at a sequence byte, so
        // a reply that matches nothing changes nothing, the timeout included.
        av_Log_TextInt(1, "No request for reply type = ", data[0] & 0x3F);
        return;
    }
    const bool valid = (type == av_DS_kRegister || type == av_DS_kUnregister || type == av_DS_kGetUID ||
                        type == av_DS_kKeepAlive)
                           ? RegistrationReplyValid(type, data, length)
                           : av_DS_ReplyValid(r, data, length);
    // The request stays pending, so a whole reply or a resend can still complete it.
    if (!valid) {
        av_Log_TextInt(1, "!Malformed directory reply dropped, type = ", type);
        return;
    }
    // A round trip is measured only when the packet went out once. After a resend nobody can tell
    // which copy was answered, so the timeout is raised instead.
    if (r->sendCount == 1)
        av_DS_UpdateRto(s, av_Tick_Diff(Now(), r->lastSend));
    else
        av_DS_RaiseRto(s);
    HandleReply(r, data, length);
    // Freed after the handler, which still writes through r; a request the handler sends takes
    // another slot of the pool meanwhile.
    av_DS_FreeRequest(r);
}

}  // namespace

// ---- Round-trip estimate ----

void av_DS_UpdateRto(av_DS_StateRecord* s, int32_t sample) {
    // Worked from the starting values with a sample of 90: the deviation becomes 160/16 = 10, the
    // smoothed time (15*250+90)/16 = 240, the candidate 240+20 = 260 and the timeout (250+260)/2 =
    // 255.
    if (sample < 0) sample = 0;
    // Measured against the old average, so it has to come before rttSmoothed is updated.
    const int64_t diff = static_cast<int64_t>(sample) - s->rttSmoothed;
    s->rttDeviation = static_cast<int32_t>((15 * static_cast<int64_t>(s->rttDeviation) + (diff < 0 ? -diff : diff)) / 16);
    s->rttSmoothed = static_cast<int32_t>((15 * static_cast<int64_t>(s->rttSmoothed) + sample) / 16);
    int64_t candidate = static_cast<int64_t>(s->rttSmoothed) + 2 * static_cast<int64_t>(s->rttDeviation);
    if (candidate < 100) candidate = 100;
    int64_t rto = (s->rto + candidate) / 2;
    s->rto = static_cast<int32_t>(rto > av_DS_kMaxRto ? av_DS_kMaxRto : rto);
}

void av_DS_RaiseRto(av_DS_StateRecord* s) {
    // One fifth more, so 250 gives 300, and never above av_DS_kMaxRto.
    const int64_t rto = static_cast<int64_t>(s->rto) * 120 / 100;
    s->rto = static_cast<int32_t>(rto > av_DS_kMaxRto ? av_DS_kMaxRto : rto);
}

// ---- Start, stop, housekeeping ----

void av_DS_Initialize(const char* serverName) {
    // Starts from an empty module. If the state can't be allocated, state stays null; if the
    // socket can't be opened, state exists but socketOpen stays false and av_DS_Idle does nothing.
    av_DS = av_DS_Module{};
    char name[256] = {};
    if (serverName) std::snprintf(name, sizeof name, "%s", serverName);
    av_DS_RemoveSpaces(name);
    BuildVersionBlock(av_DS.versionBlock);

    auto* s = static_cast<av_DS_StateRecord*>(av_Mem_AllocZero(sizeof(av_DS_StateRecord)));
    if (!s) return;
    av_DS.state = s;
    StoreName(s, name);

    av_Pool_Initialize(&av_DS.pool, sizeof(av_DS_Request), kPoolSize);
    s->state = av_DS_kIdle;
    av_DS.serverAddr = 0;
    av_DS.serverPort = plat_Net_HostToNet16(g_testServerPort ? g_testServerPort : av_DS_kServerPort);
    s->regDeadline = av_Tick_Add(Now(), 0x7FFFFFFF);
    s->rttDeviation = 0;
    s->rttSmoothed = 250;
    s->rto = 250;
    s->backoff = 500;
    // From the system's random source: a reply is only believed when it carries the sequence byte
    // of a request in flight, so the bytes must not be the same on every start.
    if (!plat_Random_Bytes(s->sequence + 1, 10)) {
        av_Log_Text(1, "!No random source for directory sequence numbers");
        for (int t = 1; t <= 10; t++) s->sequence[t] = static_cast<uint8_t>(av_Util_Random());
    }
    s->serverVersion = 1;
    s->serverValue = 0;
    av_DS.resultCount = 0;

    av_Net_SocketRecord& sock = av_DS.socket;
    sock.port = plat_Net_HostToNet16(g_testLocalPort ? g_testLocalPort : av_DS_kClientPort);
    sock.receive = av_DS_OnReceive;
    av_Net_Socket_FillReceive(&sock, kReceiveBuffers);
    if (av_Net_Socket_Open(&sock) != 0) {
        av_Log_Text(1, "can't open udp stream");
        return;
    }
    av_DS.socketOpen = true;
    av_Queue_Initialize(&av_DS.replies, 0, 0);
    av_Net_Socket_CheckBuffers(&sock);

    // ID and key are loaded before registering, since av_DS_BuildRequest copies both into the
    // packet and a zero ID makes av_DS_Register ask for one first.
    av_Settings_InitUserID();
    av_Settings_GetUserID(s->userId);
    av_Settings_InitUserKey();
    av_Settings_GetUserKey(s->key);
    av_CC_SetUserId(s->userId);
    av_DS_Register();
}

// The order matters: queued datagrams are released while the queue exists, requests go back before
// their pool is disposed of, and the key is wiped before its memory is freed. Freeing the requests
// also detaches them from queries that outlive the client.
void av_DS_Shutdown() {
    av_DS_StateRecord* s = av_DS.state;
    if (!s) return;
    if (av_DS.socketOpen) {
        while (auto* d = static_cast<av_Net_Datagram*>(av_Queue_Get(&av_DS.replies))) av_Net_Datagram_Release(d);
        av_Net_Socket_Close(&av_DS.socket);
        av_Queue_Dispose(&av_DS.replies);
    }
    av_Queue_Dispose(&av_DS.socket.freeReceive);
    while (av_DS.pending) av_DS_FreeRequest(av_DS.pending);
    av_Pool_Dispose(&av_DS.pool);
    std::memset(s->key, 0, sizeof s->key);
    av_Mem_Free(s);
    // Kept outside av_DS so the count survives the reset; otherwise a look-up ending after a
    // restart could be taken for the new session's.
    g_generation++;
    av_DS = av_DS_Module{};
}

// Replies come before retries, so that an answer already queued stops a needless resend, and the
// timers come last, so that they see the statuses both have set.
void av_DS_Idle() {
    if (!av_DS.state || !av_DS.socketOpen) return;
    av_DS_ProcessReplies();
    av_DS_CheckRetries();
    av_DS_CheckTimers();
}

// Only queues; the work is done in av_DS_Idle. The queue holds the datagram until
// av_DS_ProcessReplies or av_DS_Shutdown releases it.
void av_DS_OnReceive(av_Net_Datagram* datagram) { av_Queue_Put(&av_DS.replies, datagram); }

void av_DS_SetPortsForTest(uint16_t localPort, uint16_t serverPort) {
    g_testLocalPort = localPort;
    g_testServerPort = serverPort;
}

// ---- Transactions ----

av_DS_Request* av_DS_NewRequest() {
    if (!av_DS.state) return nullptr;
    auto* r = static_cast<av_DS_Request*>(av_Pool_Alloc(&av_DS.pool));
    if (!r) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->next = av_DS.pending;
    if (av_DS.pending) av_DS.pending->prev = r;
    av_DS.pending = r;
    return r;
}

void av_DS_FreeRequest(av_DS_Request* r) {
    if (!r) return;
    // Only if the query still waits on this request; one that has gone on to a newer request keeps
    // that link.
    if (r->query && r->query->pending == r) r->query->pending = nullptr;
    r->query = nullptr;
    r->create = nullptr;
    if (r->prev)
        r->prev->next = r->next;
    else if (av_DS.pending == r)
        av_DS.pending = r->next;
    if (r->next) r->next->prev = r->prev;
    r->next = r->prev = nullptr;
    av_Pool_Free(&av_DS.pool, r);
}

// All five must agree, so a reply from another host or port, or to an earlier sequence number,
// finds nothing. packet[0] holds the bare type, without reply or error bits.
av_DS_Request* av_DS_FindRequest(uint32_t serverAddr, uint16_t serverPort, uint8_t type, uint8_t sequence,
                                 uint8_t subtype) {
    for (av_DS_Request* r = av_DS.pending; r; r = r->next)
        if (r->packet[0] == type && r->packet[1] == sequence && r->packet[2] == subtype &&
            r->serverAddr == serverAddr && r->serverPort == serverPort)
            return r;
    return nullptr;
}

void av_DS_SetStatus(av_DS_Request* r, uint8_t value) {
    if (r->status) *r->status = value;
    if (av_DS_Query* q = av_DS_WaitingQuery(r))
        if (&q->status != r->status) q->status = value;
}

// Null when the query has since been started anew with another request, so an old answer can't
// write into it.
av_DS_Query* av_DS_WaitingQuery(av_DS_Request* r) {
    return r->query && r->query->pending == r ? r->query : nullptr;
}

void av_DS_Send(av_DS_Request* r) {
    if (!r) return;
    const int32_t now = Now();
    if (r->serverAddr == 0) {
        av_DS_SetStatus(r, av_DS_kNotSent);
        // Stays pending on a deadline the sweep reaches, so that it is given up after its sends.
        r->deadline = av_Tick_Add(now, av_DS.state->rto);
        return;
    }
    av_DS_SetStatus(r, av_DS_kPending);
    auto* buffer = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    // No send buffer is free: sendCount and the deadline stay as they are. On a resend that
    // deadline is already past, so the next sweep tries again.
    if (!buffer) return;
    std::memcpy(buffer->data, r->packet, static_cast<size_t>(r->length));
    buffer->length = static_cast<uint16_t>(r->length);
    r->deadline = av_Tick_Add(now, av_DS.state->rto + Jitter());
    r->lastSend = now;
    r->sendCount++;
    av_Net_Udp_Send(buffer, &av_DS.socket, r->serverAddr, r->serverPort);
}

void av_DS_CheckRetries() {
    if (!av_DS.state) return;
    const int32_t now = Now();
    for (av_DS_Request* r = av_DS.pending; r;) {
        av_DS_Request* next = r->next;
        if (av_Tick_After(now, r->deadline)) {
            if (--r->sendsLeft > 0) {
                av_DS_Send(r);
            } else {
                // Silence from the current server is reported as av_DS_kNoResponse, on which the
                // state machine and the browser act; a server already left gets its own code, so
                // that its silence isn't taken for a loss of the new one.
                if (r->serverAddr == av_DS.serverAddr) {
                    av_DS_SetStatus(r, av_DS_kNoResponse);
                    char text[64];
                    std::snprintf(text, sizeof text, "!No response from server msg addr %d ", r->packet[0]);
                    av_DS_LogAddress(text, r->serverAddr);
                } else {
                    av_DS_SetStatus(r, av_DS_kNoResponseOld);
                }
                av_DS_FreeRequest(r);
            }
        }
        r = next;
    }
}

void av_DS_ProcessReplies() {
    // Each datagram is released after handling, so handlers must copy what they want to keep.
    if (!av_DS.state) return;
    while (auto* d = static_cast<av_Net_Datagram*>(av_Queue_Get(&av_DS.replies))) {
        ProcessOne(d);
        av_Net_Datagram_Release(d);
    }
}

// Byte 0 is the type, 1 the sequence, 2 the subtype, then user ID at 4 and key at 12. A user ID
// request leaves bytes 2 onwards 0, as there may be no ID yet. The caller adds options, sets
// length and status where needed, and sends.
av_DS_Request* av_DS_BuildRequest(uint8_t type, uint8_t subtype) {
    av_DS_StateRecord* s = av_DS.state;
    av_DS_Request* r = av_DS_NewRequest();
    if (!r) return nullptr;
    r->packet[0] = type;
    r->packet[1] = s->sequence[type]++;
    if (type != av_DS_kGetUID) {
        r->packet[2] = subtype;
        std::memcpy(r->packet + 4, s->userId, 8);
        std::memcpy(r->packet + 12, s->key, 8);
    }
    r->length = av_DS_kHeaderSize;
    r->sendsLeft = kSends;
    // Fixed per request, so resends and matching stay with the server asked even if the current
    // one changes.
    r->serverAddr = av_DS.serverAddr;
    r->serverPort = av_DS.serverPort;
    return r;
}

void av_DS_LogAddress(const char* text, uint32_t addr) {
    char line[160], dotted[32];
    plat_Net_AddressToDotted(addr, dotted, sizeof dotted);
    std::snprintf(line, sizeof line, "%s%s", text, dotted);
    av_Log_Text(3, line);
}

bool av_DS_IsRegistered() { return av_DS.state && av_DS.state->state == av_DS_kRegistered; }

// ---- Registration family ----

void av_DS_Register() {
    // Gets there in stages, the early ones ending with a later call back to this function: find
    // the address, by look-up if the name isn't dotted, then get a user ID if there is none, then
    // send.
    av_DS_StateRecord* s = av_DS.state;
    if (!s) return;
    av_DS_LogAddress("Registering at: ", av_DS.serverAddr);
    if (av_DS.serverAddr == 0) {
        if (s->serverNameLength == 0) {
            s->regStatus = av_DS_kNotSent;
            return;
        }
        const uint32_t dotted = plat_Net_DottedToAddress(s->serverName);
        if (dotted == 0xFFFFFFFFu || dotted == 0) {
            // The look-up must not freeze the program; the registration goes on when it ends.
            StartLookup(s);
            return;
        }
        av_DS.serverAddr = dotted;
    }
    if (AllZero(s->userId, 8)) {
        s->regStatus = av_DS_kPending;
        av_DS_RequestUserID();
        return;
    }
    av_DS_Request* r = ToServer(av_DS_kRegister, &s->regStatus);
    if (!r) return;
    int pos = PutOption(r->packet, av_DS_kHeaderSize, 11, 0, av_DS.versionBlock, 32);
    pos = PutField(r->packet, pos, av_DS_Name);
    pos = PutField(r->packet, pos, av_DS_Email);
    pos = PutField(r->packet, pos, av_DS_Info);
    r->length = pos;
    av_DS.registrations++;
    s->state = av_DS_kRegistering;
    av_DS_Send(r);
}

void av_DS_RequestUserID() {
    av_DS_StateRecord* s = av_DS.state;
    if (!s) return;
    if (av_DS.serverAddr == 0) {
        s->regStatus = av_DS_kNotSent;
        return;
    }
    LogLastOctet("requesting new UID from ", av_DS.serverAddr);
    // Reports into regStatus, so a failure to get an ID is retried by the same back-off as a
    // failed registration.
    av_DS_Request* r = ToServer(av_DS_kGetUID, &s->regStatus);
    if (!r) return;
    av_PutNet32(r->packet + 20, av_Net_LocalIP);
    av_Put16(r->packet + 24, 5001);
    r->length = 28;
    av_DS_Send(r);
}

void av_DS_KeepAlive() {
    av_DS_StateRecord* s = av_DS.state;
    if (!s) return;
    av_DS_Request* r = ToServer(av_DS_kKeepAlive, &s->keepAliveStatus);
    if (r) av_DS_Send(r);
}

void av_DS_UpdateName() {
    av_DS_StateRecord* s = av_DS.state;
    if (!s) return;
    av_DS_Request* r = ToServer(av_DS_kKeepAlive, &s->keepAliveStatus);
    // The changed marks stay set when no request could be made, so a later update or registration
    // still sends the values.
    if (!r) return;
    int pos = av_DS_kHeaderSize;
    for (av_DS_Field* f : {&av_DS_Name, &av_DS_Email, &av_DS_Info})
        if (f->changed) pos = PutField(r->packet, pos, *f);
    r->length = pos;
    LogLastOctet("Updating name at ", av_DS.serverAddr);
    av_DS_Send(r);
}

void av_DS_RequestMOTD() {
    if (!av_DS.state || av_DS.serverAddr == 0) return;
    LogLastOctet("requesting new MOTD from ", av_DS.serverAddr);
    av_DS_Request* r = av_DS_BuildRequest(av_DS_kMOTD, 0);
    if (r) av_DS_Send(r);
}

void av_DS_Unregister() {
    av_DS_StateRecord* s = av_DS.state;
    if (!s) return;
    // Unregistering even without an address, so that the state machine moves on from here.
    s->state = av_DS_kUnregistering;
    av_DS_Request* r = ToServer(av_DS_kUnregister, &s->unregStatus);
    if (!r) return;
    LogLastOctet("Unregistering at ", av_DS.serverAddr);
    av_DS_Send(r);
}

// ---- The registration state machine ----

void av_DS_CheckTimers() {
    av_DS_StateRecord* s = av_DS.state;
    if (!s) return;
    const int32_t now = Now();
    const bool past = av_Tick_After(now, s->regDeadline);
    switch (s->state) {
        case av_DS_kRegistered:
            // The deadline isn't moved here; the pending status is what keeps a second keep-alive
            // from going out before the reply sets both.
            if (s->keepAliveStatus == 0 && past) {
                av_DS_KeepAlive();
            } else if (s->keepAliveStatus == av_DS_kNoResponse) {
                av_Log_Text(1, "!Server Timeout!");
                s->regStatus = av_DS_kNoResponse;
                s->keepAliveStatus = 0;
                s->state = av_DS_kIdle;
            } else if (s->keepAliveStatus == av_DS_kNotSent) {
                // No transaction was free: try again a little later rather than never.
                s->keepAliveStatus = 0;
                s->regDeadline = av_Tick_Add(now, s->rto);
            }
            break;
        case av_DS_kIdle:
            // Pending in the idle state means that a user ID has been asked for, and its reply
            // registers.
            if (s->serverNameLength == 0 || s->regStatus == av_DS_kPending) break;
            // Turns a failure into a wait once: the cleared status sends the next calls to the
            // deadline test below. The wait doubles from 500 to 16000, since 8000 is still under
            // 12000 and 16000 isn't.
            if (s->regStatus != 0) {
                s->regDeadline = av_Tick_Add(now, s->backoff + Jitter());
                s->regStatus = 0;
                if (s->backoff < 12000) s->backoff *= 2;
            } else if (past) {
                av_Log_TextInt(1, "!Retry Registration ", now);
                av_DS_Register();
            }
            break;
        case av_DS_kUnregistering:
            // Anything but pending ends the wait, so an unanswered or unsent unregistration
            // doesn't hold up the new server.
            if (s->unregStatus == av_DS_kPending) break;
            s->unregStatus = 0;
            s->state = av_DS_kIdle;
            if (s->reRegister) {
                s->reRegister = 0;
                av_DS_Register();
            }
            break;
        case av_DS_kRegistering:
            // Any end of the registration but success (which leaves this state) returns to idle.
            if (s->regStatus != av_DS_kPending && s->regStatus != 0) s->state = av_DS_kIdle;
            break;
        default:
            break;
    }
}

// ---- Settings ----

void av_DS_SetServer(const char* name) {
    av_DS_StateRecord* s = av_DS.state;
    if (!s || !name) return;
    char clean[256] = {};
    std::snprintf(clean, sizeof clean, "%s", name);
    av_DS_RemoveSpaces(clean);
    const bool differs = std::strncmp(clean, s->serverName, 254) != 0 || std::strlen(clean) != s->serverNameLength;
    if (differs || av_DS.serverAddr == 0) {
        StoreName(s, clean);
        if (s->state != av_DS_kIdle) {
            // Unregistering comes first because it needs the old address, which the request keeps.
            // The registration at the new server waits for its end, as reRegister asks.
            av_DS_Unregister();
            av_DS.serverAddr = 0;
            s->reRegister = 1;
            return;
        }
        av_DS.serverAddr = 0;
        av_DS_Register();
        return;
    }
    if (s->state == av_DS_kIdle) av_DS_Register();
}

void av_DS_SetUserName(const uint8_t* text, uint8_t show) { SetField(av_DS_Name, text, show); }
void av_DS_SetUserEmail(const uint8_t* text, uint8_t show) { SetField(av_DS_Email, text, show); }
void av_DS_SetUserInfo(const uint8_t* text, uint8_t show) { SetField(av_DS_Info, text, show); }

// ---- Status ----

int av_DS_GetStatus() {
    // 3 is registered, 1 registering and 0 anything else, unregistering included; the browser
    // sends only at 3.
    if (!av_DS.state) return 0;
    if (av_DS.state->state == av_DS_kRegistered) return 3;
    if (av_DS.state->state == av_DS_kRegistering) return 1;
    return 0;
}

const char* av_DS_GetServerName(uint16_t* length) {
    if (!av_DS.state) {
        if (length) *length = 0;
        return nullptr;
    }
    if (length) *length = static_cast<uint16_t>(av_DS.state->serverNameLength);
    return av_DS.state->serverName;
}

int16_t av_DS_GetServerVersion() { return av_DS.state ? av_DS.state->serverVersion : 1; }
uint32_t av_DS_GetServerAddr() { return av_DS_IsRegistered() ? av_DS.serverAddr : 0; }
uint16_t av_DS_GetServerPort() { return av_DS.serverPort; }
uint32_t av_DS_GetSessionCount() { return av_DS.registrations; }

void av_DS_GetServerCounts(int16_t* usersOnline, int16_t* serverCount) {
    if (usersOnline) *usersOnline = av_DS.state ? av_DS.state->usersOnline : 0;
    if (serverCount) *serverCount = av_DS.state ? av_DS.state->serverCount : 0;
}

// ---- Text helpers ----

bool av_DS_CleanText(char* text) {
    if (!text) return false;
    static const char kBad[] = "\"=<>|*?()+^./\\\x7F";
    bool replaced = false;
    // The loop stops at the terminator, which strchr would otherwise find in kBad. At most 256
    // characters are looked at; "a/b" becomes "a_b" and gives true.
    for (int i = 0; i < 256 && text[i]; i++)
        if (std::strchr(kBad, text[i])) {
            text[i] = '_';
            replaced = true;
        }
    return replaced;
}

void av_DS_RemoveSpaces(char* text) {
    if (!text) return;
    char* out = text;
    for (const char* in = text; *in; in++)
        if (*in != ' ') *out++ = *in;
    *out = 0;
}

// Fills all 8 bytes, padded with zeros. A password of 8 or more characters leaves no terminator,
// and null gives all zeros.
void av_DS_CopyPassword(const char* source, uint8_t field[8]) {
    std::memset(field, 0, 8);
    if (!source) return;
    for (int i = 0; i < 8 && source[i]; i++) field[i] = static_cast<uint8_t>(source[i]);
}

void av_DS_Zero(void* buffer, int count) {
    if (buffer && count > 0) std::memset(buffer, 0, static_cast<size_t>(count));
}
