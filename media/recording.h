// Media recording and playback.
#pragma once
#include <cstdint>

struct av_File;

void av_Record_PlaybackTick();
void av_Record_Idle();

// The recording under way: seconds recorded (pauses excluded) and bytes written; 0 without one.
uint32_t av_Record_ElapsedSeconds();
uint32_t av_Record_BytesWritten();
// True while a recording is being made.
bool av_Record_IsRecording();
// Connection control's hooks: a call closed; the playback connection closed; play a file again.
void av_Record_OnConnectionClosed();
void av_Record_StopPlayback();
void av_Record_PlayFile(av_File* file);
// Each announcement and data-channel packet given to a local destination (length in bytes).
void av_Record_CapturePacket(const uint8_t* packet, uint16_t length);
// Each media datagram the local source sends; a recording takes its own reference to the buffer.
struct av_Net_SendBuffer;
void av_Record_QueuePacket(av_Net_SendBuffer* buffer);
void av_Record_Initialize();
void av_Record_Shutdown();
// The "&Play File" (false) and "Play File to &Network" (true) commands: choose a recording and play it.
void av_Record_OpenAndPlay(bool network);
// The record buttons of the local window: 0 starts or stops a recording, 1 pauses or resumes it.
void av_Record_Command(int command);
// The recording's rate (kbit/s) and its largest size (KB), as the record settings set them.
int32_t av_Record_GetRate();
void av_Record_SetRate(int32_t kbits);
int32_t av_Record_GetMaxSize();
void av_Record_SetMaxSize(int32_t kilobytes);
// Whether a recording is there to replay, and its replay.
bool av_Record_HasRecording();
void av_Record_PlayLast();
