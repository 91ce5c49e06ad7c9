// Media entry points whose modules are not written yet. Each body does nothing; the change that
// writes a module deletes its bodies here.
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/recording.h"
#include "media/sounds.h"
#include "media/video_packets.h"

void av_Record_PlaybackTick() {}
void av_Record_Idle() {}
void av_VI_Transmit_Tick() {}
// No video is sent until the frame manager exists.
av_VI_SendState av_VI_Transmit_State() { return av_VI_SendState::Disabled; }
double av_VI_FrameRate() { return 0.0; }
void av_VI_Encoder_SetDeltaTolerance(int) {}
void av_VI_Encoder_SetBetterImage(int, int) {}
// Nothing is recorded until the recorder exists.
uint32_t av_Record_ElapsedSeconds() { return 0; }
uint32_t av_Record_BytesWritten() { return 0; }
void av_VI_Encoder_LoadSchedule() {}
bool av_Record_IsRecording() { return false; }
void av_Record_OnConnectionClosed() {}
void av_Record_StopPlayback() {}
void av_Record_PlayFile(av_File*) {}
void av_Record_CapturePacket(const uint8_t*, uint16_t) {}
void av_Record_QueuePacket(av_Net_SendBuffer*) {}
bool av_VI_ColourOption() { return false; }
void av_VI_Encoder_ResetVideo() {}
void av_VI_Encoder_RequestColour(bool) {}
void av_VI_Encoder_SetRelaySource(cP*) {}
void av_VI_Receive_SetSize(cP*) {}
void av_VI_Icon_Resend() {}
// Start-up and shutdown of video, capture, recording, audio and sounds.
void av_VI_Defaults() {}
void av_Record_Initialize() {}
void av_Record_Shutdown() {}
void av_Record_OpenAndPlay(bool) {}
void av_Record_Command(int) {}
bool av_Record_HasRecording() { return false; }
void av_Record_PlayLast() {}
// No local picture until the sending side of the frame manager exists.
av_VI_Context* av_VI_LocalContext() { return nullptr; }
