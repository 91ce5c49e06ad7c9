// The machine's sound devices through PortAudio. Each device runs its stream from open to close;
// the callback on PortAudio's thread fills or empties the queued buffers and hands finished ones
// back. Input that arrives while capture is stopped, or with no buffer queued, is dropped, as a
// sound card's would be.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include "platform/log_sink.h"
#include "platform/wave_internal.h"

namespace {

std::mutex g_paMutex;
int g_paUsers = 0;

// ALSA reports every card it probes on standard error; the failures that matter come back as codes.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
// So does JACK, page after page, on a machine without a JACK server.
void QuietJack(const char*) {}

bool Acquire() {
    std::lock_guard<std::mutex> lock(g_paMutex);
    if (g_paUsers == 0) {
        snd_lib_error_set_handler(QuietAlsa);
        jack_set_error_function(QuietJack);
        jack_set_info_function(QuietJack);
        PaError e = Pa_Initialize();
        if (e != paNoError) {
            plat_LogSink_Write((std::string("!sound: ") + Pa_GetErrorText(e)).c_str());
            return false;
        }
    }
    g_paUsers++;
    return true;
}

void Release() {
    std::lock_guard<std::mutex> lock(g_paMutex);
    if (g_paUsers > 0 && --g_paUsers == 0) Pa_Terminate();
}

bool HasChannels(const PaDeviceInfo* info, bool input) {
    return info && (input ? info->maxInputChannels : info->maxOutputChannels) > 0;
}

// Our index counts only the devices of one direction; -1 is the default device.
PaDeviceIndex DeviceOf(bool input, int index) {
    if (index < 0) return input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    const PaDeviceIndex n = Pa_GetDeviceCount();
    for (PaDeviceIndex d = 0, k = 0; d < n; d++) {
        if (!HasChannels(Pa_GetDeviceInfo(d), input)) continue;
        if (k++ == index) return d;
    }
    return paNoDevice;
}

// Opens and starts a mono 16-bit stream on the device; answers a result code.
int OpenStream(bool input, int index, const plat_WaveFormat& format, PaStreamCallback* cb, void* self,
               PaStream** stream) {
    const PaDeviceIndex dev = DeviceOf(input, index);
    if (dev == paNoDevice) return plat_kWaveBadDevice;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(dev);
    PaStreamParameters p{};
    p.device = dev;
    p.channelCount = 1;
    p.sampleFormat = paInt16;
    p.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    const PaStreamParameters* in = input ? &p : nullptr;
    const PaStreamParameters* out = input ? nullptr : &p;
    PaError e = Pa_IsFormatSupported(in, out, format.rate);
    if (e != paFormatIsSupported) {
        plat_LogSink_Write((std::string("!sound: ") + Pa_GetErrorText(e)).c_str());
        return plat_kWaveBadFormat;
    }
    e = Pa_OpenStream(stream, in, out, format.rate, paFramesPerBufferUnspecified, paClipOff, cb, self);
    if (e == paNoError) {
        e = Pa_StartStream(*stream);
        if (e != paNoError) Pa_CloseStream(*stream);
    }
    if (e != paNoError) {
        plat_LogSink_Write((std::string("!sound: ") + Pa_GetErrorText(e)).c_str());
        *stream = nullptr;
        return plat_kWaveError;
    }
    return plat_kWaveOK;
}

// Stops and closes a device's stream, if it opened one, and gives up the device's use of the library.
void CloseStream(PaStream* stream) {
    if (stream) {
        Pa_AbortStream(stream);
        Pa_CloseStream(stream);
    }
    Release();
}

// The device's callback thread hands finished buffers back outside the lock; a reset waits until none
// is on its way, so that every buffer is back with its owner when the reset returns.
struct Delivery {
    std::condition_variable cv;
    bool delivering = false;
    // Called under the device's lock, which is let go while the buffers go back.
    void HandBack(std::unique_lock<std::mutex>& lock, plat_WaveBuffer* chain, plat_WaveCallback callback, void* arg) {
        if (!chain) return;
        delivering = true;
        lock.unlock();
        plat_Wave_HandBack(chain, callback, arg);
        lock.lock();
        delivering = false;
        cv.notify_all();
    }
    void Wait(std::unique_lock<std::mutex>& lock) {
        cv.wait(lock, [this] { return !delivering; });
    }
};

class PaIn final : public plat_WaveIn {
public:
    int Open(int index, const plat_WaveFormat& format) { return OpenStream(true, index, format, &PaIn::Callback, this, &stream_); }
    ~PaIn() override {
        CloseStream(stream_);
    }
    int AddBuffer(plat_WaveBuffer* b) override {
        std::lock_guard<std::mutex> lock(m_);
        b->recorded = 0;
        queue_.Push(b);
        return plat_kWaveOK;
    }
    int Start() override {
        std::lock_guard<std::mutex> lock(m_);
        running_ = true;
        return plat_kWaveOK;
    }
    int Stop() override {
        plat_WaveBuffer* partly = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_);
            running_ = false;
            // The buffer being filled comes back with what it holds.
            if (queue_.first && queue_.first->recorded > 0) partly = queue_.Pop();
        }
        plat_Wave_HandBack(partly, callback, arg);
        return plat_kWaveOK;
    }
    int Reset() override {
        plat_WaveBuffer* chain;
        {
            std::unique_lock<std::mutex> lock(m_);
            running_ = false;
            chain = queue_.TakeAll();
            delivery_.Wait(lock);
        }
        plat_Wave_HandBack(chain, callback, arg);
        return plat_kWaveOK;
    }
    bool Pending() override {
        std::lock_guard<std::mutex> lock(m_);
        return queue_.first != nullptr;
    }

private:
    static int Callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* self) {
        static_cast<PaIn*>(self)->OnInput(static_cast<const uint8_t*>(input), frames * 2);
        return paContinue;
    }
    void OnInput(const uint8_t* data, unsigned long bytes) {
        plat_WaveList done;  // handed back with the lock let go
        std::unique_lock<std::mutex> lock(m_);
        while (running_ && data && bytes > 0 && queue_.first) {
            plat_WaveBuffer* b = queue_.first;
            const uint32_t room = (b->length & ~1u) - b->recorded;
            const uint32_t n = static_cast<uint32_t>(std::min<unsigned long>(room, bytes));
            std::memcpy(b->data + b->recorded, data, n);
            b->recorded += n;
            data += n;
            bytes -= n;
            if (b->recorded >= (b->length & ~1u)) done.Push(queue_.Pop());
        }
        delivery_.HandBack(lock, done.first, callback, arg);
    }

    PaStream* stream_ = nullptr;
    std::mutex m_;
    Delivery delivery_;
    plat_WaveList queue_;
    bool running_ = false;
};

class PaOut final : public plat_WaveOut {
public:
    int Open(int index, const plat_WaveFormat& format) { return OpenStream(false, index, format, &PaOut::Callback, this, &stream_); }
    ~PaOut() override {
        CloseStream(stream_);
    }
    int Write(plat_WaveBuffer* b) override {
        std::lock_guard<std::mutex> lock(m_);
        queue_.Push(b);
        return plat_kWaveOK;
    }
    int Reset() override {
        plat_WaveBuffer* chain;
        {
            std::unique_lock<std::mutex> lock(m_);
            chain = queue_.TakeAll();
            offset_ = 0;
            delivery_.Wait(lock);
        }
        plat_Wave_HandBack(chain, callback, arg);
        return plat_kWaveOK;
    }
    uint64_t Position() override {
        std::lock_guard<std::mutex> lock(m_);
        return played_ / 2;
    }
    bool Pending() override {
        std::lock_guard<std::mutex> lock(m_);
        return queue_.first != nullptr;
    }

private:
    static int Callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* self) {
        static_cast<PaOut*>(self)->OnOutput(static_cast<uint8_t*>(output), frames * 2);
        return paContinue;
    }
    void OnOutput(uint8_t* out, unsigned long bytes) {
        plat_WaveList done;  // handed back with the lock let go
        std::unique_lock<std::mutex> lock(m_);
        while (bytes > 0 && queue_.first) {
            plat_WaveBuffer* b = queue_.first;
            const uint32_t left = (b->length & ~1u) - offset_;
            const uint32_t n = static_cast<uint32_t>(std::min<unsigned long>(left, bytes));
            std::memcpy(out, b->data + offset_, n);
            out += n;
            bytes -= n;
            offset_ += n;
            played_ += n;
            if (offset_ >= (b->length & ~1u)) {
                offset_ = 0;
                done.Push(queue_.Pop());
            }
        }
        // Nothing queued: the device plays silence.
        if (bytes > 0) std::memset(out, 0, bytes);
        delivery_.HandBack(lock, done.first, callback, arg);
    }

    PaStream* stream_ = nullptr;
    std::mutex m_;
    Delivery delivery_;
    plat_WaveList queue_;
    uint32_t offset_ = 0;
    uint64_t played_ = 0;
};

// Opens a device on the library it holds a use of (given up again by the device when it goes).
template <typename Device>
Device* OpenDevice(int index, const plat_WaveFormat& format, int* result) {
    if (!Acquire()) {
        *result = plat_kWaveNoDriver;
        return nullptr;
    }
    auto* d = new Device;
    *result = d->Open(index, format);
    if (*result != plat_kWaveOK) {
        delete d;
        return nullptr;
    }
    return d;
}

}  // namespace

int plat_Wave_PortAudioCount(bool input) {
    if (!Acquire()) return 0;
    int k = 0;
    const PaDeviceIndex n = Pa_GetDeviceCount();
    for (PaDeviceIndex d = 0; d < n; d++)
        if (HasChannels(Pa_GetDeviceInfo(d), input)) k++;
    Release();
    return k;
}

std::string plat_Wave_PortAudioName(bool input, int index) {
    if (index < 0 || !Acquire()) return {};
    std::string name;
    const PaDeviceIndex d = DeviceOf(input, index);
    if (d != paNoDevice) name = Pa_GetDeviceInfo(d)->name;
    Release();
    return name;
}

std::vector<std::string> plat_Wave_PortAudioNames(bool input, int* defaultIndex) {
    std::vector<std::string> names;
    *defaultIndex = -1;
    if (!Acquire()) return names;
    const PaDeviceIndex n = Pa_GetDeviceCount();
    const PaDeviceIndex byDefault = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    for (PaDeviceIndex d = 0; d < n; d++) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
        if (!HasChannels(info, input)) continue;
        if (d == byDefault) *defaultIndex = static_cast<int>(names.size());
        names.emplace_back(info->name ? info->name : "");
    }
    Release();
    return names;
}

plat_WaveIn* plat_Wave_OpenPortAudioIn(int index, const plat_WaveFormat& format, int* result) {
    return OpenDevice<PaIn>(index, format, result);
}

plat_WaveOut* plat_Wave_OpenPortAudioOut(int index, const plat_WaveFormat& format, int* result) {
    return OpenDevice<PaOut>(index, format, result);
}
