// Interface sounds: eight short WAV files loaded at start-up and played once on demand through the
// playout device.
#include "media/sounds.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/playout.h"
#include "platform/files.h"
#include "platform/prompts.h"
#include "platform/wav_file.h"
#include "transport/log.h"

namespace {

// A sound file larger than this is not an interface sound.
constexpr size_t kMaxSoundFile = 1u << 20;

struct av_UI_SoundEntry {
    const char* name;
    std::vector<int16_t> data;  // empty when not loaded
};

av_UI_SoundEntry g_sounds[av_UI_kSoundCount] = {
    {"ButtonClick.wav", {}},  {"BannerTypeEVIL.wav", {}}, {"BannerBackspaceEVIL.wav", {}},
    {"StampmodeOn.wav", {}},  {"StampmodeOff.wav", {}},   {"Ring.wav", {}},
    {"Incoming.wav", {}},     {"YouHaveChat.wav", {}},
};
std::string g_folder;

bool IsFolder(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The sample data of one file; a file that is missing, too large or not 16-bit PCM stays empty.
void Load(av_UI_SoundEntry& e) {
    e.data.clear();
    std::vector<uint8_t> bytes;
    if (!plat_File_ReadAll(g_folder + "/" + e.name, kMaxSoundFile, &bytes)) return;
    plat_WavInfo info;
    if (!plat_Wav_Parse(bytes.data(), bytes.size(), &info) || info.bits != 16) {
        av_Log_Text(1, "!av_UI_Sound: not a 16-bit WAV file");
        return;
    }
    e.data.resize(info.dataBytes / 2);
    std::memcpy(e.data.data(), info.data, e.data.size() * 2);
}

}  // namespace

void av_UI_Sound_UseFolder(const std::string& folder) { g_folder = folder; }

void av_UI_Sound_Initialize() {
    if (g_folder.empty()) {
        const std::string program = plat_File_ProgramFolder();
        if (program.empty()) {
            plat_Prompt_Message("av_UI_Sound_Initialize: initialization failure", plat_PromptIcon::Exclamation);
            return;
        }
        // Beside the program in a build tree; under the prefix's share folder once installed.
        g_folder = program + "/Sounds";
        if (!IsFolder(g_folder)) g_folder = program + "/../share/tessaly/Sounds";
    }
    int loaded = 0;
    for (av_UI_SoundEntry& e : g_sounds) {
        Load(e);
        loaded += !e.data.empty();
    }
    av_Log_Text(1, ("interface sounds: " + std::to_string(loaded) + " loaded from " + g_folder).c_str());
}

void av_UI_Sound_Play(int index) {
    if (index < 0 || index >= av_UI_kSoundCount) return;
    const av_UI_SoundEntry& e = g_sounds[index];
    if (!e.data.empty()) av_AU_Receive_PlayBuffer(e.data.data(), static_cast<uint32_t>(e.data.size() * 2));
}

bool av_UI_Sound_Loaded(int index) { return index >= 0 && index < av_UI_kSoundCount && !g_sounds[index].data.empty(); }

void av_UI_Sound_Shutdown() {
    for (av_UI_SoundEntry& e : g_sounds) std::vector<int16_t>().swap(e.data);
}
