// The routing control protocol: announcements (SAA), requests (REQ), route cancellations (RCA)
// and errors (ERR). Packets are passed with the number of bytes that may be read; addresses and
// ports are network order.
//
// Senders are checked: an announcement or error about a source is taken only from the neighbour
// this node sends its requests for that source to, and a cancellation of a destination only from
// that destination's previous hop.
#pragma once
#include <cstdint>

struct av_Net_Datagram;
struct cP;
struct dbS;
struct dbAC;
struct dbD;

// Fixed sizes of the packets this module writes or reads.
constexpr uint16_t av_RFP_kSAAHeader = 28;   // up to the acknowledgement words
constexpr uint16_t av_RFP_kREQHeader = 32;   // up to the acknowledgement words
constexpr uint16_t av_RFP_kRCAHeader = 16;   // up to the entries
constexpr uint16_t av_RFP_kRCAMaxEntries = 5;
constexpr uint16_t av_RFP_kERRSize = 20;
constexpr uint16_t av_RFP_kRawRCASize = 24;  // one entry, no replacement requests

// ERR codes (av_RFP_ERR_Code).
enum : uint8_t {
    av_RFP_kErrNoRecord = 1,
    av_RFP_kErrRequesterMismatch = 2,
    av_RFP_kErrSourceRefused = 3,
    av_RFP_kErrDestinationRefused = 4,
    av_RFP_kErrSourceCancelled = 5,
};

// Bytes of acknowledgement words that follow the fixed part for an ADT mode (low 2 bits).
uint16_t av_RFP_AckBytes(uint8_t mode);

// 'played': handed in by the recording player, not read from a socket.
void av_RFP_SAA_Receive(const uint8_t* saa, uint16_t length, uint32_t fromIP, uint16_t fromPort, bool played = false);
void av_RFP_SAA_Forward(dbS* source);
void av_RFP_SAA_ForwardOne(dbS* source, dbD* destination);

void av_RFP_REQ_Receive(const uint8_t* req, uint16_t length, cP* owner, uint32_t fromIP, uint16_t fromPort);
// 'req' is a working copy of 'length' bytes that registration may fill (local acknowledgement words).
bool av_RFP_REQ_Register(uint8_t* req, uint16_t length, cP* owner, uint32_t fromIP, uint16_t fromPort, dbS** source,
                         dbAC** route, dbD** destination);
void av_RFP_REQ_Apply(const uint8_t* req, uint16_t length, dbS* source, dbAC* route, dbD* destination);
void av_RFP_REQ_Store(dbD* destination, const uint8_t* req, uint16_t length);
void av_RFP_REQ_Send(dbAC* route, dbD* destination);
void av_RFP_ConsREQ_Build(dbS* source, dbAC* route);
bool av_RFP_ConsREQ_UpdateRate(dbAC* route);

void av_RFP_RCA_Receive(const uint8_t* rca, uint16_t length, uint32_t fromIP, uint16_t fromPort);
void av_RFP_RCA_WriteRaw(uint32_t sourceIP, uint16_t sourcePort, uint32_t ac, uint32_t toIP, uint16_t toPort);
bool av_RFP_RCA_Init(dbAC* route);
void av_RFP_RCA_AddEntry(dbAC* route, uint32_t ip, uint16_t port);
void av_RFP_RCA_RemoveREQD(dbAC* route);
// Entries of the route's pending cancellation (0 when none is pending).
int av_RFP_RCA_EntryCount(const dbAC* route);

void av_RFP_ERR_Write(const uint8_t* req, uint16_t length, uint32_t toIP, uint16_t toPort, uint8_t code);
// Class 8 from the deferred queue; the deferred processing releases the datagram.
void av_RFP_ERR_Receive(av_Net_Datagram* datagram);
void av_RFP_Route_Cancel(dbS* source, dbAC* route);
