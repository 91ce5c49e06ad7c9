// The routing port: the transport protocol's socket, its common header and the dispatcher,
// the deferred control queue, the routing timer, the local entry points, the queue of control
// messages for this node (lPackets), raw sends and the admission hooks.
//
// Addresses and ports are network order throughout (as they travel), like av_Net_LocalIP.
#pragma once
#include <cstdint>

struct av_Net_Datagram;
struct av_Net_SocketRecord;
struct cP;
struct dbS;

// ---- Constants ----
constexpr uint16_t av_RFP_kPortNumber = 56768;  // host order; av_RFP_PortNet() gives it in network order
constexpr uint16_t av_RFP_kStreamId = 5001;     // host order: the program's own stream id
constexpr uint16_t av_RFP_kMaxDatagram = 1400;
constexpr uint16_t av_RFP_kMaxWords = 350;      // 1400 bytes in 32-bit words
constexpr uint16_t av_RFP_kReceiveCount = 100;  // free receive records of the port
constexpr uint16_t av_RFP_kLPacketCount = 20;

// Message classes of the common header.
enum : uint8_t {
    av_RFP_kClassMedia = 1,
    av_RFP_kClassADT = 2,
    av_RFP_kClassSAA = 3,
    av_RFP_kClassBWM = 4,
    av_RFP_kClassBWR = 5,
    av_RFP_kClassREQ = 6,
    av_RFP_kClassRCA = 7,
    av_RFP_kClassERR = 8,
    av_RFP_kClassNAK = 9,
    av_RFP_kClassControl = 10,
    av_RFP_kClassLast = 10,
};

// ---- Common header helpers ----
// The first word: bits 15-14 version (0), bits 13-9 class, bits 8-0 length in 32-bit words.
struct av_RFP_Header {
    uint8_t version = 0;
    uint8_t cls = 0;
    uint16_t words = 0;    // packet length in 32-bit words, header included
    uint16_t srcPort = 0;  // network order (classes 4 and 5 use the field otherwise)
    uint32_t srcIP = 0;    // network order (classes 4 and 5 use the field otherwise)
};

// Results of av_RFP_Header_Check.
enum : int {
    av_RFP_kHeaderOK = 0,
    av_RFP_kHeaderShort = 1,     // fewer bytes than the class's header (or than the first word)
    av_RFP_kHeaderVersion = 2,   // version other than 0
    av_RFP_kHeaderClass = 3,     // class outside 1..10
    av_RFP_kHeaderLength = 4,    // length in words runs past the bytes received
    av_RFP_kHeaderTooLong = 5,   // datagram longer than 1400 bytes
};

// Header size of a class in bytes: 12 for the bandwidth probe, 20 for the bandwidth report and
// the error, 16 for the other known classes; 0 for a class outside 1..10.
uint16_t av_RFP_Header_Size(uint8_t cls);
uint16_t av_RFP_Header_Word(uint8_t cls, uint16_t words);
// Writes the first word, the source port and the source IP (both network order) of a packet
// of at least 8 bytes.
void av_RFP_Header_Put(uint8_t* packet, uint8_t cls, uint16_t words, uint16_t srcPort, uint32_t srcIP);
// Reads and checks the header of the first packet of 'available' bytes; fills 'out' (may be
// null) as far as it could read. Answers av_RFP_kHeaderOK or the reason it is unusable.
int av_RFP_Header_Check(const uint8_t* packet, uint32_t available, av_RFP_Header* out);
// The class and word length of a packet known to hold at least two bytes.
uint8_t av_RFP_Header_Class(const uint8_t* packet);
uint16_t av_RFP_Header_Words(const uint8_t* packet);

// ---- Port ----
extern av_Net_SocketRecord av_RFP_Socket;  // the routing port's socket record
extern uint8_t av_RFP_Busy;                // transport busy flag
extern uint8_t av_RFP_dbInvalid;           // routing database flag: lists are being relinked

uint16_t av_RFP_PortNet();  // 56768 in network order
uint16_t av_RFP_StreamNet();  // the program's own stream id, 5001, in network order
void av_RFP_Port_Open();
// As av_RFP_Port_Open on another port (network order): for tests that must not take the real one.
void av_RFP_Port_OpenAt(uint16_t port);
void av_RFP_Port_Close();
bool av_RFP_Port_IsOpen();  // the socket opened and the pools exist

// ---- Receiving ----
void av_RFP_Packet_Receive(av_Net_Datagram* datagram);
void av_RFP_Deferred_Queue(av_Net_Datagram* datagram);
void av_RFP_Deferred_Process();
void av_RFP_Control_Deliver(av_Net_Datagram* datagram);
void av_RFP_Timer_Tick();
void av_RFP_Timeout_Scan();

// What the dispatcher saw since the port opened (diagnostics and tests).
struct av_RFP_Stats {
    uint32_t received[av_RFP_kClassLast + 1] = {};  // checked packets handed on, by class
    uint32_t deferred = 0;                          // of those, through the deferred queue
    uint32_t dropped = 0;                           // datagrams dropped on arrival
    uint32_t droppedHeader = 0;                     // of those, for an unusable header
    uint32_t droppedRelinking = 0;                  // of those, while the database was relinked
};
const av_RFP_Stats* av_RFP_Stats_Get();
void av_RFP_Stats_Reset();
uint32_t av_RFP_Deferred_Count();

// ---- Local application interface (each runs with the busy flag set) ----
// 'length' bounds every read of the packet the application built.
void av_RFP_SAA_WriteLocal(const uint8_t* announcement, uint16_t length);
void av_RFP_REQ_WriteLocal(const uint8_t* request, uint16_t length, cP* owner, uint16_t port);
dbS* av_RFP_RCA_WriteLocal(const uint8_t* request, uint16_t length);

// ---- lPackets: control messages addressed to this node ----
// Copies the message (its length field times 4, at most 1400 bytes and at most 'available').
void av_RFP_LPacket_Queue(const uint8_t* message, uint16_t available, cP* owner);
// The oldest waiting message, or none; writes its owner (and its length when asked).
uint8_t* av_RFP_LPacket_Get(cP** owner, uint16_t* length = nullptr);
void av_RFP_LPacket_Free(uint8_t* message);
// The participant record is going away: its waiting messages are dropped and no source record
// keeps naming it, so that nothing reaches the next call that reuses the record.
void av_RFP_ForgetOwner(cP* owner);
uint32_t av_RFP_LPacket_FreeCount();
uint32_t av_RFP_LPacket_ReadyCount();

// ---- Raw send (connection control) ----
// Sends the message to ip:port (network order) on the routing port and charges the neighbour.
// Answers 0 when sent, 0xFFFE without a send buffer, 0xFFFF when too long or the port is closed.
uint16_t av_RFP_Raw_Write(const uint8_t* message, uint16_t length, uint32_t ip, uint16_t port);

// ---- Admission hooks, asked by request registration ----
// Addresses and ports in network order. Requests that this node makes itself (through the local
// entry point) are not asked about their previous hop; everything else must come from the exact
// address and routing port of a neighbour with a call in progress (asked of the layer above
// through the upcalls; without them only this node is admitted).
bool av_RFP_AcceptSource(uint32_t sourceIP, uint16_t sourcePort);            // refused: ERR code 3
bool av_RFP_AcceptRequest(uint32_t previousHopIP, uint16_t previousHopPort);  // refused: ERR code 2
bool av_RFP_AcceptSession(uint32_t requesterIP, uint16_t requesterPort);      // refused: ERR code 4
