// Media entry points whose modules are not written yet. Each body does nothing; the change that
// writes a module deletes its bodies here.
#include "media/audio_capture.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/recording.h"

void av_AU_Receive_Watchdog() {}
void av_AU_Receive_ProcessFrames() {}
void av_AU_Receive_Schedule() {}
void av_AU_Transmit_ProcessCaptured() {}
void av_Record_PlaybackTick() {}
void av_Record_Idle() {}
void av_VI_Transmit_Tick() {}
// No video is sent until the frame manager exists.
av_VI_SendState av_VI_Transmit_State() { return av_VI_SendState::Disabled; }
double av_VI_FrameRate() { return 0.0; }
