// Layer payloads of a coded video frame: the codec's 16-bit record streams to packet bits and
// back. Writers resume at a whole record in each new packet; readers stop at the end of the
// payload or of their destination and never write past it.
#pragma once
#include <cstdint>

// What a writer did: source units taken (bytes for no-loss) and payload bytes written.
struct av_VC_PutResult {
    uint32_t units;
    uint32_t bytes;
};

// A reader's destination: write position and end, moved on by each packet read.
template <typename T>
struct av_VC_Sink {
    T* position;
    T* end;
};

constexpr int kVI_BlockListEntries = 301;  // 300 indices and the end mark
// A writer starts a record only with this many bytes of room left.
constexpr uint32_t kVI_RoomLoRes = 27, kVI_RoomHiRes = 27, kVI_RoomColourLo = 12, kVI_RoomColourHi = 35;

// Block list: the count field and the runs. Answers the bytes written (0 when it does not fit).
uint32_t av_VC_PutBlockList(const uint16_t* list, uint32_t count, uint8_t* out, uint32_t room);
av_VC_PutResult av_VC_PutLoRes(const uint16_t* source, uint32_t units, uint8_t* out, uint32_t room);
av_VC_PutResult av_VC_PutHiRes(const uint16_t* source, uint32_t units, uint8_t* out, uint32_t room);
av_VC_PutResult av_VC_PutNoLoss(const uint8_t* source, uint32_t bytes, uint8_t* out, uint32_t room);
av_VC_PutResult av_VC_PutColourLo(const uint16_t* source, uint32_t units, uint8_t* out, uint32_t room);
av_VC_PutResult av_VC_PutColourHi(const uint16_t* source, uint32_t units, uint8_t* out, uint32_t room);

// Block list: reads the count field and the runs into at most 300 indices and the end mark.
// Answers the bytes the list took in the payload, or -1 when the count field is impossible.
int av_VC_GetBlockList(const uint8_t* payload, uint32_t length, av_VC_Sink<uint16_t>& list);
// Record readers answer false when the payload is malformed (the frame cannot be trusted).
bool av_VC_GetLoRes(const uint8_t* payload, uint32_t length, av_VC_Sink<uint16_t>& out);
bool av_VC_GetHiRes(const uint8_t* payload, uint32_t length, av_VC_Sink<uint16_t>& out);
bool av_VC_GetNoLoss(const uint8_t* payload, uint32_t length, av_VC_Sink<uint8_t>& out);
bool av_VC_GetColourLo(const uint8_t* payload, uint32_t length, av_VC_Sink<uint16_t>& out);
bool av_VC_GetColourHi(const uint8_t* payload, uint32_t length, av_VC_Sink<uint16_t>& out);
