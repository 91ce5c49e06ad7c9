// Audio coding speed: encode and decode of one frame for every codec capture or playout uses, side
// by side, and the capture path's work on one 60 ms buffer (gain, level, speech encoding and the
// session's packet; no peer is connected, so the packet is taken and given back rather than sent).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "calls/session.h"
#include "calls/startup.h"
#include "media/audio_capture.h"
#include "media/audio_codec.h"
#include "platform/host.h"
#include "platform/video_driver.h"
#include "platform/wave_audio.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/config_home.h"
#include "tests/support/sound_files.h"

namespace {

// Samples per frame as each codec codes them (the speech codec four 15 ms frames).
uint32_t PcmBytes(uint16_t code) { return code == av_AU_kSpeech ? 960 : 800; }

void BM_Encode(benchmark::State& state) {
    const auto code = static_cast<uint16_t>(state.range(0));
    av_AU_Speech_Load();
    av_AU_Codec_Select(code);
    const std::vector<int16_t> speech = Test_SpeechLike(8000 * 4);
    uint8_t payload[1000];
    size_t at = 0;
    for (auto _ : state) {
        uint32_t n = PcmBytes(code);
        av_AU_Codec_Encode(speech.data() + at, payload, &n, sizeof payload);
        benchmark::DoNotOptimize(payload[0]);
        at = (at + 480) % (speech.size() - 480);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(code == av_AU_kSpeech ? "speech codec 60 ms" : code == av_AU_kADPCM4 ? "IMA ADPCM 50 ms"
                   : code == av_AU_kADPCM2 ? "2-bit ADPCM 50 ms" : "mu-law 50 ms");
}

void BM_Decode(benchmark::State& state) {
    const auto code = static_cast<uint16_t>(state.range(0));
    av_AU_Speech_Load();
    av_AU_Codec_Select(code);
    const std::vector<int16_t> speech = Test_SpeechLike(8000 * 4);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + 480 <= speech.size(); at += 480) {
        std::vector<uint8_t> p(1000);
        uint32_t n = PcmBytes(code);
        av_AU_Codec_Encode(speech.data() + at, p.data(), &n, 1000);
        p.resize(n);
        frames.push_back(p);
    }
    av_AU_Decoder decoder;
    int16_t pcm[800];
    size_t k = 0;
    for (auto _ : state) {
        uint32_t n = 0;
        av_AU_Codec_Decode(code, frames[k].data(), static_cast<uint32_t>(frames[k].size()), pcm, &n, &decoder);
        benchmark::DoNotOptimize(pcm[0]);
        k = (k + 1) % frames.size();
    }
    av_AU_Decoder_Release(&decoder);
    state.SetItemsProcessed(state.iterations());
}

void BM_CapturePathPerBuffer(benchmark::State& state) {
    TestConfigHome home;
    // The program's own start-up without windows, sound devices or camera, on loopback.
    plat_Wave_UseInput("null");
    plat_Wave_UseOutput("null");
    plat_Video_Use("none");
    NullUi_State().localIP = plat_Net_DottedToAddress("127.0.0.1");
    int argc = 1;
    char name[] = "bench_audio";
    char* argv[] = {name, nullptr};
    if (!av_App_Start(&argc, argv, av_App_StartSteps{})) {
        state.SkipWithError("start-up failed");
        return;
    }
    av_AU_Speech_Load();
    av_AU_Codec_Select(av_AU_kSpeech);
    const std::vector<int16_t> speech = Test_SpeechLike(8000 * 4);
    int16_t frame[480];
    size_t at = 0;
    for (auto _ : state) {
        // The work capture does on each filled buffer.
        std::copy(speech.begin() + at, speech.begin() + at + 480, frame);
        for (int16_t& s : frame) s = static_cast<int16_t>(std::clamp(s * 450 / 100, -32768, 32767));
        benchmark::DoNotOptimize(av_AU_PeakLevel(16, reinterpret_cast<const uint8_t*>(frame), 960));
        uint16_t room = 0, header = 0;
        uint8_t* payload = av_Session_AudioAlloc(&room, &header);
        uint32_t n = 960;
        if (payload && av_AU_Codec_Encode(frame, payload, &n, room))
            av_Session_AudioSend(payload, header, static_cast<uint16_t>(n), av_AU_kSpeechStamped, 0);
        at = (at + 480) % (speech.size() - 480);
    }
    state.SetItemsProcessed(state.iterations());
    av_App_Stop(av_App_StopSteps{}, 0);
}

}  // namespace

BENCHMARK(BM_Encode)->Arg(av_AU_kSpeech)->Arg(av_AU_kADPCM4)->Arg(av_AU_kADPCM2)->Arg(av_AU_kMuLaw);
BENCHMARK(BM_Decode)->Arg(av_AU_kSpeech)->Arg(av_AU_kADPCM4)->Arg(av_AU_kADPCM2)->Arg(av_AU_kMuLaw);
BENCHMARK(BM_CapturePathPerBuffer);
BENCHMARK_MAIN();
