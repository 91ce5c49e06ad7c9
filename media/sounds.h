// Interface sounds.
#pragma once
#include <string>

// The sounds by index.
enum {
    av_UI_kSoundClick = 0,
    av_UI_kSoundBannerType = 1,
    av_UI_kSoundBannerBackspace = 2,
    av_UI_kSoundStampOn = 3,
    av_UI_kSoundStampOff = 4,
    av_UI_kSoundRing = 5,
    av_UI_kSoundIncoming = 6,
    av_UI_kSoundChat = 7,
    av_UI_kSoundCount = 8,
};

// Loads the sound files at start-up; frees them at shutdown.
void av_UI_Sound_Initialize();
void av_UI_Sound_Shutdown();
// Plays a loaded sound once; nothing for one that is not loaded.
void av_UI_Sound_Play(int index);
bool av_UI_Sound_Loaded(int index);
// Tests: load from this folder in place of the program's (empty: the program's).
void av_UI_Sound_UseFolder(const std::string& folder);
