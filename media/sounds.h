// Interface sounds.
#pragma once

// Loads the sound files at start-up; frees them at shutdown.
void av_UI_Sound_Initialize();
void av_UI_Sound_Shutdown();
// Plays interface sound 0..7 once when it is loaded.
void av_UI_Sound_Play(int index);
