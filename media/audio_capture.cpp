// Audio capture and transmit. The wave-input thread only stamps a filled buffer, queues it and
// posts event code 4; everything else runs on the user-interface thread.
#include "media/audio_capture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "media/audio_codec.h"
#include "media/playout.h"
#include "platform/prompts.h"
#include "platform/wave_audio.h"
#include "transport/log.h"
#include "transport/queue.h"
#include "transport/tick.h"
#include "calls/settings.h"

namespace {

constexpr int kFrames = 16;
constexpr int kQueuedAtStart = 5;

// One capture buffer; the link word first, as every queue item.
struct av_AU_CaptureFrame {
    void* link;
    uint32_t captureTime;   // tick at which the device handed it back filled
    int32_t index;
    int32_t bitsPerSample;
    int32_t expectedLength;  // bytes of one frame of the current codec
    int16_t pcm[av_AU_kFramePCMBytes / 2];
    plat_WaveBuffer header;
};

struct CaptureState {
    bool captureOpen = false;
    bool poolMade = false;
    bool started = false;
    bool halfDuplex = false;
    bool mute = false;
    bool voiceActivated = false;
    bool talk = false;
    bool recording = false;
    bool sending = false;
    int16_t squelch = 0;
    int16_t level = 0;
    int16_t gain = 100;
    uint32_t frameCounter = 0;
    uint32_t timeStamp = 0;
    int32_t deviceIndex = -1;
    plat_WaveIn* device = nullptr;
    av_AU_Limiter limiter;
    bool playbackYielded = false;  // half duplex: playback closed so that capture may open
};
CaptureState g_cap;

av_AU_CaptureFrame g_frames[kFrames];
av_AU_SendTap g_sendTap = nullptr;
av_Queue g_free;
av_Queue g_captured;

// The device thread: stamp, queue, post. Nothing else.
void OnBufferFilled(void*, plat_WaveBuffer* header) {
    auto* f = static_cast<av_AU_CaptureFrame*>(header->user);
    f->captureTime = static_cast<uint32_t>(av_Tick_Now());
    av_Queue_Put(&g_captured, f);
    if (CTimerWnd* w = av_TimerWnd) w->Notify(av_TimerEvent_Captured, false);
}

// Bytes of one captured frame of the codec; 0 for a codec capture does not code.
int32_t FrameBytesOf(uint16_t code) {
    switch (code) {
        case av_AU_kSpeech:
            return static_cast<int32_t>(av_AU_kSpeechPCMBytes);
        case av_AU_kADPCM4:
            return 800;
        default:
            return 0;
    }
}

int32_t ExpectedLength() { return FrameBytesOf(av_AU_Codec_GetCurrent()); }

void ReturnCaptured() {
    while (void* f = av_Queue_Get(&g_captured)) av_Queue_Put(&g_free, f);
}

void FramePoolAllocate() {
    av_Queue_Initialize(&g_free, 0, 0);
    for (int i = 0; i < kFrames; i++) {
        av_AU_CaptureFrame& f = g_frames[i];
        f = av_AU_CaptureFrame{};
        f.index = i;
        f.bitsPerSample = 16;
        f.header.data = reinterpret_cast<uint8_t*>(f.pcm);
        f.header.length = av_AU_kFramePCMBytes;
        f.header.user = &f;
        av_Queue_Put(&g_free, &f);
    }
    av_Queue_Initialize(&g_captured, 0, 0);
    g_cap.poolMade = true;
}

bool DigitizerInitialize() {
    // Only the two codecs capture codes get a format; any other makes the open fail.
    const bool coded = ExpectedLength() != 0;
    const plat_WaveFormat format = coded ? plat_WaveFormat{8000, 1, 16} : plat_WaveFormat{0, 0, 0};
    const int err = plat_WaveIn_Open(&g_cap.device, g_cap.deviceIndex, format, OnBufferFilled, nullptr);
    if (err != plat_kWaveOK) {
        av_Log_TextInt(0, "!av_AU_Digitizer_Initialize: waveInOpen err= ", err);
        g_cap.captureOpen = false;
        g_cap.device = nullptr;
        if (av_Session_LocalSource) av_Session_LocalSource->audioOffered = 0;
        return false;
    }
    av_Log_Text(1, "waveInOpen SUCCESS!");
    g_cap.captureOpen = true;
    if (!g_cap.poolMade) FramePoolAllocate();
    return true;
}

void Enqueue() {
    if (!g_cap.captureOpen) return;
    auto* f = static_cast<av_AU_CaptureFrame*>(av_Queue_Get(&g_free));
    if (!f) return;
    f->bitsPerSample = 16;
    f->expectedLength = ExpectedLength();
    f->header.length = static_cast<uint32_t>(f->expectedLength);
    const int err = plat_WaveIn_AddBuffer(g_cap.device, &f->header);
    if (err != plat_kWaveOK) {
        av_Log_TextInt(0, "!av_AU_Digitizer_Enqueue: waveInAddBuffer err= ", err);
        av_Queue_Put(&g_free, f);
    }
}

void StartRecording() {
    if (!g_cap.captureOpen) {
        g_cap.recording = false;
        return;
    }
    if (g_cap.recording) return;
    const int err = plat_WaveIn_Start(g_cap.device);
    if (err != plat_kWaveOK) av_Log_TextInt(0, "!av_AU_Transmit_StartRecording: waveInStart err= ", err);
    ReturnCaptured();
    for (int i = 0; i < kQueuedAtStart; i++) Enqueue();
    g_cap.recording = true;
}

void StopRecording() {
    if (!g_cap.captureOpen || !g_cap.recording) return;
    int err = plat_WaveIn_Reset(g_cap.device);
    if (err != plat_kWaveOK) av_Log_TextInt(0, "!av_AU_Transmit_StopRecording: waveInReset err= ", err);
    err = plat_WaveIn_Stop(g_cap.device);
    if (err != plat_kWaveOK) av_Log_TextInt(0, "!av_AU_Transmit_StopRecording: waveInStop err= ", err);
    ReturnCaptured();
    g_cap.recording = false;
    g_cap.level = 0;
}

void StartSending() {
    const av_Session_LocalSourceRecord* ls = av_Session_LocalSource;
    g_cap.sending = g_cap.captureOpen && ls && ls->audioRequested;
}

// Closes the device after handing every buffer back.
void CloseDevice() {
    if (!g_cap.device) return;
    int err = plat_WaveIn_Reset(g_cap.device);
    if (err != plat_kWaveOK) av_Log_TextInt(0, "!av_AU_Digitizer_Shutdown: waveInReset err= ", err);
    err = plat_WaveIn_Stop(g_cap.device);
    if (err != plat_kWaveOK) av_Log_TextInt(0, "!av_AU_Digitizer_Shutdown: waveInStop err= ", err);
    err = plat_WaveIn_Close(g_cap.device);
    if (err != plat_kWaveOK) av_Log_TextInt(0, "!av_AU_Digitizer_Shutdown: waveInClose err= ", err);
    g_cap.device = nullptr;
    g_cap.captureOpen = false;
    ReturnCaptured();
}

void DigitizerClose() {
    av_AU_Transmit_StopSending();
    StopRecording();
    CloseDevice();
}

void DigitizerStart() {
    DigitizerInitialize();
    if (!g_cap.captureOpen || g_cap.started) return;
    g_cap.level = 0;
    g_cap.frameCounter = 0;
    g_cap.recording = g_cap.sending = g_cap.talk = false;
    g_cap.started = true;
    av_Settings_LoadAudio();
}

// In half duplex playback and capture take turns on the card.
void OpenCaptureForTalk() {
    av_AU_Receive_CloseDevice();
    g_cap.playbackYielded = true;
    DigitizerInitialize();
}

// Playback gets the card back whether or not capture managed to open it: a microphone that failed
// to open for push-to-talk must not leave the loudspeaker closed until audio restarts.
void CloseCaptureAfterTalk() {
    if (g_cap.captureOpen) DigitizerClose();
    if (!g_cap.playbackYielded) return;
    g_cap.playbackYielded = false;
    av_AU_Receive_Reopen();
}

void UpdateState() {
    if (g_cap.mute) {
        av_AU_Transmit_StopSending();
        StopRecording();
        // Muted while talking in half duplex: give the card back to playback.
        if (g_cap.halfDuplex) CloseCaptureAfterTalk();
    } else if (g_cap.voiceActivated && !g_cap.halfDuplex) {
        // Voice activation needs capture open all the time, which half duplex cannot give without
        // silencing playback for good; there push-to-talk decides.
        StartRecording();
    } else if (g_cap.talk) {
        if (g_cap.halfDuplex && !g_cap.captureOpen) OpenCaptureForTalk();
        StartRecording();
        StartSending();
    } else {
        if (g_cap.halfDuplex) CloseCaptureAfterTalk();
        av_AU_Transmit_StopSending();
        StopRecording();
    }
}

// The lowest version among connected peers, or the private target's, decides the time-stamped codes.
bool SendTimestamped() {
    if (av_CC_MinVersion >= 11) return true;
    cP* target = av_Session_PrivateTarget();
    return target && target->cP_CC && target->cP_CC->CC_PeerVersion.protocol >= 11;
}

// The gain factor, the product truncated toward zero, then the limiter in place of a clamp.
void ApplyGain(int16_t* pcm, uint32_t samples) {
    const int32_t gain = g_cap.gain > 0 ? g_cap.gain : 0;
    int32_t wide[av_AU_kFramePCMBytes / 2];
    samples = std::min<uint32_t>(samples, av_AU_kFramePCMBytes / 2);
    for (uint32_t i = 0; i < samples; i++) wide[i] = pcm[i] * gain / 100;
    av_AU_Limit(&g_cap.limiter, wide, pcm, samples);
}

// Codes the frame into a packet and sends it; false when no packet buffer was free.
bool SendFrame(av_AU_CaptureFrame* f) {
    uint16_t room = 0, header = 0;
    uint8_t* payload = av_Session_AudioAlloc(&room, &header);
    if (!payload) {
        av_Log_TextInt(0, "!AU_Transmit: No Buffer #", static_cast<int>(g_cap.frameCounter));
        return false;
    }
    uint32_t length = static_cast<uint32_t>(f->header.recorded);
    if (av_AU_Codec_GetBitsPerSample() != f->bitsPerSample) {
        av_AU_ConvertSampleSize(av_AU_Codec_GetBitsPerSample(), reinterpret_cast<uint8_t*>(f->pcm), &length);
        av_Log_Text(1, "**ConvertSampleSize**");
    }
    const bool coded = av_AU_Codec_Encode(f->pcm, payload, &length, room);
    uint16_t code = av_AU_Codec_GetCurrent();
    uint16_t field = static_cast<uint16_t>(g_cap.frameCounter);
    if (SendTimestamped() && (code == av_AU_kSpeech || code == av_AU_kADPCM4)) {
        code = code == av_AU_kSpeech ? av_AU_kSpeechStamped : av_AU_kADPCM4Stamped;
        g_cap.timeStamp += static_cast<uint32_t>(av_AU_Codec_FrameTicks(code));
        if (av_Tick_After(static_cast<int32_t>(f->captureTime), static_cast<int32_t>(g_cap.timeStamp)))
            g_cap.timeStamp = f->captureTime;
        field = static_cast<uint16_t>(g_cap.timeStamp);
    }
    // A frame the encoder could not code goes out as an end marker without payload, so that no
    // stale bytes are heard as speech.
    if (av_AU_Codec_EncoderException || !coded) {
        code = av_AU_kEndOfSpurt;
        length = 0;
        av_AU_Codec_EncoderException = false;
    }
    if (g_sendTap) g_sendTap(code, field, payload, static_cast<uint16_t>(length), f->pcm, f->header.recorded);
    av_Session_AudioSend(payload, header, static_cast<uint16_t>(length), code, field);
    return true;
}

void ProcessFrame(av_AU_CaptureFrame* f) {
    if (!f) {
        av_Log_Text(1, "av_AU_Transmit_ProcessFrame received nil");
        return;
    }
    bool sent = false;
    if (f->header.recorded != static_cast<uint32_t>(f->expectedLength)) {
        av_Log_Text(1, "av_AU_Transmit_ProcessFrame received incorrect length");
    } else {
        const uint32_t samples = f->header.recorded / 2;
        ApplyGain(f->pcm, samples);
        g_cap.level = static_cast<int16_t>(av_AU_PeakLevel(16, reinterpret_cast<const uint8_t*>(f->pcm), f->header.recorded));
        if (g_cap.voiceActivated) {
            if (g_cap.talk || g_cap.level > g_cap.squelch)
                StartSending();
            else
                av_AU_Transmit_StopSending();
        }
        // A recording played to the network speaks in place of the microphone.
        if (g_cap.sending && !av_Session_RelayingAudio()) sent = SendFrame(f);
    }
    // While closing, a frame that went out stays where it is.
    if (sent && av_App_Closing) return;
    g_cap.frameCounter++;
    av_Queue_Put(&g_free, f);
}

}  // namespace

void av_AU_Start(bool duplex) {
    g_cap.playbackYielded = false;
    if (duplex) {
        av_AU_Receive_Start();
        DigitizerStart();
        g_cap.halfDuplex = !g_cap.captureOpen;
    } else {
        DigitizerStart();
        DigitizerClose();
        av_AU_Receive_Start();
        g_cap.halfDuplex = true;
    }
    av_Pref_AudioDuplexMode_Set(g_cap.halfDuplex ? 0 : 1);
    // After a restart (new codec or devices) capture resumes as the controls say.
    UpdateState();
}

bool av_AU_SelectSendCodec(uint16_t code) {
    if (!FrameBytesOf(code) || !av_AU_Codec_IsSupported(code)) {
        av_Log_TextInt(0, "!av_AU_SelectSendCodec: audio cannot be sent with code ", code);
        plat_Prompt_Message("Audio cannot be sent with that codec. The codec in use is kept.",
                            plat_PromptIcon::Exclamation);
        return false;
    }
    av_AU_Stop();
    av_AU_Codec_Select(code);
    av_AU_Start(av_Pref_AudioDuplexMode_Get() == 1);
    av_Pref_AudioCodecIndex_Set(av_AU_Codec_GetCurrent());
    return true;
}

void av_AU_Stop() {
    av_AU_Receive_CloseDevice();
    av_AU_Digitizer_Terminate();
}

void av_AU_Digitizer_Terminate() {
    if (g_cap.captureOpen) {
        av_Log_Text(1, "av_AU_Digitizer_Shutdown");
        DigitizerClose();
    }
    if (g_cap.poolMade) {
        av_Queue_Dispose(&g_free);
        av_Queue_Dispose(&g_captured);
        g_cap.poolMade = false;
    }
}

void av_AU_Transmit_ProcessCaptured() {
    if (!g_cap.poolMade) return;
    ProcessFrame(static_cast<av_AU_CaptureFrame*>(av_Queue_Get(&g_captured)));
    Enqueue();
}

void av_AU_Transmit_SetMute(bool muted) {
    g_cap.mute = muted;
    UpdateState();
}

void av_AU_Transmit_SetVoiceActivated(bool on) {
    g_cap.voiceActivated = on;
    UpdateState();
}

bool av_AU_Transmit_GetVoiceActivated() { return g_cap.voiceActivated; }

void av_AU_Transmit_SetTalk(bool on) {
    g_cap.talk = on;
    UpdateState();
}

void av_AU_Transmit_SetSquelch(int level) { g_cap.squelch = static_cast<int16_t>(level); }
int av_AU_Transmit_GetSquelch() { return g_cap.squelch; }
void av_AU_Transmit_SetGain(int gain) { g_cap.gain = static_cast<int16_t>(gain); }
int av_AU_Transmit_GetGain() { return g_cap.gain; }
int av_AU_Transmit_GetLevel() { return g_cap.level; }
void av_AU_Digitizer_SetDevice(int32_t index) { g_cap.deviceIndex = index; }

void av_AU_Transmit_StopSending() {
    if (!g_cap.captureOpen || !g_cap.sending) return;
    uint16_t room = 0, header = 0;
    if (uint8_t* payload = av_Session_AudioAlloc(&room, &header)) {
        const uint16_t field = static_cast<uint16_t>(av_Tick_Now());
        if (g_sendTap) g_sendTap(av_AU_kEndOfSpurt, field, payload, 0, nullptr, 0);
        av_Session_AudioSend(payload, header, 0, av_AU_kEndOfSpurt, field);
    }
    g_cap.sending = false;
}

void av_AU_Limit(av_AU_Limiter* limiter, const int32_t* in, int16_t* out, uint32_t n) {
    constexpr uint32_t kBlock = 2000;
    constexpr uint32_t kHold = 40;          // 5 ms: the whole crest of a wave gets the gain of its peak
    constexpr float kAttack = 1.0f / 64;    // per sample: the gain falls over at most 8 ms before that
    constexpr float kRelease = 1.0f / 800;  // per sample: back from nothing to unity in 100 ms
    constexpr int32_t kWidest = 1 << 24;    // exact in a float
    float need[kBlock], held[kBlock];
    float gain = limiter->gain;
    while (n > 0) {
        const uint32_t m = std::min(n, kBlock);
        for (uint32_t i = 0; i < m; i++) {
            const int32_t a = std::min(std::abs(std::clamp(in[i], -kWidest, kWidest)), kWidest);
            need[i] = a > av_AU_kLimitCeiling ? float(av_AU_kLimitCeiling) / float(a) : 1.0f;
        }
        // Each sample takes the least gain needed from it to kHold samples on, and the gain is on
        // its way down before that: a loud stretch is scaled as a whole, never cut at the ceiling.
        for (uint32_t i = m; i-- > 0;) {
            float v = need[i];
            for (uint32_t j = i + 1; j < m && j <= i + kHold; j++) v = std::min(v, need[j]);
            held[i] = i + 1 < m ? std::min(v, held[i + 1] + kAttack) : v;
        }
        for (uint32_t i = 0; i < m; i++) {
            gain = std::min(held[i], gain + kRelease);
            out[i] = static_cast<int16_t>(static_cast<float>(std::clamp(in[i], -kWidest, kWidest)) * gain);
        }
        in += m;
        out += m;
        n -= m;
    }
    limiter->gain = gain;
}

int av_AU_PeakLevel(int bits, const uint8_t* data, uint32_t bytes) {
    int peak = 0;
    if (bits == 8) {
        for (uint32_t i = 0; i < bytes; i++) {
            const int b = static_cast<int8_t>(data[i]);
            peak = std::max(peak, b >= 0 ? b : -1 - b);
        }
    } else {
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            int16_t s;
            std::memcpy(&s, data + i, 2);
            peak = std::max(peak, (s >= 0 ? s : -1 - s) >> 8);
        }
    }
    return 2 * peak;
}

void av_AU_ConvertSampleSize(int bits, uint8_t* buffer, uint32_t* length) {
    if (bits == 8) {
        const uint32_t n = *length / 2;
        for (uint32_t i = 0; i < n; i++) {
            int16_t s;
            std::memcpy(&s, buffer + 2 * i, 2);
            buffer[i] = static_cast<uint8_t>(static_cast<int8_t>(s >> 8));
        }
        *length = n;
    } else if (bits == 16) {
        // Backwards, so that the widened samples never overwrite bytes not yet read.
        for (uint32_t i = *length; i-- > 0;) {
            const int16_t s = static_cast<int16_t>(257 * static_cast<int8_t>(buffer[i]) + 128);
            std::memcpy(buffer + 2 * i, &s, 2);
        }
        *length *= 2;
    }
}

av_AU_CaptureStatus av_AU_Transmit_Status() {
    av_AU_CaptureStatus s{};
    s.captureOpen = g_cap.captureOpen;
    s.poolMade = g_cap.poolMade;
    s.halfDuplex = g_cap.halfDuplex;
    s.recording = g_cap.recording;
    s.sending = g_cap.sending;
    s.mute = g_cap.mute;
    s.voiceActivated = g_cap.voiceActivated;
    s.talk = g_cap.talk;
    s.frameCounter = g_cap.frameCounter;
    s.timeStamp = g_cap.timeStamp;
    s.freeBuffers = g_cap.poolMade ? av_Queue_CountItems(&g_free) : 0;
    s.capturedBuffers = g_cap.poolMade ? av_Queue_CountItems(&g_captured) : 0;
    return s;
}

void av_AU_Transmit_SetSendTap(av_AU_SendTap tap) { g_sendTap = tap; }
