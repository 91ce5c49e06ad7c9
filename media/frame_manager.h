// Video frame manager.
#pragma once

struct av_VI_Decoder;

// What the local video status shows.
enum class av_VI_SendState { Disabled, Paused, Running };

void av_VI_Transmit_Tick();
av_VI_SendState av_VI_Transmit_State();
// Frames per second, averaged, of the pictures sent.
double av_VI_FrameRate();

// Encoder settings: the delta tolerance, and the better-image choice with the capture's colour state.
void av_VI_Encoder_SetDeltaTolerance(int tolerance);
void av_VI_Encoder_SetBetterImage(int betterImage, int colour);
// Gives a remote video decoder back to the free queue.
void av_VI_Decoder_Put(av_VI_Decoder* decoder);
// The encoder's normal refresh schedule (for every new connection and the end of a recording).
void av_VI_Encoder_LoadSchedule();
struct cP;
// A remote decoder for the participant (kept in cP_Decoder), none when all are taken.
av_VI_Decoder* av_VI_Decoder_New(cP* p);
// Gives the decoder the window, its colour mode and the remote frame size.
void av_VI_Decoder_Start(cP* p, bool colour);
// Switches a decoder in colour mode back to grey.
void av_VI_Decoder_SetGrey(cP* p);
// The colour option: whether colour is wanted from peers that offer it.
bool av_VI_ColourOption();
// Makes the encoder send the whole picture again soon.
void av_VI_Encoder_ResetVideo();
// The encoder takes its frames from the participant's decoder (none: its own frames again).
void av_VI_Encoder_SetRelaySource(cP* p);
// Start-up defaults (before the settings load), the video module's start and its end.
void av_VI_Defaults();
void av_VI_Initialize();
void av_VI_Shutdown();
