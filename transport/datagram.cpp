#include "transport/datagram.h"

#include <algorithm>
#include <cstring>

#include "platform/event_loop.h"
#include "platform/host.h"
#include "platform/prompts.h"
#include "platform/udp_socket.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/tick.h"
#include "transport/upcalls.h"

// The datagrams of one read, from the free receive queue, while they are handed on one by one.
struct av_Net_ReadRound {
    av_Net_Datagram* records[plat_kUdpBatch];
    int next = 0;          // the first not yet handed on
    int count = 0;         // taken (and, after the read, read into)
    bool closed = false;   // the socket closed meanwhile and took the rest back
};

uint32_t av_Net_LocalIP = 0;
av_Queue av_Net_SendPool;
av_Queue av_Net_DeliveryPool;

namespace {

av_Pool g_sharedDescriptors;
av_Pool g_forwardDescriptors;
av_Queue g_pendingShared;
av_Queue g_pendingForward;
av_Queue g_deferredRelease;

constexpr uint32_t kSendBuffers = 200;
constexpr uint32_t kDescriptors = 100;
constexpr uint32_t kDeliveries = 200;

// Socket buffers asked for: room for a burst while the loop thread is busy elsewhere (a picture
// decoded, a window drawn); the kernel may give less, and what it gave is logged.
constexpr int kReceiveBufferBytes = 2 << 20;
constexpr int kSendBufferBytes = 1 << 19;

// One read notification reads at most this many rounds, so that a flood cannot hold the loop away
// from its other events; what is left is read on the next notification.
constexpr int kRoundsPerNotification = 6;
// Records offered to one read follow what the last reads found: a few for a trickle (records
// offered and not filled cost a little each), doubling while reads come back full.
constexpr int kLeastAsk = 8;

// Sends held for an open batch: at most this many per socket, and never while free send buffers
// run short, so that a taker finds one as it would have had they left at once.
constexpr uint32_t kHeldSends = 64;
constexpr uint32_t kSendBufferMargin = 64;
constexpr int kBatchSockets = 8;

struct SendBatchState {
    int depth = 0;
    av_Net_SocketRecord* waiting[kBatchSockets] = {};  // sockets with sends held for the batch
    int waitingCount = 0;
};
// Batches are the loop thread's: a send from another thread leaves at once.
thread_local SendBatchState t_batch;

// Whether the send just queued on record may wait for the batch to close.
bool HoldForBatch(av_Net_SocketRecord* record) {
    SendBatchState& b = t_batch;
    if (b.depth == 0) return false;
    if (record->sendQueue.count >= kHeldSends || av_Net_SendPool.count < kSendBufferMargin) return false;
    for (int i = 0; i < b.waitingCount; i++)
        if (b.waiting[i] == record) return true;
    if (b.waitingCount == kBatchSockets) return false;
    b.waiting[b.waitingCount++] = record;
    return true;
}

// Takes record out of the batch's sockets; answers whether it had sends held.
bool LeaveBatch(av_Net_SocketRecord* record) {
    SendBatchState& b = t_batch;
    for (int i = 0; i < b.waitingCount; i++) {
        if (b.waiting[i] != record) continue;
        for (int j = i + 1; j < b.waitingCount; j++) b.waiting[j - 1] = b.waiting[j];
        b.waitingCount--;
        return true;
    }
    return false;
}

template <class T>
T* ContainerOfNode(av_Net_SendNode* node) {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(node) - offsetof(T, node));
}

// A descriptor from pool for these bytes of source, or none when the pool is empty.
av_Net_Descriptor* FillDescriptor(av_Pool* pool, void* source, const uint8_t* data, uint16_t length,
                                  av_Net_SocketRecord* record, uint32_t ip, uint16_t port,
                                  void (*done)(av_Net_SendNode*)) {
    auto* desc = static_cast<av_Net_Descriptor*>(av_Pool_Alloc(pool));
    if (!desc && t_batch.waitingCount > 0) {
        // Descriptors held by sends waiting for the batch come back when those leave.
        av_Net_SendBatch_Flush();
        desc = static_cast<av_Net_Descriptor*>(av_Pool_Alloc(pool));
    }
    if (!desc) return nullptr;
    desc->length = length;
    desc->data = data;
    desc->source = source;
    desc->node.ip = ip;
    desc->node.port = port;
    desc->node.length = length;
    desc->node.data = data;
    desc->node.done = done;
    desc->node.record = record;
    return desc;
}

void SendDone(av_Net_SendNode* node) {
    auto* buffer = ContainerOfNode<av_Net_SendBuffer>(node);
    av_Queue_Put(&av_Net_SendPool, buffer);
}

void OnReadable(void* owner) {
    auto* record = static_cast<av_Net_SocketRecord*>(owner);
    if (record->socket) record->socket->OnReceive(0);
}

void OnWritable(void* owner) {
    auto* record = static_cast<av_Net_SocketRecord*>(owner);
    if (record->socket) record->socket->OnSend();
}

// Reads are wanted only while there is a record to read into; with none left a datagram may be
// waiting in the socket, so the record is starved until a release reads it.
void UpdateReadInterest(av_Net_SocketRecord* record) {
    const bool haveRecord = record->freeReceive.first != nullptr;
    if (!haveRecord) record->starved = 1;
    if (record->socket && record->socket->Handle()) plat_Udp_EnableRead(record->socket->Handle(), haveRecord);
}

}  // namespace

void av_Net_Init() {
    av_Queue_Initialize(&av_Net_SendPool, sizeof(av_Net_SendBuffer), kSendBuffers);
    for (void* p = av_Net_SendPool.first; p; p = *static_cast<void**>(p)) {
        auto* b = static_cast<av_Net_SendBuffer*>(p);
        b->data = b->area;
    }
    av_Pool_Initialize(&g_sharedDescriptors, sizeof(av_Net_Descriptor), kDescriptors);
    av_Pool_Initialize(&g_forwardDescriptors, sizeof(av_Net_Descriptor), kDescriptors);
    av_Queue_Initialize(&av_Net_DeliveryPool, sizeof(av_Net_Delivery), kDeliveries);
    av_Queue_Initialize(&g_pendingShared, 0, 0);
    av_Queue_Initialize(&g_pendingForward, 0, 0);
    av_Queue_Initialize(&g_deferredRelease, 0, 0);
    // Sends held for a batch leave before any loop waits, a modal one run from inside a batch too.
    plat_Loop_SetBeforeWait(av_Net_SendBatch_Flush);
    av_Net_LocalIP = av_Upcalls.chosenLocalIP ? av_Upcalls.chosenLocalIP() : 0;
    if (av_Net_LocalIP == 0) av_Net_LocalIP = av_Net_LookupLocalIP();
}

void av_Net_Shutdown() {
    plat_Loop_SetBeforeWait(nullptr);
    av_Queue_Dispose(&av_Net_SendPool);
    av_Pool_Dispose(&g_sharedDescriptors);
    av_Pool_Dispose(&g_forwardDescriptors);
    av_Queue_Dispose(&av_Net_DeliveryPool);
    av_Queue_Dispose(&g_pendingShared);
    av_Queue_Dispose(&g_pendingForward);
    av_Queue_Dispose(&g_deferredRelease);
}

bool av_Net_Socket_FillReceive(av_Net_SocketRecord* record, uint32_t count) {
    if (!record) return false;
    av_Queue_Initialize(&record->freeReceive, sizeof(av_Net_Datagram), count);
    for (void* p = record->freeReceive.first; p; p = *static_cast<void**>(p)) {
        auto* d = static_cast<av_Net_Datagram*>(p);
        d->forwardCount = 0;
        d->data = d->area;
        d->owner = record;
    }
    return record->freeReceive.count == count;
}

int av_Net_Socket_Open(av_Net_SocketRecord* record) {
    if (!record || record->port == 0) return -1;
    record->closed = 0;
    record->starved = 0;
    av_Queue_Initialize(&record->sendQueue, 0, 0);
    auto* s = new CAsyncUDP(record);
    if (!s->Create(record)) {
        delete s;
        record->socket = nullptr;
        return -1;
    }
    record->socket = s;
    int gotReceive = 0, gotSend = 0;
    plat_Udp_SetBuffers(s->Handle(), kReceiveBufferBytes, kSendBufferBytes, &gotReceive, &gotSend);
    av_Log_Text3Ints(3, "UDP port socket buffers receive send", plat_Net_NetToHost16(record->port), gotReceive,
                     gotSend);
    UpdateReadInterest(record);
    return 0;
}

int av_Net_Socket_Close(av_Net_SocketRecord* record) {
    if (!record) return 0;
    // Sends held for a batch leave before the socket goes, as they would have had they left at once.
    if (LeaveBatch(record)) av_Net_Socket_DrainSend(record);
    record->starved = 0;
    record->closed = 1;
    // Datagrams read and not yet handed on go back, so the owner may dispose of its records.
    if (av_Net_ReadRound* round = record->reading) {
        av_Queue_PutFrontAll(&record->freeReceive, reinterpret_cast<void* const*>(round->records + round->next),
                             static_cast<uint32_t>(round->count - round->next));
        round->count = round->next;
        round->closed = true;
        record->reading = nullptr;
    }
    delete record->socket;
    record->socket = nullptr;
    // Sends still waiting for the socket give their buffers back.
    while (auto* node = static_cast<av_Net_SendNode*>(av_Queue_Get(&record->sendQueue)))
        if (node->done) node->done(node);
    av_Queue_Dispose(&record->sendQueue);
    return 0;
}

void av_Net_Socket_CheckBuffers(av_Net_SocketRecord* record) {
    if (!record) return;
    // The datagram left waiting is read from the event loop: read notifications are wanted again
    // as soon as a record is free. Reading it here would run a whole receive (dispatch, deferred
    // queue, session drain) inside whatever released the record, on state that caller still walks.
    if (record->freeReceive.first) record->starved = 0;
    UpdateReadInterest(record);
}

CAsyncUDP::~CAsyncUDP() { plat_Udp_Close(udp_); }

bool CAsyncUDP::Create(av_Net_SocketRecord* record) {
    owner_ = record;
    plat_UdpHandlers h;
    h.onReadable = OnReadable;
    h.onWritable = OnWritable;
    udp_ = plat_Udp_Open(av_Net_LocalIP, record->port, h, record);
    return udp_ != nullptr;
}

namespace {

enum class RoundEnd { Full, Drained, Nothing, Starved, Error, Closed };

// What the deferred queue and the session drain would find after a datagram.
void AfterDatagram() {
    if (av_RFP_Deferred_Count() > 0) av_RFP_Deferred_Process();
    if (av_Upcalls.afterReceive && (!av_Upcalls.receivePending || av_Upcalls.receivePending()))
        av_Upcalls.afterReceive();
}

// Reads what waits in the socket, as many as there are free records (a batch at most), and hands
// each datagram on in arrival order exactly as a read of that one datagram alone would: the
// receive callback, then whatever it left for the deferred queue and the session drain, before the
// next one is looked at.
RoundEnd ReadRound(av_Net_SocketRecord* record, plat_Udp* udp, int ask, int* read) {
    av_Net_ReadRound round;
    round.count = static_cast<int>(av_Queue_GetFirst(&record->freeReceive, reinterpret_cast<void**>(round.records),
                                                     static_cast<uint32_t>(ask)));
    if (round.count == 0) return RoundEnd::Starved;
    plat_UdpIn in[plat_kUdpBatch];
    for (int i = 0; i < round.count; i++) {
        in[i].buf = round.records[i]->area;
        in[i].size = av_Net_kDataArea;
    }
    const int asked = round.count;
    const int n = plat_Udp_RecvMany(udp, in, asked);
    const int got = n > 0 ? n : 0;
    av_Queue_PutFrontAll(&record->freeReceive, reinterpret_cast<void* const*>(round.records + got),
                         static_cast<uint32_t>(asked - got));
    if (n == plat_UdpWouldBlock) return RoundEnd::Nothing;
    if (n < 0) {
        av_Log_TextInt(1, "SOCKET_ERROR!!!!", plat_Udp_LastError(udp));
        return RoundEnd::Error;
    }
    round.count = n;
    *read = n;
    record->reading = &round;
    const int32_t now = av_Tick_Now();
    while (round.next < round.count) {
        const plat_UdpIn& r = in[round.next];
        av_Net_Datagram* d = round.records[round.next++];
        if (r.length == plat_UdpTooBig) {
            av_Log_Text(1, "!datagram longer than 1400 bytes dropped");
            av_Queue_Put(&record->freeReceive, d);
        } else if (record->closed) {
            av_Queue_Put(&record->freeReceive, d);
        } else {
            d->length = r.length;
            d->srcIP = r.ip;
            d->srcPort = r.port;
            d->data = d->area;
            d->arrivalTick = now;
            d->forwardCount = 0;
            d->deliveryCount = 0;
            d->deferred = false;
            d->played = false;
            d->participant = nullptr;
            d->neighbour = nullptr;
            if (record->receive)
                record->receive(d);
            else
                av_Net_Datagram_Release(d);
            if (round.closed) return RoundEnd::Closed;
        }
        AfterDatagram();
        if (round.closed) return RoundEnd::Closed;
    }
    record->reading = nullptr;
    return n == asked ? RoundEnd::Full : RoundEnd::Drained;
}

}  // namespace

void CAsyncUDP::OnReceive(int errorCode) {
    av_Net_SocketRecord* record = owner_;
    plat_Udp* udp = udp_;
    if (record->reading) {
        // A loop run from inside a handler (a modal box) must not read past the datagrams still
        // waiting to be handed on: reads wait until that read is done, which asks for them again.
        plat_Udp_EnableRead(udp, false);
        return;
    }
    if (errorCode != 0) av_Log_TextInt(1, "SOCKET_ERROR- WSAENETDOWN !!!!", errorCode);
    av_Net_SendBatch batch;
    bool handled = false;  // a datagram or an error came off the socket
    int ask = record->readAsk ? record->readAsk : kLeastAsk;
    int total = 0;
    for (int i = 0; i < kRoundsPerNotification; i++) {
        int read = 0;
        const RoundEnd end = ReadRound(record, udp, ask, &read);
        if (end == RoundEnd::Closed) return;  // this socket object is gone with it
        total += read;
        if (end == RoundEnd::Starved) record->starved = 1;
        if (end == RoundEnd::Nothing || end == RoundEnd::Starved) break;
        handled = true;
        // The round's forwards leave now and give its records back for the next round.
        av_Net_SendBatch_Flush();
        if (end != RoundEnd::Full) break;
        ask = std::min(2 * ask, plat_kUdpBatch);
    }
    // The next notification offers about what this one found, all in its first read.
    record->readAsk = static_cast<uint16_t>(std::clamp(total + total / 4 + 1, kLeastAsk, plat_kUdpBatch));
    if (handled) {
        av_RFP_Deferred_Process();
        av_Up_Call(av_Upcalls.afterReceive);
    }
    UpdateReadInterest(record);
}

void CAsyncUDP::OnSend() { av_Net_Socket_DrainSend(owner_); }

av_Net_SendBuffer* av_Net_SendBuffer_FromData(uint8_t* data) {
    if (!data) return nullptr;
    return reinterpret_cast<av_Net_SendBuffer*>(data - offsetof(av_Net_SendBuffer, area));
}

int av_Net_Udp_Send(av_Net_SendBuffer* buffer, av_Net_SocketRecord* record, uint32_t ip, uint16_t port) {
    if (!record || !buffer) return -1;
    av_Net_SendNode& n = buffer->node;
    n.ip = ip;
    n.port = port;
    n.length = buffer->length;
    n.data = buffer->data;
    n.done = SendDone;
    n.record = record;
    const bool open = !record->closed && record->socket;
    av_Net_Node_Send(&n);
    return open ? 0 : -1;
}

int av_Net_Udp_SendShared(av_Net_SendBuffer* buffer, const uint8_t* data, uint16_t length, av_Net_SocketRecord* record,
                          uint32_t ip, uint16_t port) {
    if (!record || !buffer) return -1;
    av_Net_Descriptor* desc = FillDescriptor(&g_sharedDescriptors, buffer, data, length, record, ip, port,
                                             av_Net_Udp_SharedDone);
    if (!desc) return -1;
    buffer->sharedRefs++;
    av_Queue_Put(&g_pendingShared, desc);
    return 0;
}

void av_Net_Udp_FlushShared() {
    av_Net_SendBatch batch;
    while (auto* desc = static_cast<av_Net_Descriptor*>(av_Queue_Get(&g_pendingShared))) av_Net_Node_Send(&desc->node);
}

void av_Net_Descriptor_Release(av_Net_Descriptor* desc) {
    if (!desc) return;
    auto* buffer = static_cast<av_Net_SendBuffer*>(desc->source);
    av_Pool_Free(&g_sharedDescriptors, desc);
    if (buffer && buffer->sharedRefs > 0 && --buffer->sharedRefs == 0) av_Queue_Put(&av_Net_SendPool, buffer);
}

av_Net_Descriptor* av_Net_Descriptor_Hold(av_Net_SendBuffer* buffer, const uint8_t* data, uint16_t length) {
    if (!buffer) return nullptr;
    av_Net_Descriptor* desc = FillDescriptor(&g_sharedDescriptors, buffer, data, length, nullptr, 0, 0,
                                             av_Net_Udp_SharedDone);
    if (desc) buffer->sharedRefs++;
    return desc;
}

void av_Net_Udp_SharedDone(av_Net_SendNode* node) { av_Net_Descriptor_Release(ContainerOfNode<av_Net_Descriptor>(node)); }

int av_Net_Udp_Forward(av_Net_Datagram* datagram, const uint8_t* data, uint16_t length, av_Net_SocketRecord* record,
                       uint32_t ip, uint16_t port) {
    if (!record || !datagram) return -1;
    av_Net_Descriptor* desc = FillDescriptor(&g_forwardDescriptors, datagram, data, length, record, ip, port,
                                             av_Net_Udp_ForwardDone);
    if (!desc) return -1;
    datagram->forwardCount++;
    av_Queue_Put(&g_pendingForward, desc);
    return 0;
}

void av_Net_Udp_FlushForward() {
    av_Net_SendBatch batch;
    while (auto* desc = static_cast<av_Net_Descriptor*>(av_Queue_Get(&g_pendingForward))) av_Net_Node_Send(&desc->node);
}

void av_Net_Udp_ForwardDone(av_Net_SendNode* node) {
    auto* desc = ContainerOfNode<av_Net_Descriptor>(node);
    auto* d = static_cast<av_Net_Datagram*>(desc->source);
    av_Pool_Free(&g_forwardDescriptors, desc);
    if (!d) return;
    if (d->forwardCount > 0) d->forwardCount--;
    if (d->forwardCount == 0 && d->deliveryCount == 0 && !d->deferred) av_Net_Datagram_Release(d);
}

void av_Net_Node_Send(av_Net_SendNode* node) {
    if (!node) return;
    if (node->ip == 0 || !node->record) {
        if (node->done) node->done(node);
        return;
    }
    // A closed record's send queue is gone: the send is refused and its buffer comes back.
    if (node->record->closed || !node->record->socket) {
        av_Log_Text(1, "!send on a closed socket refused");
        if (node->done) node->done(node);
        return;
    }
    av_Queue_Put(&node->record->sendQueue, node);
    if (!HoldForBatch(node->record)) av_Net_Socket_DrainSend(node->record);
}

av_Net_SendBatch::av_Net_SendBatch() { t_batch.depth++; }

av_Net_SendBatch::~av_Net_SendBatch() {
    if (--t_batch.depth == 0) av_Net_SendBatch_Flush();
}

void av_Net_SendBatch_Flush() {
    SendBatchState& b = t_batch;
    const int n = b.waitingCount;
    b.waitingCount = 0;
    // Completions only give buffers back: nothing sends from inside a drain.
    for (int i = 0; i < n; i++) av_Net_Socket_DrainSend(b.waiting[i]);
}

void av_Net_Socket_DrainSend(av_Net_SocketRecord* record) {
    if (!record) return;
    plat_Udp* udp = record->socket ? record->socket->Handle() : nullptr;
    av_Net_SendNode* nodes[plat_kUdpBatch];
    plat_UdpOut out[plat_kUdpBatch];
    for (;;) {
        const int k = static_cast<int>(
            av_Queue_GetFirst(&record->sendQueue, reinterpret_cast<void**>(nodes), plat_kUdpBatch));
        if (k == 0) return;
        for (int i = 0; i < k; i++) out[i] = {nodes[i]->data, nodes[i]->length, nodes[i]->ip, nodes[i]->port};
        for (int i = 0; i < k;) {
            const int rc = udp ? plat_Udp_SendMany(udp, out + i, k - i) : plat_UdpError;
            if (rc == plat_UdpWouldBlock) {
                // The socket buffer is full: these wait at the head, in order, for the write notification.
                av_Queue_PutFrontAll(&record->sendQueue, reinterpret_cast<void* const*>(nodes + i),
                                     static_cast<uint32_t>(k - i));
                plat_Udp_EnableWrite(udp, true);
                return;
            }
            // Another error counts as sent for the node it met, as success does.
            const int sent = rc > 0 ? rc : 1;
            for (int j = i; j < i + sent; j++)
                if (nodes[j]->done) nodes[j]->done(nodes[j]);
            i += sent;
        }
    }
}

void av_Net_Datagram_Release(av_Net_Datagram* d) {
    if (!d || !d->owner) return;
    av_Net_SocketRecord* record = d->owner;
    d->deferred = false;
    av_Queue_Put(&record->freeReceive, d);
    // Reads are wanted again only after they were held off for want of a record (starved).
    if (record->starved) av_Net_Socket_CheckBuffers(record);
}

av_Net_Delivery* av_Net_Delivery_Take() {
    auto* delivery = static_cast<av_Net_Delivery*>(av_Queue_Get(&av_Net_DeliveryPool));
    if (delivery) delivery->held = 1;
    return delivery;
}

void av_Net_Delivery_Release(av_Net_Delivery* delivery) {
    if (!delivery) return;
    // Put back twice, the record would sit in the free list twice and be handed out to two owners.
    if (!delivery->held) {
        av_Log_Text(1, "!!delivery released twice, ignored");
        return;
    }
    delivery->held = 0;
    av_Net_Datagram* d = delivery->datagram;
    av_Queue_Put(&av_Net_DeliveryPool, delivery);
    if (!d) return;
    if (d->deliveryCount > 0) d->deliveryCount--;
    if (d->deliveryCount != 0) return;
    if (d->forwardCount > 0) {
        if (!d->deferred) {
            d->deferred = true;
            av_Queue_Put(&g_deferredRelease, d);
        }
    } else if (!d->deferred) {
        av_Net_Datagram_Release(d);
    }
}

void av_Net_Deferred_Release() {
    void* cur = g_deferredRelease.first;
    while (cur) {
        auto* d = static_cast<av_Net_Datagram*>(cur);
        cur = d->link;
        if (d->forwardCount == 0 && av_Queue_Get(&g_deferredRelease, d)) av_Net_Datagram_Release(d);
    }
}

uint32_t av_Net_LookupLocalIP() {
    char name[256];
    if (!plat_Host_Name(name, sizeof name)) {
        plat_Prompt_Message("Couldn't lookup machine name\r\nPlase connect to the network before using Tessaly",
                            plat_PromptIcon::Stop);
        return 0;
    }
    uint32_t ip = plat_Host_Lookup(name);
    if (ip == 0) ip = plat_Host_Lookup(name);
    if (ip == 0) {
        plat_Prompt_Message(
            "Couldn't connect to the network\r\n\r\nPlease connect to the network before using Tessaly\r\n\r\n"
            "Exiting the program...",
            plat_PromptIcon::Stop);
        plat_Process_Exit(1);
    }
    return ip;
}

uint32_t av_Net_ResolveHost(const char* text) {
    if (!text || !*text) return 0;
    uint32_t ip = plat_Net_DottedToAddress(text);
    if (ip != 0xFFFFFFFFu) return ip;
    return plat_Host_Lookup(text);
}
