// Media entry points whose modules are not written yet. Each body does nothing; the change that
// writes a module deletes its bodies here.
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/recording.h"
#include "media/sounds.h"
#include "media/video_packets.h"
#include "calls/settings.h"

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
// Start-up and shutdown of recording, audio and sounds.
void av_Record_Initialize() {}
void av_Record_Shutdown() {}
void av_Record_OpenAndPlay(bool) {}
void av_Record_Command(int) {}
// Until the recorder exists its rate and size are the stored ones, and nothing takes new ones.
int32_t av_Record_GetRate() { return av_Pref_RecordRate_Get(); }
void av_Record_SetRate(int32_t) {}
int32_t av_Record_GetMaxSize() { return av_Pref_RecordSize_Get(); }
void av_Record_SetMaxSize(int32_t) {}
bool av_Record_HasRecording() { return false; }
void av_Record_PlayLast() {}
