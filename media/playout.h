// Audio receive and playout mixer.
#pragma once

void av_AU_Receive_Watchdog();
void av_AU_Receive_ProcessFrames();
void av_AU_Receive_Schedule();
