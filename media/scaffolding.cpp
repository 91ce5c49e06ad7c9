// Media entry points whose modules are not written yet. Each body does nothing; the change that
// writes a module deletes its bodies here.
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/recording.h"
#include "media/sounds.h"
#include "media/video_capture.h"
#include "media/video_packets.h"

void av_Record_PlaybackTick() {}
void av_Record_Idle() {}
// Nothing is recorded until the recorder exists.
uint32_t av_Record_ElapsedSeconds() { return 0; }
uint32_t av_Record_BytesWritten() { return 0; }
bool av_Record_IsRecording() { return false; }
void av_Record_OnConnectionClosed() {}
void av_Record_StopPlayback() {}
void av_Record_PlayFile(av_File*) {}
void av_Record_CapturePacket(const uint8_t*, uint16_t) {}
void av_Record_QueuePacket(av_Net_SendBuffer*) {}
// Start-up and shutdown of video, capture, recording, audio and sounds.
void av_VI_Capture_Initialize() {}
void av_VI_Capture_Shutdown() {}
void av_VI_Capture_TogglePause() {}
bool av_VI_Capture_IsPaused() { return false; }
int av_VI_Capture_GetOption() { return 0; }
void av_VI_Capture_Connect(bool) {}
void av_VI_Capture_Disconnect() {}
void av_VI_Capture_Grab() {}
bool av_VI_Capture_IsIdle() { return true; }
void av_VI_Capture_OnFrame(const uint8_t*, uint32_t) {}
void av_VI_Capture_Convert() {}
bool av_VI_Capture_IsConnected() { return false; }
bool av_VI_Capture_IsRunning() { return false; }
bool av_VI_Capture_IsColour() { return false; }
av_VI_Frame* av_VI_Capture_GreyPicture() { return nullptr; }
av_VI_Frame* av_VI_Capture_ColourPicture() { return nullptr; }
void av_VI_Capture_SetFrameRate(int) {}
int av_VI_Capture_GetFrameRate() { return 0; }
void av_VI_Capture_SetOption(int) {}
void av_VI_Capture_GetCaps(av_VI_CaptureCaps*) {}
void av_VI_Capture_SetColour(bool) {}
void av_VI_Capture_SelectDriver(int) {}
void av_VI_Capture_FormatDialog() {}
void av_VI_Capture_SourceDialog() {}
void av_VI_Capture_DisplayDialog() {}
void av_VI_Capture_ConfigureCodec() {}
void av_VI_Capture_Pause() {}
void av_VI_Capture_Label(const char*) {}
bool av_VI_Capture_Still(const uint8_t*, uint32_t) { return false; }
void av_VI_Capture_PasteFromClipboard() {}
void av_Record_Initialize() {}
void av_Record_Shutdown() {}
void av_Record_OpenAndPlay(bool) {}
