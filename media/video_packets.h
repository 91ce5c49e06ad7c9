// Layered video packets and icons.
#pragma once
#include <cstdint>

struct cP;
struct av_Net_Delivery;
struct av_VC_Context;

constexpr uint16_t kVI_Port = 5001;
constexpr uint16_t kVI_MaxPacket = 1400;
constexpr uint32_t kVI_VideoBits = 0x1EEFF;

// Sends every layer of the encoder's last frame that has coded data, cut into packets.
void av_VI_Transmit_Packetize(const av_VC_Context* c, uint32_t captureTick, uint32_t wanted);
// A received video packet (subtype 4 to 4095) of the delivery's participant.
void av_VI_Receive_Depacketize(const av_Net_Delivery* d, uint16_t subtype);
// Maps the participant's wanted quality to the layers requested and re-sends its wants.
void av_VI_Receive_SetLevel(cP* p);
// Whether the source offers level 3 (a stored wanted level above 2 is lowered when not).
bool av_VI_Receive_GetLevel(cP* p);

// Where the packetiser's packets go: the media packet path, or a test's own.
struct av_VI_PacketPath {
    uint8_t* (*allocate)(uint16_t sourcePort);
    int (*write)(uint16_t sourcePort, uint8_t* header, uint16_t length, uint8_t stream, bool lastOfGroup,
                 bool dependent, bool sendNow);
    void (*abortGroup)(uint8_t* header, uint8_t stream);
};
void av_VI_SetPacketPath(const av_VI_PacketPath* path);  // none: the media packet path

struct av_VI_Frame;
// Subsamples a frame into an icon of rows x columns (pixel (i, j) is the frame's (4i, 4j)); the
// size written, 0 when the capacity or the frame is too small.
uint16_t av_VI_Icon_Grab(const av_VI_Frame* frame, int rows, int columns, uint8_t* buffer, uint32_t capacity);
// Sends the held icon, grabbed first from the local picture when asked.
void av_VI_Icon_Send(bool grab);
// The held icon: its bytes, kind (0 none, 1 grey, 2 colour) and size.
const uint8_t* av_VI_Icon_Held(uint8_t* kind, uint16_t* size);
// Builds the participant's icon frame from cP_IconBits (kind 1 grey, 2 colour).
void av_VI_Icon_Build(cP* p, uint8_t kind);
// Gives back the participant's received icon picture.
void av_VI_Icon_Free(cP* p);
// Sends the local icon again (a new data-channel session).
void av_VI_Icon_Resend();
