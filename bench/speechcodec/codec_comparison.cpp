// Speed and quality of qr52k32 beside the speech codecs Debian ships, on the
// same held-out speech: G.729 (bcg729), Codec 2 at 3200 bit/s, GSM 06.10 and
// Opus at 8 kbit/s; and beside the program's own LPC vocoder (audio code 0x2018).
//
// Each benchmark iteration encodes (or decodes) the whole corpus with fresh
// coder states. The tables printed at the end give microseconds per 15 ms of
// speech and three measures of the decoded speech against the input: segmental
// SNR (each codec at the delay, 0..400 samples, that suits it best), which
// punishes any phase shift, and the phase-insensitive log-spectral distance and
// mel-cepstral distortion over 300-3400 Hz on speech-active, time-aligned
// frames (lower is better). Quality is measured on recordings held out from the
// table training and on speech synthesised at run time (espeak-ng, flite).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
#include <codec2.h>
#include <gsm.h>
#include <opus.h>
}

#include "context.h"
#include "media/lpc_vocoder.h"
#include "lpc_analysis.h"
#include "decoder.h"
#include "qr52k32.h"
#include "speech_measure.h"
#include "speech_distance.h"

namespace {

// Folder of headerless 16-bit recordings. main loads every file in kFiles from here and exits with
// 1 if one is missing or empty, before anything is timed.
const char* const kSpeechDir = "/usr/share/codec2/raw";
// Held out from the table training.
const char* const kFiles[] = {"big_dog.raw", "kristoff.raw", "mmt1.raw", "forig.raw", "morig.raw"};

using Packets = std::vector<std::vector<uint8_t>>;

// One codec under test, reduced to two functions over a whole file. Both lambdas create their
// coder state on entry and leave none behind for the next call, so timing iterations and scoring
// passes do not influence one another. Packets holds one entry per coded frame, in order, and
// decode relies on that to place packet i at frame i of its output.
struct Codec {
    // Also the key into Rows() and the tail of the benchmark names "encode/..." and "decode/...",
    // which TableReporter compares in full. It must therefore be unique among the codecs.
    std::string name;
    double bitRate;
    int frameSamples;
    // Codes whole frames only: a tail shorter than one frame is dropped, so 250 samples at 120 per
    // frame give 2 packets and lose the last 10 samples.
    std::function<Packets(const std::vector<int16_t>&)> encode;
    // Returns packets times frame length samples, which can be fewer than the original file had;
    // Measure trims its reference to match.
    std::function<std::vector<int16_t>(const Packets&)> decode;
};

// The recordings that are both timed and scored. main must fill this before the benchmarks run,
// since CorpusSeconds is the divisor for the payload rate and the base of the per-frame times.
std::vector<std::vector<int16_t>>& Corpus() {
    static std::vector<std::vector<int16_t>> corpus;
    return corpus;
}

// Speech synthesised at run time, never seen by the table training: each
// sentence by espeak-ng and by flite, resampled to 8 kHz by sox.
const char* const kSentences[] = {
    "The quick brown fox jumps over the lazy dog while the children watch from the window.",
    "Please call me back this afternoon, the meeting has moved to half past three.",
    "Seven hundred and forty two people joined the conference from eleven countries.",
};

// Filled by Synthesise only after the benchmarks have finished, so these samples are scored but
// never timed. It may stay empty when the tools are not installed, and Measure then answers zeros.
std::vector<std::vector<int16_t>>& Synthesised() {
    static std::vector<std::vector<int16_t>> corpus;
    return corpus;
}

// Runs each synthesiser on each sentence; answers a note on what could not be made.
std::string Synthesise() {
    // mkdtemp overwrites the XXXXXX in place, so the path has to live in a modifiable string.
    std::string dir = (std::filesystem::temp_directory_path() / "qr52-synth-XXXXXX").string();
    if (!mkdtemp(dir.data())) return "no temporary folder";
    std::string missing;
    const char* const engines[] = {"espeak-ng", "flite"};
    for (const char* engine : engines) {
        for (size_t i = 0; i < std::size(kSentences); ++i) {
            // Every engine and sentence reuses these two paths, so each round overwrites the files
            // of the one before.
            const std::string wav = dir + "/s.wav", raw = dir + "/s.raw";
            const std::string text = kSentences[i];
            // The sentence is pasted between double quotes into a shell command, so entries of
            // kSentences must not contain double quotes, dollar signs, backticks or backslashes.
            const std::string make = std::string(engine) == "flite"
                                         ? "flite -t \"" + text + "\" -o " + wav
                                         : "espeak-ng -w " + wav + " \"" + text + "\"";
            // sox runs only if the synthesiser succeeded, and the output of both is discarded to
            // keep the printed tables readable.
            const std::string cmd = make + " >/dev/null 2>&1 && sox " + wav +
                                    " -r 8000 -c 1 -b 16 -e signed-integer -t raw " + raw + " >/dev/null 2>&1";
            std::vector<int16_t> samples;
            // Loading depends on the exit status: after a failure s.raw may still hold the
            // previous sentence, which would otherwise be taken for this one.
            if (std::system(cmd.c_str()) == 0) samples = qr52measure::LoadRaw(raw);
            if (samples.empty()) {
                // Names an engine once however many of its sentences fail: three failures of flite
                // still give just "flite".
                if (missing.find(engine) == std::string::npos) missing += std::string(missing.empty() ? "" : ", ") + engine;
                continue;
            }
            // The same level as the recordings: peaks near -6 dBFS.
            int peak = 1;
            // peak starts at 1 so that an all-zero recording does not divide by zero below.
            // Widening to int before abs keeps -32768 representable as 32768.
            for (int16_t v : samples) peak = std::max(peak, std::abs(int(v)));
            // The product is formed in int, where even 32768 * 16000 fits. With a peak of 8000, a
            // sample of -4000 becomes -4000 * 16000 / 8000 = -8000.
            for (int16_t& v : samples) v = static_cast<int16_t>(v * 16000 / peak);
            Synthesised().push_back(std::move(samples));
        }
    }
    // With an error_code, a folder that cannot be deleted is ignored instead of raising an
    // exception and losing the results.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return missing;
}

double CorpusSeconds() {
    size_t n = 0;
    for (const auto& f : Corpus()) n += f.size();
    return static_cast<double>(n) / 8000.0;
}

Codec MakeQr52() {
    Codec c{"qr52k32", 8533.3, 120, nullptr, nullptr};
    c.encode = [](const std::vector<int16_t>& pcm) {
        QR52_Context* ctx = nullptr;
        QR52_CodecOpen(&ctx);
        Packets out;
        out.reserve(pcm.size() / 120);
        for (size_t i = 0; i + 120 <= pcm.size(); i += 120) {
            std::vector<uint8_t> frame(16);
            uint8_t count = 0;
            // count does not resize the packet: each stays at 16 bytes, and that is what Score
            // adds up for the payload rate.
            QR52_SpeechEncode(ctx, pcm.data() + i, frame.data(), &count);
            out.push_back(std::move(frame));
        }
        QR52_CodecClose(ctx);
        return out;
    };
    c.decode = [](const Packets& packets) {
        QR52_Context* ctx = nullptr;
        QR52_CodecOpen(&ctx);
        std::vector<int16_t> pcm(packets.size() * 120);
        for (size_t i = 0; i < packets.size(); ++i) {
            uint8_t count = static_cast<uint8_t>(packets[i].size());
            QR52_SpeechDecode(ctx, packets[i].data(), pcm.data() + 120 * i, &count);
        }
        QR52_CodecClose(ctx);
        return pcm;
    };
    return c;
}

// Frames of 80 samples (10 ms) in at most 10 bytes: 80 bits / 0.01 s = 8000 bit/s.
Codec MakeG729() {
    Codec c{"G.729 (bcg729)", 8000, 80, nullptr, nullptr};
    c.encode = [](const std::vector<int16_t>& pcm) {
        // The 0 turns voice activity detection off, so pauses are coded as ordinary speech frames
        // and the rate stays comparable with the other codecs.
        auto* enc = initBcg729EncoderChannel(0);
        Packets out;
        for (size_t i = 0; i + 80 <= pcm.size(); i += 80) {
            std::vector<uint8_t> frame(10);
            uint8_t length = 0;
            bcg729Encoder(enc, pcm.data() + i, frame.data(), &length);
            // Keeps just the bytes the encoder reports, so that decode passes on the true length
            // and Score counts no padding.
            frame.resize(length);
            out.push_back(std::move(frame));
        }
        closeBcg729EncoderChannel(enc);
        return out;
    };
    c.decode = [](const Packets& packets) {
        auto* dec = initBcg729DecoderChannel();
        std::vector<int16_t> pcm(packets.size() * 80);
        // The three zeros mark each packet as received, not a silence descriptor and not an RFC
        // 3389 comfort noise payload.
        for (size_t i = 0; i < packets.size(); ++i)
            bcg729Decoder(dec, packets[i].data(), static_cast<uint8_t>(packets[i].size()), 0, 0, 0,
                          pcm.data() + 80 * i);
        closeBcg729DecoderChannel(dec);
        return pcm;
    };
    return c;
}

Codec MakeCodec2() {
    Codec c{"Codec 2 3200", 3200, 160, nullptr, nullptr};
    c.encode = [](const std::vector<int16_t>& pcm) {
        CODEC2* c2 = codec2_create(CODEC2_MODE_3200);
        // Frame and packet sizes are asked of the library for the chosen mode; decode must open
        // the same mode, or its packets would be read with the wrong layout.
        const int n = codec2_samples_per_frame(c2);
        const int bytes = codec2_bytes_per_frame(c2);
        Packets out;
        std::vector<short> buffer(static_cast<size_t>(n));
        for (size_t i = 0; i + static_cast<size_t>(n) <= pcm.size(); i += static_cast<size_t>(n)) {
            // codec2_encode takes a pointer to non-const samples, so each frame is copied out of
            // the const input first.
            std::memcpy(buffer.data(), pcm.data() + i, static_cast<size_t>(n) * sizeof(short));
            std::vector<uint8_t> frame(static_cast<size_t>(bytes));
            codec2_encode(c2, frame.data(), buffer.data());
            out.push_back(std::move(frame));
        }
        codec2_destroy(c2);
        return out;
    };
    c.decode = [](const Packets& packets) {
        CODEC2* c2 = codec2_create(CODEC2_MODE_3200);
        const size_t n = static_cast<size_t>(codec2_samples_per_frame(c2));
        std::vector<int16_t> pcm(packets.size() * n);
        for (size_t i = 0; i < packets.size(); ++i) codec2_decode(c2, pcm.data() + n * i, packets[i].data());
        codec2_destroy(c2);
        return pcm;
    };
    return c;
}

// 33 bytes for 160 samples (20 ms): 264 bits / 0.02 s = 13200 bit/s.
Codec MakeGsm() {
    Codec c{"GSM 06.10", 13200, 160, nullptr, nullptr};
    c.encode = [](const std::vector<int16_t>& pcm) {
        gsm g = gsm_create();
        Packets out;
        gsm_signal buffer[160];
        for (size_t i = 0; i + 160 <= pcm.size(); i += 160) {
            // gsm_encode also wants non-const samples, hence the copy.
            std::memcpy(buffer, pcm.data() + i, sizeof buffer);
            std::vector<uint8_t> frame(33);
            gsm_encode(g, buffer, frame.data());
            out.push_back(std::move(frame));
        }
        gsm_destroy(g);
        return out;
    };
    c.decode = [](const Packets& packets) {
        gsm g = gsm_create();
        std::vector<int16_t> pcm(packets.size() * 160);
        // The cast is needed because gsm_decode declares its input as non-const.
        for (size_t i = 0; i < packets.size(); ++i)
            gsm_decode(g, const_cast<gsm_byte*>(packets[i].data()), pcm.data() + 160 * i);
        gsm_destroy(g);
        return pcm;
    };
    return c;
}

Codec MakeOpus() {
    Codec c{"Opus 8 kbit/s", 8000, 160, nullptr, nullptr};
    c.encode = [](const std::vector<int16_t>& pcm) {
        int error = 0;
        OpusEncoder* enc = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
        // This is a target, not a fixed packet size: Opus varies its packets by default, so the
        // payload rate Score measures can differ from 8000.
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(8000));
        opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        Packets out;
        unsigned char buffer[1500];
        for (size_t i = 0; i + 160 <= pcm.size(); i += 160) {
            const int n = opus_encode(enc, pcm.data() + i, 160, buffer, sizeof buffer);
            // A failed encode (negative n) still adds an empty packet. Skipping it would shift all
            // later frames 160 samples earlier in the decoded output and spoil the alignment.
            out.emplace_back(buffer, buffer + (n > 0 ? n : 0));
        }
        opus_encoder_destroy(enc);
        return out;
    };
    c.decode = [](const Packets& packets) {
        int error = 0;
        OpusDecoder* dec = opus_decoder_create(8000, 1, &error);
        std::vector<int16_t> pcm(packets.size() * 160);
        for (size_t i = 0; i < packets.size(); ++i) {
            const int n = opus_decode(dec, packets[i].data(), static_cast<opus_int32>(packets[i].size()),
                                      pcm.data() + 160 * i, 160, 0);
            // A failed packet is reported but does not stop the loop; later packets still land at
            // their own offsets.
            if (n < 0) std::fprintf(stderr, "opus_decode failed: %d\n", n);
        }
        opus_decoder_destroy(dec);
        return pcm;
    };
    return c;
}

Codec MakeLpcVocoder() {
    Codec c{"LPC vocoder", 5600, av_AU_LPC_kFrame, nullptr, nullptr};
    c.encode = [](const std::vector<int16_t>& pcm) {
        // av_AU_LPC_Encode is given no state object, so the set-up is run at the start of each
        // file here, whereas decode keeps its state in a local variable.
        av_AU_LPC_Initialize(av_AU_LPC_kFrame);
        Packets out;
        out.reserve(pcm.size() / av_AU_LPC_kFrame);
        for (size_t i = 0; i + av_AU_LPC_kFrame <= pcm.size(); i += av_AU_LPC_kFrame) {
            std::vector<uint8_t> frame(av_AU_LPC_kPacket);
            av_AU_LPC_Encode(pcm.data() + i, frame.data());
            out.push_back(std::move(frame));
        }
        return out;
    };
    c.decode = [](const Packets& packets) {
        av_AU_LPC_Synthesis state;
        std::vector<int16_t> pcm(packets.size() * av_AU_LPC_kFrame);
        for (size_t i = 0; i < packets.size(); ++i) av_AU_LPC_Decode(packets[i].data(), pcm.data() + av_AU_LPC_kFrame * i, &state);
        return pcm;
    };
    return c;
}

// Built once and never resized: main hands the address of each element to the benchmarks, so
// adding or removing entries later would leave those pointers dangling. qr52k32 must stay first,
// because main passes Codecs()[0] to Qr52AgainstFilteredInput.
std::vector<Codec>& Codecs() {
    static std::vector<Codec> codecs = {MakeQr52(), MakeG729(), MakeCodec2(), MakeGsm(), MakeOpus(), MakeLpcVocoder()};
    return codecs;
}

// Per-codec results for the closing table.
struct Quality {
    double snr = 0.0;  // segmental SNR, dB
    double lsd = 0.0;  // log-spectral distance, dB
    double mcd = 0.0;  // mel-cepstral distortion, dB
};
// Filled from two sides: TableReporter stores the two times while benchmarks run, and Score adds
// the rest afterwards. A benchmark left out by a command-line filter leaves its time at 0.
struct Row {
    double encodeUs = 0.0;
    double decodeUs = 0.0;
    double payloadRate = 0.0;
    Quality recorded;
    Quality synthesised;
};
// Looking up a name with [] creates a zeroed row, so neither TableReporter nor Score has to run
// first for a row to exist.
std::map<std::string, Row>& Rows() {
    static std::map<std::string, Row> rows;
    return rows;
}

// The number of 15 ms units in the recordings, whatever the codec's own frame length, which puts
// 10 ms and 20 ms codecs on one scale. 15 s of speech give 1000.
double FramesOf15ms() { return CorpusSeconds() / 0.015; }

void BM_Encode(benchmark::State& state, const Codec* codec) {
    for (auto _ : state) {
        for (const auto& file : Corpus()) benchmark::DoNotOptimize(codec->encode(file));
    }
    // The library multiplies the value by the iterations, divides by the CPU time and inverts,
    // which leaves microseconds per 15 ms. With 1000 frames and 0.02 s per iteration: 1000 * 1e-6
    // / 0.02 = 0.05, inverted 20.
    state.counters["us_per_15ms"] = benchmark::Counter(
        FramesOf15ms() * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Decode(benchmark::State& state, const Codec* codec) {
    // Coding happens before the timing loop, so only decoding is measured.
    std::vector<Packets> coded;
    for (const auto& file : Corpus()) coded.push_back(codec->encode(file));
    for (auto _ : state) {
        for (const auto& packets : coded) benchmark::DoNotOptimize(codec->decode(packets));
    }
    state.counters["us_per_15ms"] = benchmark::Counter(
        FramesOf15ms() * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The three measures of out against ref over a corpus; segments and frames of
// all files pooled.
Quality Measure(const std::vector<std::vector<int16_t>>& corpus,
                const std::function<std::vector<int16_t>(const std::vector<int16_t>&)>& process) {
    double total = 0.0;
    int segments = 0;
    speech_distance::Distances d;
    for (const auto& file : corpus) {
        const std::vector<int16_t> out = process(file);
        // The decoders return whole frames, so the reference is cut to the shorter length: 1000
        // samples through a 120-sample codec are compared over 960.
        std::vector<int16_t> ref(file.begin(), file.begin() + static_cast<long>(std::min(file.size(), out.size())));
        // The delay is searched for each file separately and serves the SNR only;
        // speech_distance::Accumulate finds its own alignment over the same range.
        const int delay = qr52measure::BestDelay(ref, out, 400);
        int scored = 0;
        const double snr = qr52measure::SegmentalSnr(ref, out, delay, &scored);
        // Weighting by the segment count pools the files instead of averaging their averages: 10
        // dB over 30 segments and 4 dB over 10 give 340 / 40 = 8.5 dB, not 7.
        total += snr * scored;
        segments += scored;
        speech_distance::Accumulate(ref, out, 400, &d);
    }
    return Quality{segments > 0 ? total / segments : 0.0, d.Lsd(), d.Mcd()};
}

void Score(const Codec& codec) {
    size_t bytes = 0;
    for (const auto& file : Corpus())
        for (const auto& p : codec.encode(file)) bytes += p.size();
    Row& row = Rows()[codec.name];
    // Divides by the full length of the recordings, including tails too short to code, so the
    // figure can fall slightly below nominal. For qr52k32, 250 samples give 256 bits / 0.03125 s =
    // 8192 bit/s.
    row.payloadRate = static_cast<double>(bytes) * 8.0 / CorpusSeconds();
    auto through = [&codec](const std::vector<int16_t>& x) { return codec.decode(codec.encode(x)); };
    row.recorded = Measure(Corpus(), through);
    row.synthesised = Measure(Synthesised(), through);
}

// The input through qr52k32's own input conditioning and output filter alone,
// no coding: what the filters cost on each measure.
std::vector<int16_t> Qr52FiltersOnly(const std::vector<int16_t>& file) {
    QR52_Context ctx{};
    // The filter memory lives outside the frame loop, as ctx does, so that filtering runs on
    // across frame borders without a jump every 120 samples.
    float highPass[2] = {};
    // Rounds down to whole frames, as the codec's encode does: 250 samples become 240.
    std::vector<int16_t> out(file.size() / 120 * 120);
    for (size_t f = 0; f < out.size() / 120; ++f) {
        QR52_InputFilter(&ctx, file.data() + 120 * f);
        float y[120];
        QR52_HighPass2(ctx.speech + 160, y, highPass, 120, 2.0f);
        for (int n = 0; n < 120; ++n) out[120 * f + static_cast<size_t>(n)] = QR52_ToSample(y[n]);
    }
    return out;
}

// qr52k32 against its input passed through its own input conditioning and
// output filter, which bound the figure against the raw input.
double Qr52AgainstFilteredInput(const Codec& codec) {
    double total = 0.0;
    int segments = 0;
    for (const auto& file : Corpus()) {
        const std::vector<int16_t> out = codec.decode(codec.encode(file));
        // Filter state starts afresh for each file, matching encode and decode, which open a new
        // context per call.
        QR52_Context ctx{};
        float highPass[2] = {};
        std::vector<int16_t> ref(out.size());
        // out holds only whole frames taken from this file, so reading 120 samples at 120 * f
        // stays within the input.
        for (size_t f = 0; f < out.size() / 120; ++f) {
            QR52_InputFilter(&ctx, file.data() + 120 * f);
            float y[120];
            QR52_HighPass2(ctx.speech + 160, y, highPass, 120, 2.0f);
            for (int n = 0; n < 120; ++n) ref[120 * f + static_cast<size_t>(n)] = QR52_ToSample(y[n]);
        }
        int scored = 0;
        // Uses a fixed delay of 40 samples (5 ms) instead of the search in Measure, so a change in
        // the codec's delay has to be followed here.
        total += qr52measure::SegmentalSnr(ref, out, 40, &scored) * scored;
        segments += scored;
    }
    return segments > 0 ? total / segments : 0.0;
}

// Prints the usual console output and also copies each us_per_15ms counter into Rows(), from which
// main prints the closing table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Single runs, or the median when repetitions are asked for.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // When repetitions are asked for, the single runs pass here too; the median is
            // reported after them and overwrites their value.
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
            // The function name carries no aggregate suffix, so single runs and medians match the
            // same codec.
            const std::string name = run.run_name.function_name;
            const auto it = run.counters.find("us_per_15ms");
            if (it == run.counters.end()) continue;
            // Counter values are rates already inverted: seconds * 1e6 per frame.
            const double us = it->second.value;
            for (const Codec& c : Codecs()) {
                if (name == "encode/" + c.name) Rows()[c.name].encodeUs = us;
                if (name == "decode/" + c.name) Rows()[c.name].decodeUs = us;
            }
        }
    }
};

}  // namespace

// The order matters: recordings are loaded before registration and timing, synthesis and scoring
// follow once timing is over, and the tables come last because they read what all of these stored.
int main(int argc, char** argv) {
    for (const char* name : kFiles) {
        auto samples = qr52measure::LoadRaw(std::string(kSpeechDir) + "/" + name);
        if (samples.empty()) {
            std::fprintf(stderr, "speech file %s/%s missing (package codec2-examples)\n", kSpeechDir, name);
            return 1;
        }
        Corpus().push_back(std::move(samples));
    }
    for (const Codec& c : Codecs()) {
        benchmark::RegisterBenchmark(("encode/" + c.name).c_str(), BM_Encode, &c)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/" + c.name).c_str(), BM_Decode, &c)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    // Passing the reporter here is what fills the time columns; with the default one they would
    // stay at 0.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::string missing = Synthesise();
    for (const Codec& c : Codecs()) Score(c);
    const Quality filtersRecorded = Measure(Corpus(), Qr52FiltersOnly);
    const Quality filtersSynth = Measure(Synthesised(), Qr52FiltersOnly);
    std::printf("\n%.1f s of held-out speech (", CorpusSeconds());
    for (size_t i = 0; i < std::size(kFiles); ++i) std::printf("%s%s", i ? ", " : "", kFiles[i]);
    std::printf(")\n");
    std::printf("%-16s %8s %10s %10s %9s %8s %8s\n", "codec", "bit/s", "encode us", "decode us", "segSNR dB",
                "LSD dB", "MCD dB");
    std::printf("%-16s %8s %10s %10s %9s %8s %8s\n", "", "", "per 15 ms", "per 15 ms", "higher", "lower", "lower");
    for (const Codec& c : Codecs()) {
        const Row& r = Rows()[c.name];
        std::printf("%-16s %8.0f %10.2f %10.2f %9.2f %8.2f %8.2f\n", c.name.c_str(), r.payloadRate, r.encodeUs,
                    r.decodeUs, r.recorded.snr, r.recorded.lsd, r.recorded.mcd);
    }
    std::printf("%-16s %8s %10s %10s %9.2f %8.2f %8.2f\n", "qr52k32 filters", "-", "-", "-", filtersRecorded.snr,
                filtersRecorded.lsd, filtersRecorded.mcd);
    std::printf("  (qr52k32 filters: the input through the codec's own input and output filters, no coding)\n");
    std::printf("qr52k32 segSNR against its input through those filters: %.2f dB\n",
                Qr52AgainstFilteredInput(Codecs()[0]));

    // Counted separately, since CorpusSeconds covers the recordings alone.
    double synthSeconds = 0.0;
    for (const auto& f : Synthesised()) synthSeconds += static_cast<double>(f.size()) / 8000.0;
    std::printf("\n%.1f s of speech synthesised now (%zu sentences by espeak-ng and flite)", synthSeconds,
                std::size(kSentences));
    if (!missing.empty()) std::printf("; could not synthesise with %s", missing.c_str());
    std::printf("\n%-16s %9s %8s %8s\n", "codec", "segSNR dB", "LSD dB", "MCD dB");
    // No rate or time columns here, because those are measured on the recordings only.
    for (const Codec& c : Codecs()) {
        const Row& r = Rows()[c.name];
        std::printf("%-16s %9.2f %8.2f %8.2f\n", c.name.c_str(), r.synthesised.snr, r.synthesised.lsd,
                    r.synthesised.mcd);
    }
    std::printf("%-16s %9.2f %8.2f %8.2f\n", "qr52k32 filters", filtersSynth.snr, filtersSynth.lsd, filtersSynth.mcd);
    return 0;
}
