// Interface sounds.
#pragma once

// Loads the sound files at start-up; frees them at shutdown.
void av_UI_Sound_Initialize();
void av_UI_Sound_Shutdown();
// Plays interface sound index once (5 the ring of an incoming call, 7 a chat line after quiet).
void av_UI_Sound_Play(int index);
