// Media recording and playback.
#pragma once

void av_Record_PlaybackTick();
void av_Record_Idle();
