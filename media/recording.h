// Media recording and playback: what this copy sends, recorded into a TYF file, and such a file
// played back locally or to the network as the pseudo peer of a playback connection.
#pragma once
#include <cstdint>

struct av_File;
struct av_Net_SendBuffer;

// Start-up and shutdown.
void av_Record_Initialize();
void av_Record_Shutdown();

// Every housekeeping turn (writes what was recorded, reads ahead what is played) and every tick
// (hands the played packets on at their recorded pace).
void av_Record_Idle();
void av_Record_PlaybackTick();

// ---- Recording ----
// The record buttons of the local window flip the recording or the paused flag, then call this:
// 0 starts a recording when the recording flag is set and stops it when it is clear; 1, while
// recording, pauses when the paused flag is set and resumes when it is clear.
void av_Record_Command(int command);
void av_Record_SetRecordingFlag(bool on);
void av_Record_SetPausedFlag(bool on);
void av_Record_Start();
void av_Record_Stop();
void av_Record_Pause();
void av_Record_Resume();
// True while a recording is being made (paused or not), and while it is paused.
bool av_Record_IsRecording();
bool av_Record_IsPaused();
// The recording: seconds recorded (pauses excluded) and bytes written; those of the last one
// once it stopped.
uint32_t av_Record_ElapsedSeconds();
uint32_t av_Record_BytesWritten();
// The recording's rate (kbit/s) and its largest size (KB), as the record settings set them.
int32_t av_Record_GetRate();
void av_Record_SetRate(int32_t kbits);
int32_t av_Record_GetMaxSize();
void av_Record_SetMaxSize(int32_t kilobytes);
// The finished recording waits for the user to choose its name.
bool av_Record_IsSaving();
// The temporary file of the recording (empty when none), and the last saved recording's path.
const char* av_Record_TempPath();
const char* av_Record_SavedPath();

// Transport hooks: each announcement and data-channel packet given to a local destination (length
// in bytes), and each media datagram the local source sends (the recording takes its own
// reference to the buffer).
void av_Record_CapturePacket(const uint8_t* packet, uint16_t length);
void av_Record_QueuePacket(av_Net_SendBuffer* buffer);

// ---- Playback ----
// The "&Play File" (false) and "Play File to &Network" (true) commands: choose a recording and
// play it.
void av_Record_OpenAndPlay(bool network);
// Plays a given file (the open command, and the replay of an ended playback connection); network
// play stays on only when it is the file played last.
void av_Record_PlayFile(av_File* file);
// The "Replay" command: whether a recording is there to replay, and its replay.
bool av_Record_HasRecording();
void av_Record_PlayLast();
// Connection control's hooks: the playback connection closed; a call closed.
void av_Record_StopPlayback();
void av_Record_OnConnectionClosed();

// What the player did since the current playback began (tests and the headless peer).
struct av_Record_PlaybackStats {
    bool playing = false, delivering = false, network = false;
    uint32_t loops = 0;      // times the file started again
    uint32_t read = 0;       // entries read
    uint32_t skipped = 0;    // entries of a class the player does not hand on
    uint32_t delivered = 0;  // packets handed to the transport
    uint32_t late = 0;       // packets that found the playback clock behind them
    uint32_t jumps = 0;      // of those, a jump of the recording time (its 16 bits wrapped)
};
av_Record_PlaybackStats av_Record_PlaybackStats_Get();
