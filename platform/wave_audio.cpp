/*
 * Routes the sound input and output calls to one of three backends and does no audio processing
 * itself. Each direction has a text choice, taken from the one set here or else from the profile,
 * and parsed afresh on every open, count and name call; a new choice therefore affects later
 * opens, not devices already open. An open checks the format, asks the backend for a device object
 * and attaches the caller's callback. Later calls check for null and pass on to that object, which
 * can be closed only when no buffers are queued.
 */
#include "platform/wave_audio.h"

#include <mutex>

#include "platform/log_sink.h"
#include "platform/settings_profile.h"
#include "platform/wav_file.h"
#include "platform/wave_internal.h"

namespace {

std::mutex g_choiceMutex;
// Empty means nothing was chosen here and the profile decides.
std::string g_inputChoice;
std::string g_outputChoice;

enum class Backend { PortAudio, Null, File };

// Sets path only for a file: "wav:a.wav" gives a.wav. Any other unknown text, a misspelling
// included, counts as PortAudio.
Backend Parse(const std::string& choice, std::string* path) {
    if (choice == "null") return Backend::Null;
    if (choice.rfind("wav:", 0) == 0) {
        *path = choice.substr(4);
        return Backend::File;
    }
    return Backend::PortAudio;
}

std::string ChoiceFor(bool input) {
    {
        std::lock_guard<std::mutex> lock(g_choiceMutex);
        const std::string& chosen = input ? g_inputChoice : g_outputChoice;
        // The copy is made before the lock is released; the profile is read after that, outside
        // the lock.
        if (!chosen.empty()) return chosen;
    }
    std::string s = plat_Profile_GetText("Audio", input ? "SoundInput" : "SoundOutput", "");
    return s.empty() ? "portaudio" : s;
}

// The file and null backends have exactly one device.
std::string StandInName(Backend b, const std::string& path, bool input) {
    if (b == Backend::Null) return input ? "No sound input" : "No sound output";
    return (input ? "WAV file " : "WAV file out ") + path;
}

bool FormatOk(const plat_WaveFormat& f) { return f.rate > 0 && f.channels == 1 && f.bits == 16; }

// Gives the caller the device a backend opened, with its callback; the backend's failure when it
// opened none.
template <typename Device>
int Attach(Device* d, int result, Device** device, plat_WaveCallback callback, void* arg) {
    // A backend that gives no device but reports no failure still counts as an error, so success
    // always comes with a device.
    if (!d) return result == plat_kWaveOK ? plat_kWaveError : result;
    // A paced device's worker already runs here, but it uses the callback only for a queued
    // buffer, and the caller can queue none until it has the device.
    d->callback = callback;
    d->arg = arg;
    *device = d;
    return plat_kWaveOK;
}

// A device goes only once it has handed back every buffer.
template <typename Device>
int CloseDevice(Device* device) {
    if (!device) return plat_kWaveError;
    // A refused close leaves the device open; the caller can reset it and close again.
    if (device->Pending()) return plat_kWaveStillPlaying;
    delete device;
    return plat_kWaveOK;
}

}  // namespace

void plat_Wave_HandBack(plat_WaveBuffer* chain, plat_WaveCallback callback, void* arg) {
    while (chain) {
        // The link is read and cleared before the callback, which may queue the buffer again and
        // so overwrite next, or free it.
        plat_WaveBuffer* next = chain->next;
        chain->next = nullptr;
        if (callback) callback(arg, chain);
        chain = next;
    }
}

void plat_Wave_UseInput(const std::string& choice) {
    std::lock_guard<std::mutex> lock(g_choiceMutex);
    g_inputChoice = choice;
}

void plat_Wave_UseOutput(const std::string& choice) {
    std::lock_guard<std::mutex> lock(g_choiceMutex);
    g_outputChoice = choice;
}

std::string plat_Wave_InputChoice() { return ChoiceFor(true); }
std::string plat_Wave_OutputChoice() { return ChoiceFor(false); }

static int Count(bool input) {
    std::string path;
    Backend b = Parse(ChoiceFor(input), &path);
    return b == Backend::PortAudio ? plat_Wave_PortAudioCount(input) : 1;
}

static std::string Name(bool input, int index) {
    std::string path;
    Backend b = Parse(ChoiceFor(input), &path);
    if (b == Backend::PortAudio) return plat_Wave_PortAudioName(input, index);
    return index == 0 ? StandInName(b, path, input) : std::string();
}

std::vector<plat_DeviceEntry> plat_Wave_Devices(bool input) {
    std::vector<plat_DeviceEntry> list;
    std::string path;
    const std::string inForce = ChoiceFor(input);
    const Backend b = Parse(inForce, &path);
    int byDefault = -1;
    const std::vector<std::string> names = plat_Wave_PortAudioNames(input, &byDefault);
    for (size_t i = 0; i < names.size(); i++) {
        // Nameless devices are left out but the others keep their number: with names A, none, C
        // the list holds indexes 0 and 2, not 0 and 1.
        if (names[i].empty()) continue;
        const int index = static_cast<int>(i);
        list.push_back({"portaudio", index, names[i], b == Backend::PortAudio && index == byDefault});
    }
    list.push_back({"null", 0, StandInName(Backend::Null, "", input), b == Backend::Null});
    if (b == Backend::File) list.push_back({inForce, 0, StandInName(b, path, input), true});
    return list;
}

void plat_Wave_Choose(bool input, const std::string& choice) {
    {
        std::lock_guard<std::mutex> lock(g_choiceMutex);
        std::string& chosen = input ? g_inputChoice : g_outputChoice;
        // A choice set here has to be replaced, or it would go on hiding the profile text written
        // below; with none set, the profile alone is enough.
        if (!chosen.empty()) chosen = choice;
    }
    plat_Profile_SetText("Audio", input ? "SoundInput" : "SoundOutput", choice.c_str());
}

int plat_WaveIn_Count() { return Count(true); }
int plat_WaveOut_Count() { return Count(false); }
std::string plat_WaveIn_Name(int index) { return Name(true, index); }
std::string plat_WaveOut_Name(int index) { return Name(false, index); }

int plat_WaveIn_Open(plat_WaveIn** device, int index, const plat_WaveFormat& format, plat_WaveCallback callback,
                     void* arg) {
    if (!device) return plat_kWaveError;
    *device = nullptr;
    if (!FormatOk(format)) return plat_kWaveBadFormat;
    std::string path;
    const Backend b = Parse(ChoiceFor(true), &path);
    plat_WaveIn* d = nullptr;
    int result = plat_kWaveOK;
    if (b == Backend::PortAudio) {
        d = plat_Wave_OpenPortAudioIn(index, format, &result);
    } else if (index != -1 && index != 0) {
        return plat_kWaveBadDevice;
    } else {
        std::vector<int16_t> samples;
        if (b == Backend::File) {
            std::string why;
            if (!plat_Wav_Load8k(path, &samples, &why)) {
                // The result code can't say what was wrong with the file, so the reason goes to
                // the log.
                plat_LogSink_Write(("!sound input: " + why).c_str());
                return plat_kWaveBadDevice;
            }
            // Nothing resamples: the loader accepts only 8000 Hz, and at 16000 Hz one second of
            // the file would pass in half a second.
            if (format.rate != 8000) return plat_kWaveBadFormat;
        }
        d = plat_Wave_OpenPacedIn(std::move(samples), format.rate);
    }
    return Attach(d, result, device, callback, arg);
}

int plat_WaveIn_AddBuffer(plat_WaveIn* device, plat_WaveBuffer* buffer) {
    if (!device || !buffer || !buffer->data) return plat_kWaveError;
    return device->AddBuffer(buffer);
}
int plat_WaveIn_Start(plat_WaveIn* device) { return device ? device->Start() : plat_kWaveError; }
int plat_WaveIn_Stop(plat_WaveIn* device) { return device ? device->Stop() : plat_kWaveError; }
int plat_WaveIn_Reset(plat_WaveIn* device) { return device ? device->Reset() : plat_kWaveError; }

int plat_WaveIn_Close(plat_WaveIn* device) {
    return CloseDevice(device);
}

int plat_WaveOut_Open(plat_WaveOut** device, int index, const plat_WaveFormat& format, plat_WaveCallback callback,
                      void* arg) {
    if (!device) return plat_kWaveError;
    *device = nullptr;
    if (!FormatOk(format)) return plat_kWaveBadFormat;
    std::string path;
    const Backend b = Parse(ChoiceFor(false), &path);
    plat_WaveOut* d = nullptr;
    int result = plat_kWaveOK;
    // The null backend passes an empty path, which makes the paced output discard. A file can take
    // any rate, since the writer puts it in the header.
    if (b == Backend::PortAudio)
        d = plat_Wave_OpenPortAudioOut(index, format, &result);
    else if (index != -1 && index != 0)
        return plat_kWaveBadDevice;
    else
        d = plat_Wave_OpenPacedOut(b == Backend::File ? path : std::string(), format.rate, &result);
    return Attach(d, result, device, callback, arg);
}

int plat_WaveOut_Write(plat_WaveOut* device, plat_WaveBuffer* buffer) {
    if (!device || !buffer || !buffer->data) return plat_kWaveError;
    return device->Write(buffer);
}
int plat_WaveOut_Reset(plat_WaveOut* device) { return device ? device->Reset() : plat_kWaveError; }
uint64_t plat_WaveOut_Position(plat_WaveOut* device) { return device ? device->Position() : 0; }

// Deleting a paced output ends its worker first and then closes its WAV file.
int plat_WaveOut_Close(plat_WaveOut* device) {
    return CloseDevice(device);
}
