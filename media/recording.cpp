// Recording and playback: start-up, shutdown, the idle turn and the commands of the record
// buttons. The recorder (recording_writer.cpp) and the player (recording_player.cpp) keep their
// state here, in one record.
#include "media/recording_internal.h"
#include "calls/settings.h"
#include "transport/log.h"

av_Record_State av_Record_G;

void av_Record_Initialize() {
    av_Record_State& g = av_Record_G;
    g = av_Record_State{};
    av_File_Init(&g.recording);
    av_File_Init(&g.played);
    av_File_Init(&g.saved);
    av_File_Init(&g.playedLast);
    for (av_File& f : g.connectionFiles) av_File_Init(&f);
    av_Queue_Initialize(&g.playQueue, 0, 0);
    g.poolMade = av_Net_Socket_FillReceive(&g.socket, av_Record_kPlaybackPool);
    if (!g.poolMade) av_Log_Text(1, "!!no memory for the playback pool");
    g.rateSetting = av_Pref_RecordRate_Get();
    g.sizeSetting = av_Pref_RecordSize_Get();
    g.limit = av_Record_Limit(g.sizeSetting);
    av_Record_BuildRequest();
    // Recordings that copies ended or killed before saving them left in the temporary folder go;
    // those that running copies are making or saving are theirs.
    if (const int removed = av_File_RemoveLeftoverTemps())
        av_Log_TextInt(2, "Left-over recordings removed: ", removed);
    g.initialized = true;
}

void av_Record_Shutdown() {
    av_Record_State& g = av_Record_G;
    if (!g.initialized) return;
    av_Record_PlayerShutdown();
    av_Record_WriterShutdown();
    g.initialized = false;
}

void av_Record_Idle() {
    av_Record_State& g = av_Record_G;
    // A prompt the turn shows must not run the turn again from within itself.
    if (!g.initialized || g.inIdle) return;
    g.inIdle = true;
    av_Record_WriterIdle();
    av_Record_PlayerIdle();
    g.inIdle = false;
}

void av_Record_Command(int command) {
    av_Record_State& g = av_Record_G;
    if (command == 0) {
        if (g.recordingFlag)
            av_Record_Start();
        else
            av_Record_Stop();
    } else if (command == 1 && g.running) {
        if (g.pausedFlag)
            av_Record_Pause();
        else
            av_Record_Resume();
    }
}

void av_Record_SetRecordingFlag(bool on) { av_Record_G.recordingFlag = on; }
void av_Record_SetPausedFlag(bool on) { av_Record_G.pausedFlag = on; }
bool av_Record_IsRecording() { return av_Record_G.running; }
bool av_Record_IsPaused() { return av_Record_G.running && av_Record_G.paused; }
bool av_Record_IsSaving() { return av_Record_G.saving; }
const char* av_Record_TempPath() { return av_Record_G.recording.path.c_str(); }
const char* av_Record_SavedPath() { return av_Record_G.savedExists ? av_Record_G.saved.path.c_str() : ""; }

int32_t av_Record_GetRate() { return av_Record_G.rateSetting; }
int32_t av_Record_GetMaxSize() { return av_Record_G.sizeSetting; }

uint32_t av_Record_Limit(int32_t kilobytes) {
    constexpr int32_t kLargest = 0x3FFFFF;  // the limit in bytes stays within 32 bits
    if (kilobytes < 0) kilobytes = 0;
    if (kilobytes > kLargest) kilobytes = kLargest;
    return static_cast<uint32_t>(kilobytes) * 1024u;
}

void av_Record_SetMaxSize(int32_t kilobytes) {
    av_Record_G.sizeSetting = kilobytes;
    av_Record_G.limit = av_Record_Limit(kilobytes);
}

av_Record_PlaybackStats av_Record_PlaybackStats_Get() { return av_Record_G.stats; }
