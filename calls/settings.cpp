/*
 * Moves the persistent settings between the profile store, two global records and the subsystems
 * that use them. Small typed helpers sit under macro-made getter and setter pairs, with -1
 * standing for a number that is absent. At start-up av_Settings_LoadUser first writes defaults if
 * FirstTime is absent, then loads profile, audio and video from the store, so a first run and a
 * later run share one load path. Loading also applies the values: the profile goes to the
 * directory client, the rest to the audio and video code. The save functions only copy the records
 * into the store and apply nothing.
 */
#include "calls/settings.h"

#include <cstdio>
#include <cstring>

#include "calls/directory_client.h"
#include "media/audio_capture.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "platform/settings_profile.h"
#include "transport/log.h"
#include "transport/text.h"
#include "calls/bridge.h"

// The directory server written on the first run; a build may name one with -D.
#ifndef TESSALY_DEFAULT_DIRECTORY_SERVER
#define TESSALY_DEFAULT_DIRECTORY_SERVER ""
#endif

// Both records start zeroed and hold real values only after av_Settings_LoadUser. Edits made in
// place reach the store only through av_Settings_SaveUser and av_Settings_SaveAudio.
av_UserProfileRecord av_UserProfile{};
av_AudioControlsRecord av_AudioControls{};
bool av_Settings_FirstRun = false;

namespace {

// Shares the number range with real values, so a stored -1, such as a window edge at -1, cannot be
// told from a missing entry.
constexpr int32_t kNotSet = -1;

void LogWriteFailure(const char* section, const char* key) {
    // Names only: some values (the user key, the lock password) are secrets.
    char line[128];
    // snprintf cuts an overlong section and key to 127 characters plus the terminator.
    std::snprintf(line, sizeof line, "!av_SettingsStore: cannot write %s/%s", section, key);
    av_Log_Text(1, line);
}

int32_t GetNumber(const char* section, const char* key, int32_t unset) {
    return plat_Profile_GetInt(section, key, unset);
}

// Answers the stored number (-1 when not set) and hands back in *value the number to use.
int32_t GetNumberOr(const char* section, const char* key, int32_t fallback, int32_t* value) {
    // Asks with kNotSet and not with the fallback, so that "never stored" stays distinct from
    // "stored and equal to the fallback".
    const int32_t stored = GetNumber(section, key, kNotSet);
    if (value) *value = stored == kNotSet ? fallback : stored;
    return stored;
}

bool SetNumber(const char* section, const char* key, int32_t value) {
    const bool ok = plat_Profile_SetInt(section, key, value);
    // The load and save functions below ignore the setters' answers, so for them this log line is
    // the only trace of a failure reported here.
    if (!ok) LogWriteFailure(section, key);
    return ok;
}

std::string GetText(const char* section, const char* key, const char* unset) {
    return plat_Profile_GetText(section, key, unset);
}

bool SetText(const char* section, const char* key, const char* text) {
    const bool ok = plat_Profile_SetText(section, key, text);
    if (!ok) LogWriteFailure(section, key);
    return ok;
}

void PutWord(uint8_t* p, int32_t word) {
    // Shifting the unsigned form gives the same bytes on any host, for negative words too:
    // 0x01020304 becomes 04 03 02 01.
    const uint32_t w = static_cast<uint32_t>(word);
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}

int32_t TakeWord(const uint8_t* p) {
    // Each byte is widened to uint32_t before the shift. Left as a promoted int, a top byte of
    // 0x80 or more would be shifted into the sign bit. Exact inverse of PutWord.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Looks each half up by itself, so a profile with just one of the words gives that word plus four
// FF bytes. There is no answer to test; a caller has to inspect the bytes.
void GetWords(const char* w1, const char* w2, uint8_t out[8]) {
    PutWord(out, GetNumber("App", w1, kNotSet));
    PutWord(out + 4, GetNumber("App", w2, kNotSet));
}

bool SetWords(const char* w1, const char* w2, const uint8_t value[8]) {
    // Both results are taken before they are combined: writing the calls straight into the &&
    // would skip the second word when the first fails. False can therefore mean that one half was
    // stored and the other was not.
    const bool first = SetNumber("App", w1, TakeWord(value));
    const bool second = SetNumber("App", w2, TakeWord(value + 4));
    return first && second;
}

// Copies a stored text into a profile field, cut to the field without splitting a character.
void CopyToField(char* field, size_t size, const std::string& text) {
    // One byte is kept for the terminator. size must be at least 1, because size - 1 would wrap
    // around at 0.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // text[n] is the first byte left out. If it is a UTF-8 continuation byte (10xxxxxx), the cut
    // falls inside a character, so n moves back to that character's lead byte. With a field of 4
    // and the bytes a, b, C3, A9, n starts at 3, sees A9, steps to 2, sees C3 and stops, leaving
    // "ab".
    if (n < text.size())
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) n--;
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

}  // namespace

// The key is pasted into the function names and also turned into the stored name, so renaming it
// here, or moving it to another section, makes values already saved read as unset. The unset
// argument serves the getter alone and is not written to the store.
#define AV_PREF_NUMBER(section, key, unset)                                            \
    int32_t av_Pref_##key##_Get() { return GetNumber(#section, #key, unset); }         \
    bool av_Pref_##key##_Set(int32_t value) { return SetNumber(#section, #key, value); }

// The getter returns a string by value, so a pointer taken with c_str() from the unnamed result
// dies at the end of that expression.
#define AV_PREF_TEXT(section, key, unset)                                                  \
    std::string av_Pref_##key##_Get() { return GetText(#section, #key, unset); }           \
    bool av_Pref_##key##_Set(const char* text) { return SetText(#section, #key, text); }

// FirstTime must keep kNotSet as its default, since av_Settings_LoadUser recognises a first run by
// it. Pairs with another number as default, such as PLStampMode, cannot show a caller that nothing
// is stored.
AV_PREF_NUMBER(App, FirstTime, kNotSet)
AV_PREF_TEXT(App, nickname, "")
AV_PREF_TEXT(App, email, "")
AV_PREF_TEXT(App, info, "")
AV_PREF_TEXT(App, DirServerName, "")
AV_PREF_NUMBER(App, ShowNameOnDS, kNotSet)
AV_PREF_NUMBER(App, ShareConnect, kNotSet)
AV_PREF_NUMBER(App, AutoClose, kNotSet)
AV_PREF_NUMBER(App, PLHideButtons, 0)
AV_PREF_NUMBER(App, PLStampMode, 1)
AV_PREF_NUMBER(App, ShowToolbar, 0)
AV_PREF_NUMBER(App, AutoOpen, kNotSet)
AV_PREF_TEXT(App, LastTimeRun, "")
AV_PREF_NUMBER(App, MainWinOriginLeft, kNotSet)
AV_PREF_NUMBER(App, MainWinOriginTop, kNotSet)
AV_PREF_NUMBER(App, MainWinOriginRight, kNotSet)
AV_PREF_NUMBER(App, MainWinOriginBottom, kNotSet)

void av_Pref_UserID_Get(uint8_t out[8]) { GetWords("UserID_W1", "UserID_W2", out); }
// The 8 in the parameter is not enforced by the language: the caller must pass 8 readable bytes,
// and 8 writable ones to the getters.
bool av_Pref_UserID_Set(const uint8_t id[8]) { return SetWords("UserID_W1", "UserID_W2", id); }
void av_Pref_UserIDPasswd_Get(uint8_t out[8]) { GetWords("UserIDPasswd_W1", "UserIDPasswd_W2", out); }
bool av_Pref_UserIDPasswd_Set(const uint8_t key[8]) { return SetWords("UserIDPasswd_W1", "UserIDPasswd_W2", key); }

AV_PREF_NUMBER(Chat, ChatOpen, kNotSet)
AV_PREF_NUMBER(Chat, ChatWinOriginLeft, kNotSet)
AV_PREF_NUMBER(Chat, ChatWinOriginTop, kNotSet)
AV_PREF_NUMBER(Chat, ChatWinOriginRight, kNotSet)
AV_PREF_NUMBER(Chat, ChatWinOriginBottom, kNotSet)
AV_PREF_TEXT(Chat, ChatFontName, "")
AV_PREF_NUMBER(Chat, ChatFontSize, kNotSet)
AV_PREF_NUMBER(Chat, ChatDisplayName, kNotSet)
AV_PREF_NUMBER(Chat, ChatDisplayDate, kNotSet)
AV_PREF_NUMBER(Chat, ChatDisplayTime, kNotSet)

int32_t av_Pref_ChatDisplayNotify_Get(int32_t* value) { return GetNumberOr("Chat", "ChatDisplayNotify", 0, value); }
bool av_Pref_ChatDisplayNotify_Set(int32_t value) { return SetNumber("Chat", "ChatDisplayNotify", value); }
// With nothing stored this returns -1 and sets *value to 1; with 0 stored both are 0. The setting
// to use is *value, while the return value only tells whether one was stored.
int32_t av_Pref_ChatDisplayNotifyTime_Get(int32_t* value) { return GetNumberOr("Chat", "ChatDisplayNotifyTime", 1, value); }
bool av_Pref_ChatDisplayNotifyTime_Set(int32_t value) { return SetNumber("Chat", "ChatDisplayNotifyTime", value); }

AV_PREF_NUMBER(DB, DBOpen, kNotSet)
AV_PREF_NUMBER(DB, DBWinLeft, kNotSet)
AV_PREF_NUMBER(DB, DBWinTop, kNotSet)
AV_PREF_NUMBER(DB, DBWinRight, kNotSet)
AV_PREF_NUMBER(DB, DBWinBottom, kNotSet)

AV_PREF_NUMBER(PL, PLOpen, kNotSet)
AV_PREF_NUMBER(PL, PLWinLeft, kNotSet)
AV_PREF_NUMBER(PL, PLWinTop, kNotSet)
AV_PREF_NUMBER(PL, PLWinRight, kNotSet)
AV_PREF_NUMBER(PL, PLWinBottom, kNotSet)

AV_PREF_NUMBER(Video, capindex, kNotSet)
AV_PREF_TEXT(Video, capname, "")
AV_PREF_NUMBER(Video, codecindex, kNotSet)
AV_PREF_NUMBER(Video, VideoDeltaTol, kNotSet)
AV_PREF_NUMBER(Video, VideoNoLoss, kNotSet)
AV_PREF_NUMBER(Video, video_background, 1)
AV_PREF_NUMBER(Video, fps, 20)
AV_PREF_NUMBER(Video, bpp, kNotSet)
AV_PREF_NUMBER(Video, width, kNotSet)
AV_PREF_NUMBER(Video, height, kNotSet)

AV_PREF_NUMBER(Audio, AudioMikeMute, kNotSet)
AV_PREF_NUMBER(Audio, AudioSpeakerMute, kNotSet)
AV_PREF_NUMBER(Audio, AudioGainLevel, kNotSet)
AV_PREF_NUMBER(Audio, AudioVolumeLevel, kNotSet)
AV_PREF_NUMBER(Audio, AudioSquelchMode, kNotSet)
AV_PREF_NUMBER(Audio, AudioSquelchLevel, kNotSet)
AV_PREF_NUMBER(Audio, AudioPlaybackMethod, kNotSet)
AV_PREF_NUMBER(Audio, AudioPlaybackDeviceIndex, kNotSet)
AV_PREF_NUMBER(Audio, AudioRecordingDeviceIndex, kNotSet)
AV_PREF_NUMBER(Audio, AudioDuplexMode, kNotSet)
AV_PREF_NUMBER(Audio, AudioCodecIndex, kNotSet)

AV_PREF_NUMBER(User, VCollapsor, 1)
AV_PREF_NUMBER(User, LCollapsor, 1)
AV_PREF_NUMBER(User, RCollapsor, 1)
AV_PREF_NUMBER(User, RecordRate, 120)
AV_PREF_NUMBER(User, RecordSize, 4096)
AV_PREF_TEXT(User, BannerText, "")

AV_PREF_NUMBER(Network, RecvBWCap, kNotSet)
AV_PREF_NUMBER(Network, SendBWCap, kNotSet)
AV_PREF_NUMBER(Network, IPSelectIndex, kNotSet)

AV_PREF_TEXT(Initialization, ClassName, "None")

#undef AV_PREF_NUMBER
#undef AV_PREF_TEXT

// --- Profile, audio and video load and save ---------------------------------------------------

static void av_Settings_WriteAudioDefaults() {
    // Writes to the store alone and leaves av_AudioControls untouched; av_Settings_LoadAudio
    // brings the values in afterwards. The device indexes and the duplex mode get no default here
    // and go on reading as -1.
    av_Pref_AudioMikeMute_Set(0);
    av_Pref_AudioSpeakerMute_Set(0);
    av_Pref_AudioGainLevel_Set(450);
    av_Pref_AudioVolumeLevel_Set(300);
    av_Pref_AudioSquelchMode_Set(0);
    av_Pref_AudioSquelchLevel_Set(0);
    av_Pref_AudioPlaybackMethod_Set(0);
    av_Pref_AudioCodecIndex_Set(0x2028);
}

static void av_Settings_WriteVideoDefaults() {
    // These match the fallbacks in av_Settings_LoadVideo. Change both places together, or a new
    // profile and one lacking the entries will encode differently.
    av_Pref_VideoDeltaTol_Set(12);
    av_Pref_VideoNoLoss_Set(0);
}

// Splits its work: profile values go into the record and need av_Settings_SaveUser to be stored,
// while audio and video defaults go straight to the store.
static void av_Settings_SetProfileDefaults() {
    av_UserProfileRecord& p = av_UserProfile;
    CopyToField(p.nickname, sizeof p.nickname, "New User");
    p.email[0] = 0;
    p.info[0] = 0;
    CopyToField(p.dirServerName, sizeof p.dirServerName, TESSALY_DEFAULT_DIRECTORY_SERVER);
    p.shareConnect = 1;
    p.autoClose = 0;
    p.showNameOnDS = 1;
    av_Settings_WriteAudioDefaults();
    av_Settings_WriteVideoDefaults();
}

// Reads the record, not the store, so it can be called after an edit that is not saved yet. The
// one buffer is refilled for each text and is gone on return, so a pointer to it is good only
// during the call it is passed to.
void av_Settings_PublishUser() {
    const av_UserProfileRecord& p = av_UserProfile;
    uint8_t text[256];
    av_Str_ToLengthPrefixed(p.nickname, text);
    av_DS_SetUserName(text, p.showNameOnDS);
    av_Str_ToLengthPrefixed(p.email, text);
    av_DS_SetUserEmail(text, p.showNameOnDS);
    av_Str_ToLengthPrefixed(p.info, text);
    av_DS_SetUserInfo(text, p.showNameOnDS);
}

static void av_Settings_ReadProfile() {
    av_UserProfileRecord& p = av_UserProfile;
    CopyToField(p.nickname, sizeof p.nickname, av_Pref_nickname_Get());
    CopyToField(p.email, sizeof p.email, av_Pref_email_Get());
    CopyToField(p.info, sizeof p.info, av_Pref_info_Get());
    CopyToField(p.dirServerName, sizeof p.dirServerName, av_Pref_DirServerName_Get());
    p.showNameOnDS = static_cast<uint8_t>(av_Pref_ShowNameOnDS_Get());
    // Has to follow the three texts and the show flag, which it sends; the fields filled below are
    // not published.
    av_Settings_PublishUser();

    const int32_t share = av_Pref_ShareConnect_Get();
    // The test comes before the narrowing: cast to uint8_t, -1 would become 255 and count as on.
    p.shareConnect = static_cast<uint8_t>(share == kNotSet ? 1 : share);
    const int32_t autoClose = av_Pref_AutoClose_Get();
    p.autoClose = static_cast<uint8_t>(autoClose == kNotSet ? 0 : autoClose);
    // These two getters carry their own defaults, 0 and 1, so no test for kNotSet is needed.
    p.plHideButtons = static_cast<uint8_t>(av_Pref_PLHideButtons_Get());
    p.plStampMode = static_cast<uint8_t>(av_Pref_PLStampMode_Get());
}

// Overwrites av_AudioControls from the store, dropping changes not saved with
// av_Settings_SaveAudio, and then applies the result at once.
void av_Settings_LoadAudio() {
    av_AudioControlsRecord& a = av_AudioControls;
    a.micMute = static_cast<uint8_t>(av_Pref_AudioMikeMute_Get());
    a.speakerMute = static_cast<uint8_t>(av_Pref_AudioSpeakerMute_Get());
    a.squelchMode = static_cast<uint8_t>(av_Pref_AudioSquelchMode_Get());
    a.volume = static_cast<int16_t>(av_Pref_AudioVolumeLevel_Get());
    a.squelchLevel = static_cast<int16_t>(av_Pref_AudioSquelchLevel_Get());
    a.gain = static_cast<int16_t>(av_Pref_AudioGainLevel_Get());

    av_AU_Transmit_SetMute(a.micMute != 0);
    av_AU_Receive_SetMute(a.speakerMute != 0);
    av_AU_Transmit_SetVoiceActivated(a.squelchMode != 0);
    av_AU_Transmit_SetSquelch(a.squelchLevel);
    av_AU_Receive_SetVolume(a.volume);
    av_AU_Transmit_SetSquelch(a.squelchLevel);
    av_AU_Transmit_SetGain(a.gain);

    // Playback method and devices have no field in the record. They pass directly from store to
    // audio code, with -1 handed on when no index is stored.
    av_AU_Receive_SetPlaybackMethod(av_Pref_AudioPlaybackMethod_Get());
    av_AU_Receive_SetDevice(av_Pref_AudioPlaybackDeviceIndex_Get());
    av_AU_Digitizer_SetDevice(av_Pref_AudioRecordingDeviceIndex_Get());
}

void av_Settings_LoadVideo() {
    const int32_t tolerance = av_Pref_VideoDeltaTol_Get();
    av_VI_Encoder_SetDeltaTolerance(tolerance == kNotSet ? 12 : tolerance);
    const int32_t noLoss = av_Pref_VideoNoLoss_Get();
    av_VI_Encoder_SetBetterImage(noLoss == kNotSet ? 0 : noLoss, 0);
}

static void av_Settings_LoadAll() {
    av_Settings_ReadProfile();
    av_Settings_LoadAudio();
    av_Settings_LoadVideo();
}

// Stores the record as it stands, so calling it before the profile is loaded would replace the
// saved profile with zeros and empty texts. The directory client learns of changes only through
// av_Settings_PublishUser.
void av_Settings_SaveUser() {
    const av_UserProfileRecord& p = av_UserProfile;
    av_Pref_nickname_Set(p.nickname);
    av_Pref_email_Set(p.email);
    av_Pref_info_Set(p.info);
    av_Pref_DirServerName_Set(p.dirServerName);
    av_Pref_PLStampMode_Set(p.plStampMode);
    av_Pref_PLHideButtons_Set(p.plHideButtons);
    av_Pref_ShareConnect_Set(p.shareConnect);
    av_Pref_AutoClose_Set(p.autoClose);
    av_Pref_ShowNameOnDS_Set(p.showNameOnDS);
}

// Covers just the six values held in the record; playback method, devices, codec and duplex mode
// are stored through their own setters.
void av_Settings_SaveAudio() {
    const av_AudioControlsRecord& a = av_AudioControls;
    av_Pref_AudioMikeMute_Set(a.micMute);
    av_Pref_AudioSpeakerMute_Set(a.speakerMute);
    av_Pref_AudioSquelchMode_Set(a.squelchMode);
    av_Pref_AudioVolumeLevel_Set(a.volume);
    av_Pref_AudioSquelchLevel_Set(a.squelchLevel);
    av_Pref_AudioGainLevel_Set(a.gain);
}

void av_Settings_LoadUser() {
    // Presence decides, not the value: anything stored other than -1 counts as an earlier run. The
    // block ends by storing 1, which sends the next start down the other branch.
    if (av_Pref_FirstTime_Get() == kNotSet) {
        // The defaults go to the file in one write: a first start is not held up by one rewrite
        // of the file, each waiting for the disk, for every value.
        plat_ProfileBatch batch;
        av_Settings_FirstRun = true;
        av_Settings_SetProfileDefaults();
        av_Settings_SaveUser();
        // Only a request. The wizard itself runs from av_App_Start, after this function has
        // returned and the directory client is initialised.
        av_UI_MainFrame_SetRunWizard(1);
        const uint8_t noUser[8] = {};
        av_Pref_UserID_Set(noUser);
        av_Pref_FirstTime_Set(1);
    } else {
        av_Settings_FirstRun = false;
    }
    // Stands outside the block, so the batch object is already destroyed when the defaults are
    // read back and applied.
    av_Settings_LoadAll();
}
