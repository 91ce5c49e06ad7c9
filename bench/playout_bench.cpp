// Playout speed and delay.
//
// The mixer's work on one 250 ms output fragment with 1, 8 and 32 sources talking at once: each
// source takes its due frames off its queue and is copied or added with saturation. Beside it, what
// one would otherwise write: a plain sum of the same frames (no per-source clock, no concealment,
// samples wrapping on overflow), and the same sum with saturation.
//
// The mouth-to-ear delay between two peers over loopback: A talks speech through a WAV microphone,
// B's playout plays it into a WAV loudspeaker; the delay runs from the moment A's microphone took a
// sample to the moment B's loudspeaker played it, without loss and with 5 in 100 datagrams dropped.
// Beside it, what the playout target alone asks for: the frame capture fills, and the target that
// the mixer works ahead of the device (a frame must have arrived before its fragment is mixed).
//
// Speech under loss: the same conversation with datagrams dropped at random, counting the frames
// that went missing against the datagrams dropped.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calls/participants.h"
#include "media/audio_codec.h"
#include "media/playout_internal.h"
#include "tests/support/harness.h"
#include "tests/support/sound_files.h"
#include "tests/support/speech.h"

namespace {

constexpr int kFrameSamples = 400;  // 16-bit linear frames: 50 ms, 5 ticks
constexpr int kFramesPerFrag = av_AU_kFragTicks / 5;

int FakeOpen(plat_WaveOut** d, int, const plat_WaveFormat&, plat_WaveCallback, void*) {
    static int device;
    *d = reinterpret_cast<plat_WaveOut*>(&device);
    return plat_kWaveOK;
}
int FakeOk(plat_WaveOut*, plat_WaveBuffer*) { return plat_kWaveOK; }
int FakeDone(plat_WaveOut*) { return plat_kWaveOK; }
const av_AU_OutputDevice kFake{FakeOpen, FakeOk, FakeDone, FakeDone};

// Each source's speech for one fragment: kFramesPerFrag frames, a different stretch per source.
std::vector<std::vector<int16_t>> Voices(int sources) {
    const std::vector<int16_t> speech = Test_SpeechLike(8000 * 4);
    std::vector<std::vector<int16_t>> v(sources);
    for (int s = 0; s < sources; s++) {
        const size_t at = (size_t(s) * 1237 * 8) % (speech.size() - av_AU_kFragBytes / 2);
        v[s].assign(speech.begin() + at, speech.begin() + at + av_AU_kFragBytes / 2);
    }
    return v;
}

// Playout started on a device that takes everything, with 'n' sources in the middle of a talk
// spurt and frames enough for all of them (more than the pool holds, which would cap real talkers).
struct Talkers {
    explicit Talkers(int n) : people(n), frames(size_t(n) * (kFramesPerFrag + 1)) {
        av_AU_Receive_UseDevice(&kFake);
        av_AU_Receive_Start();
        for (cP& p : people) {
            std::memset(&p, 0, sizeof p);
            p.cP_RecvAudio = 1;
            av_AU_Receive_InitSource(&p);
            av_AU_Source* s = p.cP_Audio;
            s->codec = av_AU_kLinear16;
            s->decodable = 1;
            s->duration = av_AU_Codec_FrameTicks(av_AU_kLinear16);
            s->bitsPerSample = 16;
            s->pendingLimit = int16_t(250 / s->duration);
            s->active = s->playing = 1;
        }
        for (AUFrame& f : frames) spare.push_back(&f);
        g_play.P = 0;
    }
    ~Talkers() {
        for (cP& p : people) av_AU_Receive_FreeSource(&p);
        av_AU_Receive_Stop();
        av_AU_Receive_UseDevice(nullptr);
    }
    // Queues every source's frames for the fragment at P, taking back those the mixer returned.
    void Arrive(const std::vector<std::vector<int16_t>>& voices) {
        while (auto* f = static_cast<AUFrame*>(av_Queue_Get(&g_play.framePool))) spare.push_back(f);
        for (size_t i = 0; i < people.size(); i++) {
            for (int k = 0; k < kFramesPerFrag; k++) {
                AUFrame* f = spare.back();
                spare.pop_back();
                std::memcpy(f->pcm, voices[i].data() + k * kFrameSamples, kFrameSamples * 2);
                f->participant = &people[i];
                f->pcmStart = f->read = f->pcm;
                f->pcmEnd = f->pcm + kFrameSamples * 2;
                f->duration = f->remaining = 5;
                f->time = uint16_t(g_play.P + 5 * k);
                f->repeats = 0;
                av_Queue_Put(&people[i].cP_Audio->queue, f);
            }
        }
    }
    std::vector<cP> people;
    std::vector<AUFrame> frames;
    std::vector<AUFrame*> spare;
};

void BM_MixFragment(benchmark::State& state) {
    const int n = int(state.range(0));
    const auto voices = Voices(n);
    Talkers t(n);
    av_AU_Frag frag;
    int loudest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t.Arrive(voices);
        frag.fresh = 1;
        state.ResumeTiming();
        for (cP& p : t.people)
            if (av_AU_Receive_MixSource(p.cP_Audio, &frag)) loudest = std::max(loudest, int(p.cP_Audio->level));
        g_play.P += av_AU_kFragTicks;
        benchmark::DoNotOptimize(frag.mix[0]);
    }
    benchmark::DoNotOptimize(loudest);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("playout mixer");
}

// The same frames summed as they stand: the first copied, the others added.
template <bool kSaturate>
void BM_SumFragment(benchmark::State& state) {
    const int n = int(state.range(0));
    const auto voices = Voices(n);
    std::vector<int16_t> out(av_AU_kFragBytes / 2);
    for (auto _ : state) {
        std::memcpy(out.data(), voices[0].data(), out.size() * 2);
        for (int s = 1; s < n; s++) {
            const int16_t* in = voices[s].data();
            for (size_t i = 0; i < out.size(); i++)
                out[i] = kSaturate ? int16_t(std::clamp(out[i] + in[i], -32768, 32767)) : int16_t(out[i] + in[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(kSaturate ? "saturating sum" : "plain sum");
}

void BM_MouthToEar(benchmark::State& state) {
    const int loss = int(state.range(0));
    for (auto _ : state) {
        const TestConversation c = Test_Converse(loss);
        if (!c.failed.empty()) return state.SkipWithError(("skipped: " + c.failed).c_str());
        if (c.lag < 0) return state.SkipWithError("the speech was not heard");
        state.counters["mouth_to_ear_ms"] = c.mouthToEarMs;
        state.counters["target_requires_ms"] = 60.0 + 10.0 * double(c.target);
        state.counters["frames_lost"] = double(c.lost);
        const TestSpeechMatch m = Test_CompareSpeech(c.speech, c.heard, c.lag);
        state.counters["similarity"] = m.similarity;
        state.counters["codec_similarity"] = Test_CompareSpeech(c.speech, Test_SpeechRoundTrip(c.speech), 0).similarity;
        state.counters["longest_gap_ms"] = m.longestGapMs;
    }
}

// Speech between two peers while nftables drops 5 or 10 in 100 of the datagrams to both peers'
// routing ports at random (so reports to the talker go missing too, as on a lossy path): each lost
// datagram should cost at most the frame it carried. Several calls run side by side, each pair of
// peers in a network namespace of its own. lost_frame_ratio is the share of speech frames B never
// heard over the share of the datagrams to B that were dropped, over all calls (1 when only the
// dropped frames go missing), worst_call_ratio the same for the worst call, longest_lost_run the
// most frames missing in a row in any call. Beside them what A's media path refused and how often
// A's estimator found a report overdue, summed over the calls.
//
// The short run has one call with the speech said once. TESSALY_LOSS_CALLS sets the calls (for a
// measurement, 10 or more), TESSALY_LOSS_SPEECH how many times over each call says the speech
// (default 4 with more than one call: about half a minute), TESSALY_LOSS_SIDE_BY_SIDE how many
// calls run at once (default 5).
struct CallOutcome {
    long sent = 0, lost = 0, run = 0, toB = 0, droppedToB = 0, refused = 0, overdue = 0;
    char failed[160] = {};
};

long EnvNumber(const char* name, long otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : otherwise;
}

// One call in a child process of its own, in a network namespace the child makes for itself.
pid_t StartCall(int loss, int times, int fd) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The peers this call starts must not hold the parent's end open.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    CallOutcome o;
    auto done = [&](const std::string& why) {
        std::snprintf(o.failed, sizeof o.failed, "%s", why.c_str());
        if (write(fd, &o, sizeof o) != ssize_t(sizeof o)) _exit(1);
        _exit(0);
    };
    if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up >/dev/null 2>&1") != 0)
        done("skipped: cannot make a network namespace");
    setenv("TESSALY_ISOLATED", "1", 1);
    const TestConversation c = Test_Converse(loss, "", false, times);
    if (!c.failed.empty()) done(c.skipped ? "skipped: " + c.failed : c.failed);
    o.sent = c.decoded + c.lost;
    o.lost = c.lost;
    o.run = c.lossRun;
    o.toB = c.toB;
    o.droppedToB = c.droppedToB;
    o.refused = Test_Fields(c.senderMedia)["refused"];
    o.overdue = Test_Fields(c.senderNeighbour)["overdue"];
    if (c.decoded < 0 || o.sent <= 0) done("no speech frames were counted");
    if (o.toB <= 0 || o.droppedToB <= 0) done("nothing was dropped");
    done("");
    return pid;
}

void BM_SpeechUnderLoss(benchmark::State& state) {
    const int loss = int(state.range(0));
    const long calls = std::max(1L, EnvNumber("TESSALY_LOSS_CALLS", 1));
    const int times = int(std::max(1L, EnvNumber("TESSALY_LOSS_SPEECH", calls > 1 ? 4 : 1)));
    const long sideBySide = std::max(1L, EnvNumber("TESSALY_LOSS_SIDE_BY_SIDE", 5));
    for (auto _ : state) {
        std::vector<CallOutcome> outcomes;
        for (long first = 0; first < calls; first += sideBySide) {
            std::vector<std::pair<pid_t, int>> running;
            for (long i = first; i < std::min(calls, first + sideBySide); i++) {
                int fds[2];
                if (pipe(fds) != 0) return state.SkipWithError("no pipe");
                const pid_t pid = StartCall(loss, times, fds[1]);
                close(fds[1]);
                if (pid < 0) return state.SkipWithError("cannot start a call");
                running.emplace_back(pid, fds[0]);
            }
            for (auto [pid, fd] : running) {
                CallOutcome o;
                if (read(fd, &o, sizeof o) != ssize_t(sizeof o)) std::snprintf(o.failed, sizeof o.failed, "a call ended early");
                close(fd);
                waitpid(pid, nullptr, 0);
                outcomes.push_back(o);
            }
        }
        long sent = 0, lost = 0, toB = 0, dropped = 0, refused = 0, overdue = 0, run = 0;
        double worst = 0;
        for (const CallOutcome& o : outcomes) {
            if (o.failed[0]) return state.SkipWithError(o.failed);
            sent += o.sent, lost += o.lost, toB += o.toB, dropped += o.droppedToB;
            refused += o.refused, overdue += o.overdue, run = std::max(run, o.run);
            worst = std::max(worst, (double(o.lost) / double(o.sent)) / (double(o.droppedToB) / double(o.toB)));
        }
        // Weighed against the share of datagrams to B really dropped, which for a few hundred
        // datagrams strays well away from the rule's share.
        const double share = double(dropped) / double(toB);
        state.counters["calls"] = double(outcomes.size());
        state.counters["lost_frame_ratio"] = double(lost) / double(sent) / share;
        state.counters["worst_call_ratio"] = worst;
        state.counters["datagrams_dropped_percent"] = 100 * share;
        state.counters["longest_lost_run"] = double(run);
        state.counters["frames_sent"] = double(sent);
        state.counters["frames_lost"] = double(lost);
        state.counters["refused_by_buckets"] = double(refused);
        state.counters["reports_overdue"] = double(overdue);
        // Each call's longest run, for the spread.
        std::string runs;
        for (const CallOutcome& o : outcomes) runs += (runs.empty() ? "" : " ") + std::to_string(o.run);
        state.SetLabel("runs " + runs);
    }
}

}  // namespace

BENCHMARK(BM_SpeechUnderLoss)->Arg(5)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixFragment)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK_TEMPLATE(BM_SumFragment, false)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK_TEMPLATE(BM_SumFragment, true)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK(BM_MouthToEar)->Arg(0)->Arg(5)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
