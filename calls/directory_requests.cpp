// Directory requests beyond registration (queries, connect, rooms, conferences, groups, user
// queries) and the handlers of their replies. Every reply is checked whole against its length
// before anything is read from it or stored.
#include <cstring>

#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "calls/directory_internal.h"
#include "calls/rooms.h"
#include "transport/bytes.h"
#include "transport/log.h"
#include "calls/bridge.h"

namespace {

// Bytes of one member record in a connect reply. av_DS_ReplyValid multiplies it by the member
// count to learn how long the reply must be.
constexpr int kRoomMemberSize = 36;
// Query texts are preceded by a one-byte count, so 255 is the longest that can be expressed. The
// longest packet built with such a text is a group query: 24 + 2 + 16 + 1 + 255 = 298 bytes, sent
// as 300.
constexpr int kMaxText = 255;

// Next multiple of four for lengths of zero or more: 26 gives 28, and 28 stays 28.
int RoundUp4(int n) { return (n + 3) & ~3; }
// A null text counts as empty. The scan stops at max, so a full field without a terminator is
// accepted.
int TextLength(const char* text, int max) {
    if (!text) return 0;
    int n = 0;
    while (n < max && text[n]) n++;
    return n;
}

// A request that needs the registered state; none (and status 254) when it cannot be built.
av_DS_Request* Registered(uint8_t type, uint8_t subtype, uint8_t* status) {
    // No request is built while the client is not registered. Callers return on null, with the
    // status already written here.
    av_DS_Request* r = av_DS_IsRegistered() ? av_DS_BuildRequest(type, subtype) : nullptr;
    if (!r && status) *status = av_DS_kNotSent;
    return r;
}

// Last step of each request here. av_DS_BuildRequest leaves the status pointer unset, so the
// length and pointer must be in place before the send. A null status is allowed; av_DS_GroupText
// passes one.
void Finish(av_DS_Request* r, int length, uint8_t* status) {
    r->length = length;
    r->status = status;
    av_DS_Send(r);
}

// A query context waits for the transaction from now on.
void Attach(av_DS_Query* q, av_DS_Request* r) {
    // The reset comes first because it frees a request still bound to this context; run after the
    // linking, it would free the new one. It also clears recordCount and resultKind, so callers
    // must read those before attaching.
    av_DS_Query_Reset(q);
    q->pending = r;
    r->query = q;
}

// Writes a 16-bit length and the text (at most max characters) at pos; answers the end.
int PutPassword(uint8_t* p, int pos, const char* text, int max) {
    // With pos 24 and the text "abc", the length 3 goes to byte 24, the text to bytes 26 to 28,
    // and 29 is returned. A null or empty text still takes the two length bytes.
    const int n = TextLength(text, max);
    av_Put16(p + pos, static_cast<uint16_t>(n));
    if (n) std::memcpy(p + pos + 2, text, static_cast<size_t>(n));
    return pos + 2 + n;
}

// Fills a field of fixed width. Bytes after a shorter text stay as they were in the packet, a text
// of full width gets no terminator, and the result is the end of the field, not of the text.
int PutText(uint8_t* p, int pos, const char* text, int size) {
    const int n = TextLength(text, size);
    if (n) std::memcpy(p + pos, text, static_cast<size_t>(n));
    return pos + size;
}

// The request's subtype, as sent.
uint8_t Subtype(const av_DS_Request* r) { return r->packet[2]; }
// Bit 0x20 of the first byte marks an error reply; the low four bits of the same byte hold the
// message type.
bool IsError(const uint8_t* data) { return (data[0] & 0x20) != 0; }

// Where the records of a listing reply begin, by the subtype of the query; 0 for no listing.
int ListingStart(const av_DS_Request* r) {
    if ((r->packet[0] & 0x0F) == av_DS_kUserQuery) return 8;
    switch (Subtype(r)) {
        case 5:
        case 7: return 8;
        // Three 32-bit words at bytes 8, 12 and 16 precede the records. Subtype 10 has two such
        // words, so its records begin at 16. OnListingReply reads these words and must agree with
        // the offsets.
        case 8: return 20;
        case 10: return 16;
        default: return 0;
    }
}

// Tells which record kinds are counted for the query that was sent. OnListingReply still copies
// the bytes of a refused kind and stores its number, but adds nothing to recordCount.
bool KindAccepted(const av_DS_Request* r, uint8_t kind) {
    if ((r->packet[0] & 0x0F) == av_DS_kUserQuery) return kind == 1 || kind == 4 || kind == 5;
    switch (Subtype(r)) {
        case 5:
        case 7: return kind == 1 || kind == 2 || kind == 4;
        case 8: return kind == 3;
        case 10: return kind == 1 || kind == 4;
        default: return false;
    }
}

// Appends the reply's records at the context's write position, clipped to the room left, and adds
// them to recordCount. It relies on av_DS_ReplyValid having checked that the reply reaches as far
// as ListingStart.
void OnListingReply(const uint8_t* data, int length, av_DS_Request* r) {
    av_DS_Query* q = av_DS_WaitingQuery(r);
    if (!q || !q->result) {
        // The browser has moved on to another query with this context.
        av_DS_SetStatus(r, av_DS_kNotSent);
        return;
    }
    // Byte 5 carries two flags: bit 0 for more records after these, bit 1 for more before them. A
    // value of 2 sets moreBefore alone.
    q->moreAfter = data[5] & 1;
    q->moreBefore = (data[5] >> 1) & 1;
    const int start = ListingStart(r);
    if ((r->packet[0] & 0x0F) == av_DS_kQuery && Subtype(r) == 8) {
        q->serverValue = static_cast<int32_t>(av_GetNet32(data + 8));
        q->groupId = static_cast<int32_t>(av_GetNet32(data + 12));
        q->selectId = static_cast<int32_t>(av_GetNet32(data + 16));
    } else if ((r->packet[0] & 0x0F) == av_DS_kQuery && Subtype(r) == 10) {
        q->serverValue = static_cast<int32_t>(av_GetNet32(data + 8));
        q->groupId = static_cast<int32_t>(av_GetNet32(data + 12));
        // This reply has no third word, so selectId is marked as not given.
        q->selectId = -1;
    }
    // Room is measured from the write position, not from the buffer's start: with resultSize 1000
    // and 280 bytes already stored, 720 remain.
    const int room = static_cast<int>(q->result + q->resultSize - q->write);
    int copied = length - start;
    if (copied > room) copied = room;
    if (copied > 0) {
        std::memcpy(q->write, data + start, static_cast<size_t>(copied));
        q->write += copied;
    } else {
        copied = 0;
    }
    q->resultKind = data[4];
    // The kind is tested before the division because av_DS_RecordSize answers 0 for a kind it does
    // not know. Whole records are counted: 140 copied bytes of a 28-byte kind add 5.
    if (q->resultKind == 0)
        av_Log_Text(3, "Match not found");
    else if (KindAccepted(r, q->resultKind))
        q->recordCount = static_cast<uint16_t>(q->recordCount + copied / av_DS_RecordSize(q->resultKind));
    av_DS_SetStatus(r, av_DS_kDone);
}

void OnRoomMembersReply(const uint8_t* data, int length, av_DS_Request* r) {
    // An entry is taken when its full size lies within the reply, so a partial one at the end is
    // ignored. av_DS_QueryRoomMembers emptied the table when it sent the request; entries are
    // appended from there.
    for (int pos = 8; pos + av_DS_kResultEntrySize <= length; pos += av_DS_kResultEntrySize) av_DS_AddResult(data + pos);
    av_DS_SetStatus(r, av_DS_kDone);
}

// The error reply of any request beyond registration: the code to the status byte, a log line
// and, for the types that may carry one, the server message.
void OnError(const uint8_t* data, int length, av_DS_Request* r, const char* text, bool message) {
    av_DS_SetStatus(r, data[3]);
    // Logged as a signed byte, so code 254 appears as -2.
    av_Log_TextInt(1, text, static_cast<int8_t>(data[3]));
    if (message) av_DS_FindServerMessage(data, length, 4);
}

// Text from offset to the end of the reply, terminated, to the server message window.
void ShowText(const uint8_t* data, int length, int offset) {
    // The extra byte holds the terminator of a text that fills a whole packet. A reply shorter
    // than offset shows an empty text.
    char text[av_DS_kPacketSize + 1];
    int n = length - offset;
    if (n < 0) n = 0;
    if (n > av_DS_kPacketSize) n = av_DS_kPacketSize;
    std::memcpy(text, data + offset, static_cast<size_t>(n));
    text[n] = 0;
    av_UI_ShowMOTD(text);
}

// A 20-byte name field, terminated.
void NameField(const uint8_t* field, char out[21]) {
    std::memcpy(out, field, 20);
    out[20] = 0;
}

// The 20-byte name field may lack a terminator, so the call is started with a terminated copy.
// That copy is local and ends with this function.
void CallUser(uint32_t addr, const uint8_t* nameField, const uint8_t* userId) {
    char name[21];
    NameField(nameField, name);
    av_CC_Initiate(addr, nullptr, 0, 0, av_CC_ShareConnect, av_CC_ShareConnect, name, nullptr, userId);
}

}  // namespace

// These sizes turn copied bytes into record counts in OnListingReply, so they must match the
// records the server sends. 0 stands for an unknown kind.
int av_DS_RecordSize(uint8_t kind) {
    switch (kind) {
        case av_DS_kKindUser: return 28;
        case av_DS_kKindRoom: return 32;
        case av_DS_kKindGroup: return 52;
        case av_DS_kKindUserInfo: return 52;
        case av_DS_kKindMember: return 48;
        default: return 0;
    }
}

// ---- Requests ----

void av_DS_Query_Reset(av_DS_Query* q) {
    if (!q) return;
    // The back link is compared because the request may no longer belong to this context; in that
    // case it is forgotten here, not freed.
    if (q->pending && q->pending->query == q) av_DS_FreeRequest(q->pending);
    q->pending = nullptr;
    q->recordCount = 0;
    q->status = av_DS_kPending;
    q->resultKind = 0;
    q->moreBefore = q->moreAfter = 0;
    // Rewinding makes the next reply fill the buffer from its start. The old bytes stay in place
    // until overwritten.
    q->write = q->result;
}

void av_DS_StartQuery(av_DS_Query* q, int kind) {
    if (!q) return;
    // A kind other than 1 or 2, or a context without a result buffer, is refused before anything
    // is built, so a request already attached to the context is left alone.
    if ((kind != 1 && kind != 2) || !q->result) {
        q->status = av_DS_kNotSent;
        return;
    }
    av_DS_Request* r = Registered(av_DS_kQuery, kind == 1 ? 5 : 7, &q->status);
    if (!r) return;
    const int n = TextLength(q->queryText, kMaxText);
    r->packet[20] = static_cast<uint8_t>(n);
    std::memcpy(r->packet + 21, q->queryText, static_cast<size_t>(n));
    Attach(q, r);
    // The length is a multiple of four that covers the text and at least one byte after it: n = 2
    // ends the text at 23 and gives 24, n = 3 ends it at 24 and gives 28.
    Finish(r, 24 + 4 * ((n + 1) / 4), &q->status);
}

void av_DS_QueryGroups(av_DS_Query* q) {
    if (!q) return;
    av_DS_Request* r = Registered(av_DS_kQuery, 8, &q->status);
    if (!r) return;
    av_PutNet32(r->packet + 20, static_cast<uint32_t>(q->groupId));
    // The place of the query text depends on the password. Without one the count byte is at 26 and
    // the text at 27; with 16 characters they are at 42 and 43.
    int pos = PutPassword(r->packet, 24, q->password, 16);
    const int n = TextLength(q->queryText, kMaxText);
    r->packet[pos] = static_cast<uint8_t>(n);
    std::memcpy(r->packet + pos + 1, q->queryText, static_cast<size_t>(n));
    pos += 1 + n;
    Attach(q, r);
    Finish(r, RoundUp4(pos), &q->status);
}

void av_DS_QueryMembers(av_DS_Query* q) {
    if (!q) return;
    av_DS_Request* r = Registered(av_DS_kQuery, 10, &q->status);
    if (!r) return;
    av_PutNet32(r->packet + 20, static_cast<uint32_t>(q->groupId));
    const int n = TextLength(q->queryText, kMaxText);
    r->packet[24] = static_cast<uint8_t>(n);
    std::memcpy(r->packet + 25, q->queryText, static_cast<size_t>(n));
    Attach(q, r);
    // The same as rounding 25 + n up to four: n = 3 gives 28 and n = 4 gives 32. Unlike in
    // av_DS_StartQuery, no byte is kept free after the text.
    Finish(r, 28 + 4 * (n / 4), &q->status);
}

void av_DS_QueryRoomMembers(int32_t roomId, uint8_t* status) {
    av_DS_Request* r = Registered(av_DS_kQuery, 4, status);
    if (!r) return;
    av_PutNet32(r->packet + 20, static_cast<uint32_t>(roomId));
    // Emptied once the request exists, so an attempt that cannot be built keeps the earlier
    // results.
    av_DS.resultCount = 0;
    Finish(r, 24, status);
}

void av_DS_QueryUsers(av_DS_Query* q) {
    if (!q) return;
    if (!q->result) {
        q->status = av_DS_kNotSent;
        return;
    }
    // The context is input here: resultKind becomes the subtype, and result holds recordCount
    // items of 8 bytes.
    av_DS_Request* r = Registered(av_DS_kUserQuery, q->resultKind, &q->status);
    if (!r) return;
    int n = q->recordCount;
    // The count is cut to what the buffer can hold, then to what fits after the 20-byte header.
    // With resultSize 100, at most 12 items are sent.
    if (n > q->resultSize / 8) n = q->resultSize / 8;
    if (n > (av_DS_kPacketSize - 20) / 8) n = (av_DS_kPacketSize - 20) / 8;
    std::memcpy(r->packet + 20, q->result, static_cast<size_t>(8 * n));
    // Must come after the copy and the count: Attach clears recordCount and resultKind, and the
    // reply will be written over the items in result.
    Attach(q, r);
    Finish(r, 20 + 8 * n, &q->status);
}

void av_DS_Connect(const uint8_t userId[8], const uint8_t* ticket, uint8_t* status) {
    if (!userId) return;
    // Servers with a version above 0 get the user query form, which carries no ticket. The form
    // below has the id at 20 and the ticket at 28, 36 bytes in all.
    if (av_DS_GetServerVersion() > 0) {
        av_DS_ConnectV2(userId, status);
        return;
    }
    av_DS_Request* r = Registered(av_DS_kConnect, 1, status);
    if (!r) return;
    av_Log_Text(3, "Connecting ");
    std::memcpy(r->packet + 20, userId, 8);
    if (ticket) std::memcpy(r->packet + 28, ticket, 8);
    Finish(r, 36, status);
}

void av_DS_ConnectV2(const uint8_t userId[8], uint8_t* status) {
    if (!userId) return;
    // No context is attached, and av_DS_OnUserQueryReply depends on that: a null r->query tells it
    // to place a call instead of storing a listing.
    av_DS_Request* r = Registered(av_DS_kUserQuery, 3, status);
    if (!r) return;
    av_Log_Text(3, "Connecting version 2 ");
    std::memcpy(r->packet + 20, userId, 8);
    Finish(r, 28, status);
}

void av_DS_EnterLeaveRoom(const uint8_t* room, const char* password, bool enter, uint8_t* status) {
    // The room id is 4 bytes in network order and is copied to the packet unchanged; 0 is refused
    // as no room.
    if (!room || av_GetNet32(room) == 0) {
        if (status) *status = av_DS_kNotSent;
        return;
    }
    av_DS_Request* r = Registered(av_DS_kConnect, enter ? 2 : 3, status);
    if (!r) return;
    // The call layer is told after the request could be built, so an attempt without registration
    // leaves its rooms and calls untouched. Both forms are 32 bytes long, and leaving writes
    // nothing in the password field.
    if (enter) {
        av_Log_Text(3, "Connecting ");
        av_CC_SetRoom(room, password);
        av_DS_CopyPassword(password, r->packet + 24);
    } else {
        av_Log_Text(3, "Disconnecting ");
        av_CC_CloseRoomCalls(room, av_DS.serverAddr, av_DS.serverPort);
    }
    std::memcpy(r->packet + 20, room, 4);
    Finish(r, 32, status);
}

void av_DS_ManageConference(const uint8_t* password, const char* name, int maxUsers, uint8_t* status) {
    if (!name || !*name) {
        if (status) *status = av_DS_kNotSent;
        return;
    }
    // The user limit travels as the subtype: 300 is sent as 255, while 0 or a negative number is
    // sent as 0, which deletes the conference.
    const uint8_t subtype = static_cast<uint8_t>(maxUsers > 0 ? (maxUsers > 255 ? 255 : maxUsers) : 0);
    av_DS_Request* r = Registered(av_DS_kConfM, subtype, status);
    if (!r) return;
    av_Log_Text(3, maxUsers > 0 ? "Creating conference " : "Deleting conference ");
    // A password, when given, must supply 8 readable bytes, since no terminator is looked for.
    if (password) std::memcpy(r->packet + 20, password, 8);
    PutText(r->packet, 28, name, 24);
    Finish(r, 60, status);
}

void av_DS_CreateGroup(av_DS_GroupCreate* g, uint8_t* status) {
    if (!g) return;
    av_DS_Request* r = Registered(av_DS_kGroupM, 1, status);
    if (!r) return;
    av_Log_Text(3, "Creating group ");
    uint8_t* p = r->packet;
    const int passwordLength = TextLength(g->password, 16);
    uint32_t flags = av_DS_kGroupMadeByClient | av_DS_kGroupHasMembers;
    if (passwordLength) flags |= av_DS_kGroupPassword;
    if (g->subGroups) flags |= av_DS_kGroupSubGroups;
    if (g->conference) flags |= av_DS_kGroupConference;
    if (g->listed) flags |= av_DS_kGroupListed;
    if (g->callable) flags |= av_DS_kGroupCallable;
    av_Put32(p + 20, flags);
    PutText(p, 24, g->name, 16);
    PutText(p, 40, g->comment, 24);
    p[64] = g->maxMembers;
    av_PutNet32(p + 68, static_cast<uint32_t>(g->parentId));
    // Each password's length is rounded up to an even number; the zero after the text fills it.
    int pos = 72;
    for (const char* text : {g->parentPassword, g->password}) {
        const int n = TextLength(text, 16);
        const int even = (n + 1) & ~1;
        av_Put16(p + pos, static_cast<uint16_t>(even));
        std::memcpy(p + pos + 2, text, static_cast<size_t>(n));
        // With a parent password of 5 characters the length word is 6 and the second password
        // starts at 72 + 2 + 6 = 80. If that one is empty, pos ends at 82 and 84 bytes are sent.
        pos += 2 + even;
    }
    // -1 means no id yet, and an error reply leaves it so. The request keeps the pointer and the
    // reply handler writes through it, so the structure must outlive the request.
    g->groupId = -1;
    r->create = g;
    Finish(r, RoundUp4(pos), status);
}

void av_DS_JoinGroup(const av_DS_GroupEntry* g, const char* password, av_DS_Query* q, uint8_t* status) {
    if (!g || g->id == -1) {
        if (status) *status = av_DS_kNotSent;
        return;
    }
    av_DS_Request* r = Registered(av_DS_kGroupM, 3, status);
    if (!r) return;
    // A context without a buffer is not attached, which lets av_DS_OnGroupReply copy into
    // q->result without testing it.
    if (q && q->result) Attach(q, r);
    av_CC_SetGroup(reinterpret_cast<const uint8_t*>(g), password);
    // The id goes out in the byte order the entry holds it in, and the reply handler takes it back
    // from the packet in the same form. av_DS_DeleteGroup converts a number instead.
    std::memcpy(r->packet + 20, &g->id, 4);
    Finish(r, RoundUp4(PutPassword(r->packet, 24, password, 16)), status);
}

void av_DS_LeaveGroup(const av_DS_GroupEntry* g, uint8_t* status) {
    if (!g || g->id == -1) {
        if (status) *status = av_DS_kNotSent;
        return;
    }
    av_DS_Request* r = Registered(av_DS_kGroupM, 5, status);
    if (!r) return;
    av_CC_LeaveGroup(reinterpret_cast<const uint8_t*>(g));
    av_Log_Text(3, (g->flags & av_DS_kGroupConference) ? "leaving a conference " : "leaving a group");
    // The packet is the 20-byte header alone; subtype 5 carries no group id.
    Finish(r, 20, status);
}

void av_DS_DeleteGroup(int32_t groupId, uint8_t* status) {
    if (groupId == -1) {
        if (status) *status = av_DS_kNotSent;
        return;
    }
    av_DS_Request* r = Registered(av_DS_kGroupM, 6, status);
    if (!r) return;
    av_Log_Text(3, "Deleting group ");
    av_PutNet32(r->packet + 20, static_cast<uint32_t>(groupId));
    Finish(r, 24, status);
}

void av_DS_GroupText(int32_t groupId, int subtype, const char* password) {
    // Registration is not required: a client state and a resolved server address are enough. A
    // refusal is silent, as there is no status byte to write.
    if ((subtype != 8 && subtype != 11) || groupId == -1 || !av_DS.state || av_DS.serverAddr == 0) return;
    av_DS_Request* r = av_DS_BuildRequest(av_DS_kGroupM, static_cast<uint8_t>(subtype));
    if (!r) return;
    av_PutNet32(r->packet + 20, static_cast<uint32_t>(groupId));
    // A null password is left out altogether, giving 24 bytes. An empty one still writes a length
    // word of 0, which ends at 26 and is rounded to 28.
    const int length = password ? RoundUp4(PutPassword(r->packet, 24, password, 16)) : 24;
    Finish(r, length, nullptr);
}

// ---- Result table ----

int av_DS_ResultCount() { return av_DS.resultCount; }

const uint8_t* av_DS_ResultAt(int index) {
    // The pointer returned below leads into the shared table, so a later room member query
    // replaces what it shows.
    if (index < 0 || index >= av_DS.resultCount) return nullptr;
    return av_DS.results + index * av_DS_kResultEntrySize;
}

void av_DS_AddResult(const uint8_t* record) {
    // Once the table is full, further records are dropped without notice.
    if (!record || av_DS.resultCount >= av_DS_kResultEntries) return;
    std::memcpy(av_DS.results + av_DS.resultCount * av_DS_kResultEntrySize, record, av_DS_kResultEntrySize);
    av_DS.resultCount++;
}

// ---- Option records and server messages ----

const uint8_t* av_DS_FindOption(uint8_t tag, const uint8_t* records, int length) {
    if (!records) return nullptr;
    int pos = 0;
    // A record has a 4-byte head with the tag at 0 and the data length at 2. A data length of 8 at
    // pos 0 puts the next head at 12. Even an empty record moves pos by 4, so the loop ends.
    while (pos + 4 <= length) {
        const int dataLength = av_Get16(records + pos + 2);
        // Tested before the tag, so a record that is returned lies wholly inside the data. One
        // that runs past the end stops the search, since no further head can be located.
        if (pos + 4 + dataLength > length) return nullptr;
        if (records[pos] == tag) return records + pos;
        pos += 4 + dataLength;
    }
    return nullptr;
}

void av_DS_ShowServerMessage(const uint8_t* record) {
    const int dataLength = av_Get16(record + 2);
    // The data is a 32-bit number followed by unterminated text: a data length of 10 leaves 6
    // characters. Below 4 not even the number is there.
    if (dataLength < 4) return;
    char text[kMaxText + 1];
    int n = dataLength - 4;
    if (n > kMaxText) n = kMaxText;
    std::memcpy(text, record + 8, static_cast<size_t>(n));
    text[n] = 0;
    av_UI_Dir_OnServerMessage(static_cast<int32_t>(av_GetNet32(record + 4)), text);
}

void av_DS_FindServerMessage(const uint8_t* data, int length, int offset) {
    if (length <= offset) return;
    if (const uint8_t* record = av_DS_FindOption(13, data + offset, length - offset)) av_DS_ShowServerMessage(record);
}

// ---- Replies ----

bool av_DS_ReplyValid(const av_DS_Request* r, const uint8_t* data, int length) {
    // The caller must supply at least 4 bytes, because data[3] is read without a length test.
    // Error replies pass at once: OnError needs nothing past that byte, and its search for a
    // server message checks the length itself.
    if (IsError(data)) return true;
    switch (data[0] & 0x0F) {
        case av_DS_kQuery:
            if (Subtype(r) == 4) return length >= 8;
            return ListingStart(r) == 0 || length >= ListingStart(r);
        case av_DS_kConnect: {
            const uint8_t flags = data[3];
            if (!(flags & 0x80)) return length >= 4 + kRoomMemberSize;
            if (flags & 0x40) return true;
            // The low six bits count the members: flags 0x83 need 4 + 3 * 36 = 112 bytes.
            return length >= 4 + kRoomMemberSize * (flags & 0x3F);
        }
        case av_DS_kGroupM: return Subtype(r) != 1 || length >= 8;
        // Without a context the handler makes its own length test before it reads a member record.
        case av_DS_kUserQuery: return r->query ? length >= 8 : true;
        default: return true;
    }
}

void av_DS_OnQueryReply(const uint8_t* data, int length, av_DS_Request* r) {
    if (IsError(data)) {
        OnError(data, length, r, "!Query error = ", true);
        return;
    }
    // The subtype comes from the request as sent, the same source av_DS_ReplyValid used, so the
    // check and the handler agree on the layout.
    switch (Subtype(r)) {
        case 4: OnRoomMembersReply(data, length, r); break;
        case 5:
        case 7:
        case 8:
        case 10: OnListingReply(data, length, r); break;
        default:
            av_Log_Text(1, "Unknown query reply msg");
            av_DS_SetStatus(r, av_DS_kNotSent);
            break;
    }
}

void av_DS_OnConnectReply(const uint8_t* data, int length, av_DS_Request* r) {
    if (IsError(data)) {
        OnError(data, length, r, "!Connect error = ", true);
        return;
    }
    const uint8_t flags = data[3];
    // With 0x80 clear the reply describes one user: address at byte 8, name at 20. The user id is
    // taken from the request, where av_DS_Connect put it at byte 20. Otherwise 0x40 tells leaving
    // a room from entering it.
    if (!(flags & 0x80))
        CallUser(av_GetNet32(data + 8), data + 20, r->packet + 20);
    else if (!(flags & 0x40))
        av_CC_OnRoomMembers(data + 4, flags & 0x3F, r->status);
    else
        av_CC_OnRoomLeft(r->status);
    av_DS_SetStatus(r, av_DS_kDone);
}

void av_DS_OnConfReply(const uint8_t* data, int length, av_DS_Request* r) {
    if (IsError(data)) {
        OnError(data, length, r, "!ConfM reply error = ", false);
        return;
    }
    av_Log_Text(3, "ConfM successful");
    av_DS_SetStatus(r, av_DS_kDone);
}

void av_DS_OnMOTDReply(const uint8_t* data, int length, av_DS_Request* r) {
    if (IsError(data)) {
        OnError(data, length, r, "!MOTD error = ", false);
        return;
    }
    ShowText(data, length, 4);
    av_DS_SetStatus(r, av_DS_kDone);
}

void av_DS_OnGroupReply(const uint8_t* data, int length, av_DS_Request* r) {
    if (IsError(data)) {
        OnError(data, length, r, "!GroupM reply error = ", true);
        return;
    }
    switch (Subtype(r)) {
        case 1:
            // Stored before the status is set below, so whoever sees the done status finds the id
            // in place.
            if (r->create) r->create->groupId = static_cast<int32_t>(av_GetNet32(data + 4));
            break;
        case 3: {
            // The member count comes from the reply's length, and the division drops a partial
            // entry at the end.
            const int n = (length - 4) / av_CC_kMemberEntrySize;
            int32_t joined;
            std::memcpy(&joined, r->packet + 20, 4);  // the group this join asked for
            av_CC_OnGroupMembers(joined, data + 4, n);
            if (av_DS_Query* q = av_DS_WaitingQuery(r)) {
                int bytes = n * av_CC_kMemberEntrySize;
                // Cut to whole entries: with 48-byte entries and resultSize 100, 100 - 4 = 96
                // bytes remain, which is 2 entries. The buffer is filled from its start here,
                // whereas OnListingReply appends.
                if (bytes > q->resultSize) bytes = q->resultSize - q->resultSize % av_CC_kMemberEntrySize;
                std::memcpy(q->result, data + 4, static_cast<size_t>(bytes));
                q->write = q->result + bytes;
                q->resultKind = av_DS_kKindMember;
                q->recordCount = static_cast<uint16_t>(bytes / av_CC_kMemberEntrySize);
                q->moreBefore = q->moreAfter = 0;
            }
            break;
        }
        case 8:
        case 11: ShowText(data, length, 4); break;
        default: break;
    }
    av_DS_SetStatus(r, av_DS_kDone);
}

void av_DS_OnUserQueryReply(const uint8_t* data, int length, av_DS_Request* r) {
    if (IsError(data)) {
        OnError(data, length, r, "!User query error = ", true);
        return;
    }
    if (r->query) {
        OnListingReply(data, length, r);
        return;
    }
    av_Log_Text(3, "New style user connect reply");
    // The record starts at byte 8, which puts its address at 12, user id at 24 and name at 36. A
    // shorter reply or another kind places no call but still ends as done.
    if (length >= 8 + av_CC_kMemberEntrySize && data[4] == av_DS_kKindMember)
        CallUser(av_GetNet32(data + 12), data + 36, data + 24);
    av_DS_SetStatus(r, av_DS_kDone);
}
