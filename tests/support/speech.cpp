/*
 * Runs a two-peer voice call and measures how well the speech survived it. Test_Converse builds
 * the microphone file from Test_Speech, starts both peers in a network namespace and hands them to
 * Talk, which drives call, route, loss, talking and playout in that order. The loudspeaker's file
 * is read back after the peers have quit, and Test_FindLag places the speech in it. That lag is
 * what Test_CompareSpeech takes as its starting point. The round-trip functions run the same
 * samples through a codec without a call, which gives a reference to compare with.
 */
#include "tests/support/speech.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "media/audio_codec.h"
#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/netns.h"
#include "tests/support/sound_files.h"
#include "transport/port.h"

namespace {

// At 8000 samples a second. kWindow must stay a whole multiple of kBlock (25 blocks now), because
// Test_CompareSpeech steps through each window block by block.
constexpr long kBlock = 80;     // 10 ms
constexpr long kWindow = 2000;  // 250 ms

// Sum of |sample| per 10 ms block.
std::vector<double> Envelope(const std::vector<int16_t>& s) {
    // The division drops an unfinished last block, so the loop below never reads past the end of
    // s.
    std::vector<double> e(s.size() / kBlock);
    for (size_t b = 0; b < e.size(); b++)
        for (long i = 0; i < kBlock; i++) e[b] += std::abs(s[b * kBlock + i]);
    return e;
}

// Correlation between -1 and 1 that ignores loudness: {1, 2} against {2, 4} gives 10 / sqrt(5 *
// 20) = 1. If either side is all zeros the answer is 0, which also avoids dividing by zero.
double Normalised(const int16_t* a, const int16_t* b, long n) {
    double ab = 0, aa = 0, bb = 0;
    for (long i = 0; i < n; i++) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The 10 ms blocks of ref that carry speech: above a tenth of ref's mean active level.
std::vector<bool> Speaking(const std::vector<int16_t>& ref) {
    const std::vector<double> e = Envelope(ref);
    const double peak = e.empty() ? 0 : *std::max_element(e.begin(), e.end());
    std::vector<bool> on(e.size());
    // The bar is a twentieth of the loudest block: with a peak of 40000, blocks above 2000 count.
    // In a silent ref the peak is 0 and no block is above it, so nothing speaks.
    for (size_t b = 0; b < e.size(); b++) on[b] = e[b] > peak / 20;
    return on;
}

}  // namespace

std::vector<int16_t> Test_Speech(const TestScratch& dir) {
    const std::string raw = dir.File("tts.wav"), out = dir.File("speech.wav");
    // The single quotes are for the shell, so the text itself must not contain an apostrophe.
    const std::string text =
        "'The quick brown fox jumps over the lazy dog, and then it runs away. "
        "Seven silver swans swam silently seaward.'";
    // Appended to the synthesiser's command: the first redirection silences the synthesiser, and
    // && makes the whole command fail if either program does.
    const std::string resample = " >/dev/null 2>&1 && sox " + raw + " -r 8000 -c 1 -b 16 " + out + " >/dev/null 2>&1";
    for (const std::string& say : {"espeak-ng -s 150 -w " + raw + " " + text, "flite -t " + text + " -o " + raw}) {
        if (std::system((say + resample).c_str()) != 0) continue;
        std::vector<int16_t> s = Test_ReadWav(out);
        // A result of a second or less is taken as a failed synthesis, and the next synthesiser
        // gets its turn.
        if (s.size() > 8000) return s;
    }
    return Test_SpeechLike(8000 * 5);
}

std::vector<int16_t> Test_SpeechRoundTrip(const std::vector<int16_t>& in) {
    av_AU_Speech_Load();
    // The codec selection outlives this call, so the caller's choice is noted here and put back at
    // the end, also when a frame fails.
    const uint16_t was = av_AU_Codec_GetCurrent();
    av_AU_Codec_Select(av_AU_kSpeech);
    // One decoder serves all frames, since it carries state from one frame to the next; a new one
    // per frame would break the stream.
    av_AU_Decoder d;
    constexpr size_t kFrame = av_AU_kSpeechPCMBytes / 2;
    std::vector<int16_t> out;
    for (size_t f = 0; f + kFrame <= in.size(); f += kFrame) {
        uint8_t payload[64];
        // Goes in as the size of the PCM in bytes and is then handed to the decoder as the length
        // of the payload.
        uint32_t n = av_AU_kSpeechPCMBytes;
        int16_t pcm[av_AU_kFramePCMBytes / 2];
        uint32_t m = 0;
        if (!av_AU_Codec_Encode(in.data() + f, payload, &n, sizeof payload) ||
            !av_AU_Codec_Decode(av_AU_kSpeech, payload, n, pcm, &m, &d))
            break;
        out.insert(out.end(), pcm, pcm + kFrame);
    }
    av_AU_Decoder_Release(&d);
    av_AU_Codec_Select(was);
    return out;
}

std::vector<int16_t> Test_VocoderRoundTrip(const std::vector<int16_t>& in) {
    av_AU_LPC_Initialize(av_AU_LPC_kFrame);
    // The synthesis state lives outside the loop so that each packet is decoded as the
    // continuation of the one before.
    av_AU_LPC_Synthesis st;
    std::vector<int16_t> out;
    for (size_t f = 0; f + av_AU_LPC_kFrame <= in.size(); f += av_AU_LPC_kFrame) {
        uint8_t packet[av_AU_LPC_kPacket];
        int16_t pcm[av_AU_LPC_kFrame];
        av_AU_LPC_Encode(in.data() + f, packet);
        av_AU_LPC_Decode(packet, pcm, &st);
        out.insert(out.end(), pcm, pcm + av_AU_LPC_kFrame);
    }
    return out;
}

long Test_FindLag(const std::vector<int16_t>& ref, const std::vector<int16_t>& out) {
    const std::vector<double> er = Envelope(ref), eo = Envelope(out);
    if (eo.size() < er.size() || er.empty()) return -1;
    // Envelopes without their means, so that loud stretches alone do not decide.
    auto centred = [](std::vector<double> e) {
        double mean = 0;
        for (double v : e) mean += v;
        mean /= double(e.size());
        for (double& v : e) v -= mean;
        return e;
    };
    const std::vector<double> r = centred(er), o = centred(eo);
    long best = -1;
    double bestScore = 0;
    // Coarse pass, in steps of whole blocks. A lag must score above 0 to count, so a silent 'out',
    // whose centred envelope is all zeros, ends in -1; on a tie the earliest lag stays.
    for (size_t lag = 0; lag + r.size() <= o.size(); lag++) {
        double s = 0;
        for (size_t b = 0; b < r.size(); b++) s += r[b] * o[lag + b];
        if (s > bestScore) bestScore = s, best = long(lag);
    }
    if (best < 0) return -1;
    // To the sample, on the waveform.
    const long n = long(ref.size());
    long fine = best * kBlock;
    double fineScore = -2;
    // Two blocks either side of the coarse answer: best = 30 means sample 2400, so 2240 to 2560
    // are tried. fineScore starts below any possible correlation, so the first lag that fits is
    // taken; if none fits, the coarse answer stands.
    for (long lag = std::max(0L, best * kBlock - 2 * kBlock); lag <= best * kBlock + 2 * kBlock; lag++) {
        if (lag + n > long(out.size())) break;
        const double s = Normalised(ref.data(), out.data() + lag, n);
        if (s > fineScore) fineScore = s, fine = lag;
    }
    return fine;
}

TestSpeechMatch Test_CompareSpeech(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, long lag,
                                   int slackMs) {
    // 8 samples a millisecond: 100 ms of slack is 800 samples either way.
    const long slack = long(slackMs) * 8;
    std::vector<double> energy;
    double loudest = 0;
    // A first pass, because the loudest window must be known before any window can be judged
    // quiet. A remainder shorter than a window is left out of the comparison.
    for (long w = 0; w + kWindow <= long(ref.size()); w += kWindow) {
        double e = 0;
        for (long i = 0; i < kWindow; i++) e += double(ref[w + i]) * ref[w + i];
        energy.push_back(e);
        loudest = std::max(loudest, e);
    }
    const std::vector<bool> speaking = Speaking(ref);
    TestSpeechMatch m;
    double weighted = 0, weights = 0;
    long local = lag;
    int run = 0;
    for (size_t k = 0; k < energy.size(); k++) {
        const long w = long(k) * kWindow;
        // Windows below a hundredth of the loudest energy say little about the waveform: they are
        // not searched or weighted, and keep the last lag found.
        if (energy[k] >= loudest / 100) {
            double best = 0;
            // Around where the window before was found: a copy starved of the processor plays on
            // later after a stall, and what follows keeps that later place.
            const long centre = local + w;  // the window searched stays where it began
            for (long at = centre - slack; at <= centre + slack; at++) {
                if (at < 0 || at + kWindow > long(out.size())) continue;
                const double c = Normalised(ref.data() + w, out.data() + at, kWindow);
                // 'local' moves during the search and carries over to the next window. Without a
                // positive correlation it stays where it was.
                if (c > best) best = c, local = at - w;
            }
            weighted += best * energy[k];
            weights += energy[k];
        }
        for (long b = w / kBlock; b < (w + kWindow) / kBlock; b++) {
            const long at = local + b * kBlock;
            // Beyond the end of 'out' nothing was played.
            bool silent = speaking[size_t(b)];
            for (long i = 0; silent && i < kBlock; i++)
                silent = at + i < 0 || at + i >= long(out.size()) || out[size_t(at + i)] == 0;
            // The run is kept across window borders, and a block that was played or in which 'ref'
            // does not speak ends it. Three silent blocks in a row make a gap of 30 ms.
            run = silent ? run + 1 : 0;
            m.longestGapMs = std::max(m.longestGapMs, run * 10);
        }
    }
    // Loud windows dominate: correlations 1.0 and 0.5 with energies 9 and 1 give 9.5 / 10 = 0.95.
    m.similarity = weights > 0 ? weighted / weights : 0;
    return m;
}

namespace {

// The value after " name " in a peer's answer, or -1.
long Field(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + " ");
    // The 2 skips the spaces around the name, and base 0 lets strtol read both decimal and 0x
    // values.
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + name.size() + 2, nullptr, 0);
}

// Asks the peer until pred holds of its answer; false on time-out.
bool Until(PeerProcess& p, const std::string& command, const std::function<bool(const std::string&)>& pred,
           uint32_t ms) {
    // The deadline is checked before each question, so an answer that arrives after it can still
    // succeed.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         std::chrono::steady_clock::now() < end;) {
        if (pred(p.Command(command))) return true;
        p.Pump(50);
    }
    return false;
}

}  // namespace

std::string Test_AwaitAudioRoute(PeerProcess& a) {
    std::string local;
    Until(a, "session", [&](const std::string&) {
        const auto lines = a.Lines("local ");
        local = lines.empty() ? "" : lines.back();
        // Field gives -1 for a missing value, and -1 has the 0x100 bit set; with no line yet it is
        // the budget test that keeps the wait going.
        return (Field(local, "requested") & 0x100) && Field(local, "budget") >= 8000;
    }, 15000);
    return local;
}

namespace {

// Everything up to B's loudspeaker file; answers "" or what went wrong.
std::string Talk(PeerProcess& a, PeerProcess& b, TestNamespace& ns, int lossPercent, const std::string& vocoderFile,
                 TestConversation* c) {
    if (a.WaitReady().empty() || b.WaitReady().empty()) return "the peers did not start";
    if (a.Command("call " + b.Ip()) != "ok call " + b.Ip() || b.WaitFor("event asked", 10000).empty() ||
        b.Command("answer " + a.Ip() + " accept") != "ok answer " + a.Ip() + " accept" ||
        a.WaitFor("event connected", 10000).empty())
        return "no call";
    if (!(Field(Test_AwaitAudioRoute(a), "requested") & 0x100)) return "B never asked for A's audio";
    // Loss starts after the call and the audio route stand, so that it hits the conversation and
    // not its set-up.
    if (lossPercent) {
        if (std::string why = ns.DropShareCounted(lossPercent, av_RFP_kPortNumber, b.Ip()); !why.empty()) {
            c->skipped = true;
            return why;
        }
    }
    if (!vocoderFile.empty()) {
        if (a.Command("lpc_talk " + vocoderFile).rfind("ok lpc_talk", 0) != 0) return "A cannot talk";
        // The limit is the speech's own length in milliseconds (samples / 8) plus 20 seconds:
        // 48000 samples allow 26000 ms.
        if (!Until(a, "lpc_talk_status", [&](const std::string& l) { return Field(l, "done") == 1; },
                   uint32_t(c->speech.size() / 8) + 20000))
            return "the vocoder talker stalled: " + a.Command("lpc_talk_status");
    } else {
        a.Command("audio_gain 100");
        if (a.Command("audio_talk 1") != "ok audio_talk 1") return "A cannot talk";
        // Capture has taken the whole file and a frame of the silence after it.
        const long frames = long(c->speech.size() / 480) + 1;
        if (!Until(a, "audio_capture", [&](const std::string& l) { return Field(l, "frames") >= frames; },
                   uint32_t(c->speech.size() / 8) + 20000))
            return "capture stalled: " + a.Command("audio_capture");
        a.Command("audio_talk 0");
    }
    // B's playout ran and has played all it wrote.
    std::string playout;
    // The predicate also stores each answer in 'playout', so the fields read below come from the
    // very answer that ended the wait.
    if (!Until(b, "audio_playout", [&](const std::string& l) {
            const auto f = Test_Fields(playout = l);
            return f.count("running") && f.at("running") == 0 && f.at("queued") == 0;
        }, 10000))
        return "B's playout did not finish: " + playout;
    c->target = Test_Fields(playout)["target"];
    c->loudspeakerOpen = Test_Fields(playout)["open"] == 1;
    // The counts are read while the loss rule is still in place, before Lift.
    ns.CountedDrops(&c->toB, &c->droppedToB);
    ns.Lift();
    if (b.Command("audio_heard") != "ok audio_heard 1") return "B heard nothing";
    const std::string heard = b.Lines("heard ").back();
    c->decoded = Field(heard, "decoded");
    c->lost = Field(a.Command("audio_capture"), "sent") - 1 - c->decoded;
    c->lossRun = Field(heard, "missing_run");
    c->senderMedia = a.Command("media_stats");
    c->senderNeighbour = a.Command("bw_neighbour " + b.Ip());
    const auto inLine = Test_Fields(a.Command("audio_lines")), outLine = Test_Fields(b.Command("audio_lines"));
    // Half of the sum: the distance between the two audio lines. Test_Converse adds the lag of the
    // speech within B's file.
    c->mouthToEarMs = double(outLine.at("out")) - double(inLine.at("in"));
    return "";
}

}  // namespace

TestConversation Test_Converse(int lossPercent, const std::string& loudspeaker, bool vocoder, int times) {
    TestConversation c;
    TestScratch dir;
    // A second of silence first: a fresh route may let the first few frames go.
    c.speech.assign(8000, 0);
    const std::vector<int16_t> said = Test_Speech(dir);
    for (int i = 0; i < times; i++) c.speech.insert(c.speech.end(), said.begin(), said.end());
    if (!Test_WriteWav(dir.File("mic.wav"), c.speech)) {
        c.failed = "cannot write the microphone's file";
        return c;
    }
    TestNamespace ns;
    if (std::string why = ns.Make(false); !why.empty()) {
        c.failed = why;
        c.skipped = true;
        return c;
    }
    TestConfigHome home;
    {
        // The peers live in this inner block, so both are gone before the loudspeaker's file is
        // read.
        PeerProcess a("127.0.0.1", {"--quiet", "--audio-in", "wav:" + dir.File("mic.wav")}, {home.EnvEntry()},
                      ns.Wrapper());
        const std::string out = loudspeaker.empty() ? "wav:" + dir.File("out.wav") : loudspeaker;
        std::vector<std::string> env = {home.EnvEntry()};
        // The sound library unloads its plugins at exit still holding allocations of theirs, which
        // the leak checker of a sanitizer build cannot tell from ours.
        if (!loudspeaker.empty()) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
        }
        PeerProcess b("127.0.0.2", {"--quiet", "--audio-out", out}, env, ns.Wrapper());
        c.failed = Talk(a, b, ns, lossPercent, vocoder ? dir.File("mic.wav") : "", &c);
        if (!c.failed.empty()) return c;
        if (a.Quit() != 0 || b.Quit() != 0) c.failed = "a peer did not quit cleanly";
    }
    // B's quit closed the loudspeaker's file.
    if (!loudspeaker.empty()) return c;
    c.heard = Test_ReadWav(dir.File("out.wav"));
    c.lag = Test_FindLag(c.speech, c.heard);
    // For example, lines at 1000 (in) and 850 (out) give -150 ms, and a lag of 2400 samples adds
    // 300 ms: 150 ms from mouth to ear. Without a lag the distance alone means nothing, so -1
    // replaces it.
    if (c.lag >= 0) c.mouthToEarMs += double(c.lag) / 8;
    else c.mouthToEarMs = -1;
    return c;
}
