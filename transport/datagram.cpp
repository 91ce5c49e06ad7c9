#include "transport/datagram.h"

#include <cstring>

#include "platform/host.h"
#include "platform/prompts.h"
#include "platform/udp_socket.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/tick.h"
#include "transport/upcalls.h"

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

template <class T>
T* ContainerOfNode(av_Net_SendNode* node) {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(node) - offsetof(T, node));
}

// A descriptor from pool for these bytes of source, or none when the pool is empty.
av_Net_Descriptor* FillDescriptor(av_Pool* pool, void* source, const uint8_t* data, uint16_t length,
                                  av_Net_SocketRecord* record, uint32_t ip, uint16_t port,
                                  void (*done)(av_Net_SendNode*)) {
    auto* desc = static_cast<av_Net_Descriptor*>(av_Pool_Alloc(pool));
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
    av_Net_LocalIP = av_Upcalls.chosenLocalIP ? av_Upcalls.chosenLocalIP() : 0;
    if (av_Net_LocalIP == 0) av_Net_LocalIP = av_Net_LookupLocalIP();
}

void av_Net_Shutdown() {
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
    UpdateReadInterest(record);
    return 0;
}

int av_Net_Socket_Close(av_Net_SocketRecord* record) {
    if (!record) return 0;
    record->starved = 0;
    record->closed = 1;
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

void CAsyncUDP::OnReceive(int errorCode) {
    av_Net_SocketRecord* record = owner_;
    if (errorCode != 0) av_Log_TextInt(1, "SOCKET_ERROR- WSAENETDOWN !!!!", errorCode);
    auto* d = static_cast<av_Net_Datagram*>(av_Queue_Get(&record->freeReceive));
    if (!d) {
        record->starved = 1;
        UpdateReadInterest(record);
        return;
    }
    uint32_t ip = 0;
    uint16_t port = 0;
    int n = plat_Udp_RecvFrom(udp_, d->area, av_Net_kDataArea, &ip, &port);
    bool handed = false;
    if (n == plat_UdpWouldBlock) {
        av_Queue_Put(&record->freeReceive, d);
        return;
    }
    if (n == plat_UdpTooBig) {
        av_Log_Text(1, "!datagram longer than 1400 bytes dropped");
        av_Queue_Put(&record->freeReceive, d);
    } else if (n < 0) {
        av_Log_TextInt(1, "SOCKET_ERROR!!!!", plat_Udp_LastError(udp_));
        av_Queue_Put(&record->freeReceive, d);
    } else if (record->closed) {
        av_Queue_Put(&record->freeReceive, d);
    } else {
        d->length = n;
        d->srcIP = ip;
        d->srcPort = port;
        d->data = d->area;
        d->arrivalTick = av_Tick_Now();
        d->forwardCount = 0;
        d->deliveryCount = 0;
        d->deferred = false;
        d->participant = nullptr;
        d->neighbour = nullptr;
        handed = true;
    }
    if (handed) {
        if (record->receive)
            record->receive(d);
        else
            av_Net_Datagram_Release(d);
    }
    av_RFP_Deferred_Process();
    av_Up_Call(av_Upcalls.afterReceive);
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
    av_Net_Socket_DrainSend(node->record);
}

void av_Net_Socket_DrainSend(av_Net_SocketRecord* record) {
    if (!record) return;
    while (auto* node = static_cast<av_Net_SendNode*>(av_Queue_Get(&record->sendQueue))) {
        plat_Udp* udp = record->socket ? record->socket->Handle() : nullptr;
        int rc = udp ? plat_Udp_SendTo(udp, node->data, node->length, node->ip, node->port) : plat_UdpError;
        if (rc == plat_UdpWouldBlock) {
            av_Queue_PutFront(&record->sendQueue, node);
            plat_Udp_EnableWrite(udp, true);
            return;
        }
        if (node->done) node->done(node);
    }
}

void av_Net_Datagram_Release(av_Net_Datagram* d) {
    if (!d || !d->owner) return;
    av_Net_SocketRecord* record = d->owner;
    d->deferred = false;
    av_Queue_Put(&record->freeReceive, d);
    if (record->starved)
        av_Net_Socket_CheckBuffers(record);
    else
        UpdateReadInterest(record);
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
