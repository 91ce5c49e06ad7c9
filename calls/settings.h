// The settings store: one accessor pair per persistent setting, the user profile and the audio
// control values, and the start-up load with its first-run path.
//
// Nothing is cached: a getter reads the profile every time and a setter writes at once. A number
// that is not stored (or not stored as a number) reads as -1 and a missing text as empty, unless
// the getter carries a default of its own; the caller substitutes its own default for -1.
// Setters answer whether the write succeeded.
#pragma once
#include <cstdint>
#include <string>

// The user profile (one for the whole run); the preference pages and the setup wizard edit it in place.
struct av_UserProfileRecord {
    char nickname[128];
    char email[256];
    char info[256];
    char dirServerName[132];
    uint8_t showNameOnDS;
    uint8_t shareConnect;
    uint8_t autoClose;
    uint8_t plHideButtons;
    uint8_t plStampMode;
};
extern av_UserProfileRecord av_UserProfile;

// The live audio controls, changed by the local video window while the program runs.
struct av_AudioControlsRecord {
    uint8_t micMute;
    uint8_t speakerMute;
    uint8_t squelchMode;
    int16_t volume;
    int16_t squelchLevel;
    int16_t gain;
};
extern av_AudioControlsRecord av_AudioControls;

// Set by av_Settings_LoadUser when this user has never run the program before.
extern bool av_Settings_FirstRun;

// Start-up load with first-run detection: on the first run the defaults are written, the first-run
// flag is set and the main frame is asked to run the setup wizard; then the profile, the audio
// controls and the video encoder settings are loaded and applied.
void av_Settings_LoadUser();
void av_Settings_SaveUser();
// Hands the profile's nickname, e-mail and comment to the directory client with the show flag.
void av_Settings_PublishUser();
void av_Settings_SaveAudio();
void av_Settings_LoadAudio();
void av_Settings_LoadVideo();

// Section "App".
int32_t av_Pref_FirstTime_Get();
bool av_Pref_FirstTime_Set(int32_t value);
std::string av_Pref_nickname_Get();
bool av_Pref_nickname_Set(const char* text);
std::string av_Pref_email_Get();
bool av_Pref_email_Set(const char* text);
std::string av_Pref_info_Get();
bool av_Pref_info_Set(const char* text);
std::string av_Pref_DirServerName_Get();
bool av_Pref_DirServerName_Set(const char* text);
int32_t av_Pref_ShowNameOnDS_Get();
bool av_Pref_ShowNameOnDS_Set(int32_t value);
int32_t av_Pref_ShareConnect_Get();
bool av_Pref_ShareConnect_Set(int32_t value);
int32_t av_Pref_AutoClose_Get();
bool av_Pref_AutoClose_Set(int32_t value);
int32_t av_Pref_PLHideButtons_Get();  // 0 when not set
bool av_Pref_PLHideButtons_Set(int32_t value);
int32_t av_Pref_PLStampMode_Get();  // 1 when not set
bool av_Pref_PLStampMode_Set(int32_t value);
int32_t av_Pref_ShowToolbar_Get();  // 0 when not set
bool av_Pref_ShowToolbar_Set(int32_t value);
int32_t av_Pref_AutoOpen_Get();
bool av_Pref_AutoOpen_Set(int32_t value);
std::string av_Pref_LastTimeRun_Get();
bool av_Pref_LastTimeRun_Set(const char* text);
// Two-word values: the 8 bytes are the first word ("..._W1") then the second ("..._W2"), each in
// little-endian form; a missing word reads as -1 (bytes FF FF FF FF).
void av_Pref_UserID_Get(uint8_t out[8]);
bool av_Pref_UserID_Set(const uint8_t id[8]);
void av_Pref_UserIDPasswd_Get(uint8_t out[8]);
bool av_Pref_UserIDPasswd_Set(const uint8_t key[8]);
int32_t av_Pref_MainWinOriginLeft_Get();
bool av_Pref_MainWinOriginLeft_Set(int32_t value);
int32_t av_Pref_MainWinOriginTop_Get();
bool av_Pref_MainWinOriginTop_Set(int32_t value);
int32_t av_Pref_MainWinOriginRight_Get();
bool av_Pref_MainWinOriginRight_Set(int32_t value);
int32_t av_Pref_MainWinOriginBottom_Get();
bool av_Pref_MainWinOriginBottom_Set(int32_t value);

// Section "Chat".
int32_t av_Pref_ChatOpen_Get();
bool av_Pref_ChatOpen_Set(int32_t value);
int32_t av_Pref_ChatWinOriginLeft_Get();
bool av_Pref_ChatWinOriginLeft_Set(int32_t value);
int32_t av_Pref_ChatWinOriginTop_Get();
bool av_Pref_ChatWinOriginTop_Set(int32_t value);
int32_t av_Pref_ChatWinOriginRight_Get();
bool av_Pref_ChatWinOriginRight_Set(int32_t value);
int32_t av_Pref_ChatWinOriginBottom_Get();
bool av_Pref_ChatWinOriginBottom_Set(int32_t value);
std::string av_Pref_ChatFontName_Get();
bool av_Pref_ChatFontName_Set(const char* text);
int32_t av_Pref_ChatFontSize_Get();
bool av_Pref_ChatFontSize_Set(int32_t value);
int32_t av_Pref_ChatDisplayName_Get();
bool av_Pref_ChatDisplayName_Set(int32_t value);
int32_t av_Pref_ChatDisplayDate_Get();
bool av_Pref_ChatDisplayDate_Set(int32_t value);
int32_t av_Pref_ChatDisplayTime_Get();
bool av_Pref_ChatDisplayTime_Set(int32_t value);
// Answer the stored value (-1 when not set) and hand back in *value the stored value, or the
// value to use when it is not set: 0 for the notification, 1 for its time.
int32_t av_Pref_ChatDisplayNotify_Get(int32_t* value);
bool av_Pref_ChatDisplayNotify_Set(int32_t value);
int32_t av_Pref_ChatDisplayNotifyTime_Get(int32_t* value);
bool av_Pref_ChatDisplayNotifyTime_Set(int32_t value);

// Section "DB" (directory window).
int32_t av_Pref_DBOpen_Get();
bool av_Pref_DBOpen_Set(int32_t value);
int32_t av_Pref_DBWinLeft_Get();
bool av_Pref_DBWinLeft_Set(int32_t value);
int32_t av_Pref_DBWinTop_Get();
bool av_Pref_DBWinTop_Set(int32_t value);
int32_t av_Pref_DBWinRight_Get();
bool av_Pref_DBWinRight_Set(int32_t value);
int32_t av_Pref_DBWinBottom_Get();
bool av_Pref_DBWinBottom_Set(int32_t value);

// Section "PL" (guest list).
int32_t av_Pref_PLOpen_Get();
bool av_Pref_PLOpen_Set(int32_t value);
int32_t av_Pref_PLWinLeft_Get();
bool av_Pref_PLWinLeft_Set(int32_t value);
int32_t av_Pref_PLWinTop_Get();
bool av_Pref_PLWinTop_Set(int32_t value);
int32_t av_Pref_PLWinRight_Get();
bool av_Pref_PLWinRight_Set(int32_t value);
int32_t av_Pref_PLWinBottom_Get();
bool av_Pref_PLWinBottom_Set(int32_t value);

// Section "Video".
int32_t av_Pref_capindex_Get();
bool av_Pref_capindex_Set(int32_t value);
std::string av_Pref_capname_Get();
bool av_Pref_capname_Set(const char* text);
int32_t av_Pref_codecindex_Get();
bool av_Pref_codecindex_Set(int32_t value);
int32_t av_Pref_VideoDeltaTol_Get();
bool av_Pref_VideoDeltaTol_Set(int32_t value);
int32_t av_Pref_VideoNoLoss_Get();
bool av_Pref_VideoNoLoss_Set(int32_t value);
int32_t av_Pref_video_background_Get();  // 1 when not set
bool av_Pref_video_background_Set(int32_t value);
int32_t av_Pref_fps_Get();  // 20 when not set
bool av_Pref_fps_Set(int32_t value);
int32_t av_Pref_bpp_Get();
bool av_Pref_bpp_Set(int32_t value);
int32_t av_Pref_width_Get();
bool av_Pref_width_Set(int32_t value);
int32_t av_Pref_height_Get();
bool av_Pref_height_Set(int32_t value);

// Section "Audio".
int32_t av_Pref_AudioMikeMute_Get();
bool av_Pref_AudioMikeMute_Set(int32_t value);
int32_t av_Pref_AudioSpeakerMute_Get();
bool av_Pref_AudioSpeakerMute_Set(int32_t value);
int32_t av_Pref_AudioGainLevel_Get();
bool av_Pref_AudioGainLevel_Set(int32_t value);
int32_t av_Pref_AudioVolumeLevel_Get();
bool av_Pref_AudioVolumeLevel_Set(int32_t value);
int32_t av_Pref_AudioSquelchMode_Get();
bool av_Pref_AudioSquelchMode_Set(int32_t value);
int32_t av_Pref_AudioSquelchLevel_Get();
bool av_Pref_AudioSquelchLevel_Set(int32_t value);
int32_t av_Pref_AudioPlaybackMethod_Get();
bool av_Pref_AudioPlaybackMethod_Set(int32_t value);
int32_t av_Pref_AudioPlaybackDeviceIndex_Get();
bool av_Pref_AudioPlaybackDeviceIndex_Set(int32_t value);
int32_t av_Pref_AudioRecordingDeviceIndex_Get();
bool av_Pref_AudioRecordingDeviceIndex_Set(int32_t value);
int32_t av_Pref_AudioDuplexMode_Get();
bool av_Pref_AudioDuplexMode_Set(int32_t value);
int32_t av_Pref_AudioCodecIndex_Get();
bool av_Pref_AudioCodecIndex_Set(int32_t value);

// Section "User".
int32_t av_Pref_VCollapsor_Get();  // 1 when not set
bool av_Pref_VCollapsor_Set(int32_t value);
int32_t av_Pref_LCollapsor_Get();  // 1 when not set
bool av_Pref_LCollapsor_Set(int32_t value);
int32_t av_Pref_RCollapsor_Get();  // 1 when not set
bool av_Pref_RCollapsor_Set(int32_t value);
int32_t av_Pref_RecordRate_Get();  // 120 when not set
bool av_Pref_RecordRate_Set(int32_t value);
int32_t av_Pref_RecordSize_Get();  // 4096 when not set
bool av_Pref_RecordSize_Set(int32_t value);
std::string av_Pref_BannerText_Get();
bool av_Pref_BannerText_Set(const char* text);

// Section "Network".
int32_t av_Pref_RecvBWCap_Get();
bool av_Pref_RecvBWCap_Set(int32_t value);
int32_t av_Pref_SendBWCap_Get();
bool av_Pref_SendBWCap_Set(int32_t value);
int32_t av_Pref_IPSelectIndex_Get();
bool av_Pref_IPSelectIndex_Set(int32_t value);

// Section "Initialization".
std::string av_Pref_ClassName_Get();  // "None" when not set
bool av_Pref_ClassName_Set(const char* text);
