// Layered video packets and icons.
#pragma once
#include <cstdint>

struct cP;

// A received video packet (subtype 4 to 4095) for the participant's decoder.
void av_VI_Receive_Depacketize(cP* p, const uint8_t* packet, uint16_t length);
// Builds the participant's icon frame from cP_IconBits (kind 1 grey, 2 colour).
void av_VI_Icon_Build(cP* p, uint8_t kind);
// Sends the local icon again (a new data-channel session).
void av_VI_Icon_Resend();
