// Playout and mixing on a fake output device driven by the test clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "calls/participants.h"
#include "media/audio_codec.h"
#include "media/playout.h"
#include "media/playout_internal.h"
#include "media/sounds.h"
#include "tests/support/sound_files.h"
#include "platform/clock.h"
#include "platform/log_sink.h"
#include "tests/support/transport_fixture.h"
#include "transport/tick.h"

namespace {

constexpr int kFrameSamples = 400;  // linear 16-bit: 50 ms frames, 5 ticks
constexpr int kFrameTicks = 5;
constexpr int kFragSamples = 2000;

uint64_t g_ms = 1000000;
uint64_t FakeClock() { return g_ms; }

// The fake device: buffers are kept in order until the test plays them.
struct FakeDevice {
    std::mutex m;
    std::vector<plat_WaveBuffer*> queued;
    plat_WaveCallback callback = nullptr;
    bool failOpen = false;
};
FakeDevice g_dev;

int FakeOpen(plat_WaveOut** d, int, const plat_WaveFormat&, plat_WaveCallback cb, void*) {
    if (g_dev.failOpen) return plat_kWaveBadDevice;
    g_dev.callback = cb;
    *d = reinterpret_cast<plat_WaveOut*>(&g_dev);
    return plat_kWaveOK;
}
int FakeWrite(plat_WaveOut*, plat_WaveBuffer* b) {
    std::lock_guard<std::mutex> l(g_dev.m);
    g_dev.queued.push_back(b);
    return plat_kWaveOK;
}
int FakeReset(plat_WaveOut*) {
    std::vector<plat_WaveBuffer*> all;
    {
        std::lock_guard<std::mutex> l(g_dev.m);
        all.swap(g_dev.queued);
    }
    for (plat_WaveBuffer* b : all) g_dev.callback(nullptr, b);
    return plat_kWaveOK;
}
int FakeClose(plat_WaveOut*) { return plat_kWaveOK; }
const av_AU_OutputDevice kFake{FakeOpen, FakeWrite, FakeReset, FakeClose};

class PlayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_ms = 1000000;
        plat_Clock_SetSource(FakeClock);
        g_dev.queued.clear();
        g_dev.failOpen = false;
        av_AU_Receive_UseDevice(&kFake);
        av_AU_Receive_SetVolume(100);
        av_AU_Receive_SetMute(false);
        Test_Log().clear();
        plat_LogSink_Set(Test_CaptureLog);
        av_AU_Receive_Start();
        for (cP& p : src_) {
            std::memset(&p, 0, sizeof p);
            p.cP_RecvAudio = 1;
            av_AU_Receive_InitSource(&p);
        }
    }
    void TearDown() override {
        for (cP& p : src_) av_AU_Receive_FreeSource(&p);
        av_AU_Receive_Stop();
        av_AU_Receive_UseDevice(nullptr);
        plat_Clock_SetSource(nullptr);
        plat_LogSink_Set(nullptr);
    }
    void Advance(int ticks) { g_ms += 10 * static_cast<uint64_t>(ticks); }
    // Queues one frame of the source whose samples are all value (or the samples given).
    void Frame(int source, uint16_t seq, int16_t value, uint16_t code = av_AU_kLinear16) {
        std::vector<int16_t> pcm(kFrameSamples, value);
        av_AU_Receive_QueueFrame(&src_[source], reinterpret_cast<const uint8_t*>(pcm.data()),
                                 code == av_AU_kEndOfSpurt ? 0 : kFrameSamples * 2, code, seq, false);
        av_AU_Receive_ProcessFrames();
    }
    // Queues one frame of the source with these samples.
    void FrameOf(int source, uint16_t seq, const int16_t* pcm) {
        av_AU_Receive_QueueFrame(&src_[source], reinterpret_cast<const uint8_t*>(pcm), kFrameSamples * 2,
                                 av_AU_kLinear16, seq, false);
        av_AU_Receive_ProcessFrames();
    }
    // The device plays the oldest fragment: its samples join the output and the scheduler runs.
    bool PlayOne() {
        plat_WaveBuffer* b;
        {
            std::lock_guard<std::mutex> l(g_dev.m);
            if (g_dev.queued.empty()) return false;
            b = g_dev.queued.front();
            g_dev.queued.erase(g_dev.queued.begin());
        }
        const auto* s = reinterpret_cast<const int16_t*>(b->data);
        out_.insert(out_.end(), s, s + b->length / 2);
        g_dev.callback(nullptr, b);
        av_AU_Receive_Schedule();
        return true;
    }
    void PlayAll() {
        while (PlayOne()) {
        }
    }
    // Frames of value v every frame time from seq, n of them; the device keeps up in real time.
    void Talk(int source, uint16_t seq, int n, int16_t v) {
        for (int i = 0; i < n; i++) {
            Frame(source, static_cast<uint16_t>(seq + i), v);
            Advance(kFrameTicks);
        }
    }
    int16_t At(size_t i) const { return i < out_.size() ? out_[i] : 12345; }
    // The output as runs of equal samples.
    std::vector<std::pair<int16_t, int>> Runs() const {
        std::vector<std::pair<int16_t, int>> r;
        for (int16_t v : out_) {
            if (r.empty() || r.back().first != v) r.push_back({v, 0});
            r.back().second++;
        }
        return r;
    }
    int16_t FirstSound() const {
        for (int16_t v : out_)
            if (v) return v;
        return 0;
    }

    cP src_[2];
    std::vector<int16_t> out_;
};

}  // namespace

// Playout stopped: the device queue is filled with zeros at once, and the spurt's frames follow
// in order as they keep coming, none repeated.
TEST_F(PlayoutTest, FirstFrameIsHeardOneTargetAfterItArrivesBehindZerosAndNotRepeated) {
    for (uint16_t seq = 1; seq <= 6; seq++) {
        Frame(0, seq, static_cast<int16_t>(1000 + seq));
        Advance(kFrameTicks);
    }
    Frame(0, 7, 0, av_AU_kEndOfSpurt);
    PlayAll();
    ASSERT_GE(out_.size(), static_cast<size_t>(3 * kFragSamples));
    for (int i = 0; i < 2 * kFragSamples; i++) ASSERT_EQ(At(i), 0) << i;
    for (int f = 0; f < 6; f++) EXPECT_EQ(At(2 * kFragSamples + f * kFrameSamples), 1001 + f) << f;
    EXPECT_EQ(Test_LogCount("Begin playout "), 1);
    EXPECT_EQ(Test_LogCount("Stop Playout "), 1);
    EXPECT_FALSE(av_AU_Receive_Status().running);
}

TEST_F(PlayoutTest, LostFrameIsLoggedAndBridgedByTheLastFrameAtFullLevel) {
    for (uint16_t seq = 1; seq <= 20; seq++)
        if (seq != 15) Frame(0, seq, static_cast<int16_t>(seq * 10));
    Frame(0, 21, 0, av_AU_kEndOfSpurt);
    PlayAll();
    EXPECT_EQ(Test_LogCount("!Lost Packets  1"), 1);
    const auto runs = Runs();
    bool bridged = false;
    for (size_t i = 0; i + 1 < runs.size(); i++)
        bridged |= runs[i] == std::pair<int16_t, int>{140, 2 * kFrameSamples} && runs[i + 1].first == 160;
    EXPECT_TRUE(bridged);  // frame 14 twice at full level, then frame 16
}

// The last frame is repeated at full level once, then halved each time (toward zero, so odd and
// negative samples fade to nothing too), and after 30 repeats the source falls silent.
TEST_F(PlayoutTest, SourceWithoutEndMarkerFadesByHalvesAndFallsSilentAfterThirtyRepeats) {
    struct Case {
        int16_t value;
        std::vector<int16_t> passes;  // the first sample of each play of the frame
    } cases[] = {{8000, {8000, 8000, 4000, 2000, 1000, 500, 250}},
                 {-1001, {-1001, -1001, -500, -250, -125, -62, -31}},
                 {-3, {-3, -3, -1, 0, 0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        out_.clear();
        Frame(0, 1, c.value);
        for (int i = 0; i < 20 && av_AU_Receive_Status().running; i++) PlayAll();
        const size_t start = 2 * kFragSamples;
        for (size_t k = 0; k < c.passes.size(); k++) EXPECT_EQ(At(start + k * kFrameSamples), c.passes[k]) << k;
        EXPECT_FALSE(av_AU_Receive_Status().running);
        EXPECT_EQ(av_AU_Receive_Status().freeFrames, av_AU_kFrameCount);
        Advance(500);
    }
}

// Exactly 30 repeats: the frame is played 31 times in all. Beginning at a fragment's start, the 31
// plays (155 ticks) reach into a seventh fragment; after four frames more (20 ticks first) they
// fill seven fragments exactly and no eighth is written. 30 or 32 plays would differ in one of the
// two.
TEST_F(PlayoutTest, ConcealmentEndsAfterExactlyThirtyRepeats) {
    for (int before : {0, 4}) {
        SCOPED_TRACE(before);
        out_.clear();
        for (int i = 0; i <= before; i++) {
            Frame(0, uint16_t(i + 1), int16_t(1000 + i));
            Advance(kFrameTicks);
        }
        for (int i = 0; i < 40 && av_AU_Receive_Status().running; i++) PlayAll();
        ASSERT_EQ(At(2 * kFragSamples), 1000);
        EXPECT_EQ(out_.size(), size_t(2 + 7) * kFragSamples);
        Advance(500);
    }
}

// A source that has run more than 200 frames without its queue running dry skips a gap instead of
// bridging it: its delay shrinks by the gap, and the frame after the gap follows the one before.
TEST_F(PlayoutTest, LongRunPullsTheDelayInAcrossAGap) {
    uint16_t seq = 1;
    for (; seq <= 210; seq++) {
        Frame(0, seq, int16_t(seq));
        Advance(kFrameTicks);
        if (seq % 5 == 0) PlayOne();
    }
    ASSERT_GT(src_[0].cP_Audio->runCount, 200u);
    for (seq = 213; seq <= 230; seq++) {  // 211 and 212 are lost: 10 ticks
        Frame(0, seq, int16_t(seq));
        Advance(kFrameTicks);
        if (seq % 5 == 0) PlayOne();
    }
    Frame(0, seq, 0, av_AU_kEndOfSpurt);
    PlayAll();
    // The delay shrank by the 10 ticks of the gap.
    EXPECT_EQ(Test_LogCount("Reduce delay: delta delay pending  -10 -10 "), 1);
    bool joined = false;
    const auto runs = Runs();
    for (size_t i = 0; i + 1 < runs.size(); i++)
        joined |= runs[i] == std::pair<int16_t, int>{210, kFrameSamples} && runs[i + 1].first == 213;
    EXPECT_TRUE(joined) << "frame 210 played once, then 213";
}

TEST_F(PlayoutTest, CounterBehindByOneToFourIsOutOfOrderFiveOrMoreRestartsTheClock) {
    struct Case {
        int back;
        bool outOfOrder;
    };
    for (Case c : {Case{1, true}, Case{4, true}, Case{5, false}, Case{40, false}}) {
        Test_Log().clear();
        Talk(0, 100, 3, 500);
        Test_Log().clear();
        Frame(0, static_cast<uint16_t>(102 - c.back), 500);
        EXPECT_EQ(Test_LogCount("Out of order audio time last ") == 1, c.outOfOrder) << c.back;
        EXPECT_EQ(Test_LogCount("!Negative seq dif"), 1) << c.back;
        av_AU_Receive_StopSource(&src_[0]);
        PlayAll();
        Advance(200);
    }
}

// Below the limiter's ceiling the volume is a plain factor; what it would carry past 16 bits is held
// at the ceiling, never cut at full scale.
TEST_F(PlayoutTest, VolumeScalesTruncatesLimitsAndIsCappedAtAThousand) {
    struct Case {
        int volume;
        int16_t in;
        int16_t out;
    };
    for (Case c : {Case{150, 1001, 1501}, Case{50, -1001, -500}, Case{0, 1000, 0}, Case{1200, 4000, 32000},
                   Case{1000, -4000, -32000}}) {
        av_AU_Receive_SetVolume(c.volume);
        EXPECT_EQ(av_AU_Receive_GetVolume(), std::min(c.volume, 1000));
        out_.clear();
        Talk(0, 1, 5, c.in);
        Frame(0, 6, 0, av_AU_kEndOfSpurt);
        PlayAll();
        EXPECT_EQ(FirstSound(), c.out) << c.volume;
        Advance(200);
    }
}

TEST_F(PlayoutTest, TwoSourcesAddUpUnderTheLimiterAndALaterSourceAddsToTheFirstOnesZeros) {
    struct Case {
        int16_t a, b, sum;
    };
    for (Case c : {Case{30000, 10000, 32000}, Case{-30000, -10000, -32000}, Case{1000, -300, 700}}) {
        out_.clear();
        for (uint16_t seq = 1; seq <= 20; seq++) {
            Frame(0, seq, c.a);
            Frame(1, seq, c.b);
        }
        Frame(0, 21, 0, av_AU_kEndOfSpurt);
        Frame(1, 21, 0, av_AU_kEndOfSpurt);
        PlayAll();
        EXPECT_NE(std::find(out_.begin(), out_.end(), c.sum), out_.end()) << c.sum;
        Advance(200);
    }
}

// Two people talking at once at the default volume (300): the sum is three times what 16 bits hold
// at its peaks. Nothing is cut flat at full scale; the loud passages are brought under the ceiling
// and still sound.
TEST_F(PlayoutTest, TwoTalkersAtTheDefaultVolumeAreNeverCutFlat) {
    av_AU_Receive_SetVolume(300);
    const std::vector<int16_t> a = Test_SpeechLike(8000 * 3, 1), b = Test_SpeechLike(8000 * 3 + 1700, 2);
    uint16_t seq = 1;
    for (size_t at = 0; at + kFrameSamples <= a.size(); at += kFrameSamples, seq++) {
        FrameOf(0, seq, a.data() + at);
        FrameOf(1, seq, b.data() + 1700 + at);
        Advance(kFrameTicks);
        PlayOne();
    }
    Frame(0, seq, 0, av_AU_kEndOfSpurt);
    Frame(1, seq, 0, av_AU_kEndOfSpurt);
    PlayAll();
    ASSERT_GE(out_.size(), a.size());
    int loudest = 0, atFullScale = 0;
    for (int16_t v : out_) {
        loudest = std::max(loudest, std::abs(int(v)));
        atFullScale += v == 32767 || v == -32768;
    }
    EXPECT_EQ(atFullScale, 0);
    EXPECT_LE(loudest, av_AU_kLimitCeiling);
    EXPECT_GE(loudest, av_AU_kLimitCeiling * 9 / 10);
    // No run of equal loud samples: what would have been cut is still a waveform.
    for (const auto& [v, n] : Runs())
        if (std::abs(int(v)) > 16000) ASSERT_LE(n, 2) << v;
}

TEST_F(PlayoutTest, TargetGrowsWhenTheDeviceRunsDryAndShrinksAfterFiveHundredCalmFragments) {
    Frame(0, 1, 100);
    uint16_t seq = 2;
    // The device plays everything before the scheduler runs again: it has run dry.
    {
        std::vector<plat_WaveBuffer*> all;
        std::swap(all, g_dev.queued);
        for (auto* b : all) g_dev.callback(nullptr, b);
    }
    Frame(0, seq++, 100);
    av_AU_Receive_Schedule();
    EXPECT_EQ(av_AU_Receive_Status().target, 75);
    EXPECT_EQ(Test_LogCount("!increase queue duration  75"), 1);
    // Then a long run in which the device keeps three fragments queued.
    for (int frag = 0; frag < 510; frag++) {
        for (int i = 0; i < av_AU_kFragTicks / kFrameTicks; i++) Frame(0, seq++, 100);
        Advance(av_AU_kFragTicks);
        PlayOne();
    }
    EXPECT_EQ(av_AU_Receive_Status().target, 50);
    EXPECT_EQ(Test_LogCount("!Reduce frag_queue_target  50"), 1);
}

// A frame without samples stands for silence; the mixer moves past it.
TEST_F(PlayoutTest, ZeroLengthFrameDoesNotHoldTheMixer) {
    Frame(0, 1, 100);
    PlayOne();  // the first fragment of zeros; the frame is mixed into the next
    av_AU_Source* s = src_[0].cP_Audio;
    ASSERT_NE(s->current, nullptr);
    s->current->pcmEnd = s->current->pcmStart;
    s->current->read = s->current->pcmStart;
    for (int i = 0; i < 20 && av_AU_Receive_Status().running; i++) PlayAll();
    EXPECT_FALSE(av_AU_Receive_Status().running);
}

// Fragments come from the pool holding whatever they last held; none of it may be heard.
TEST_F(PlayoutTest, StaleFragmentSamplesNeverReachTheOutputAndTheSpurtTailIsPlayed) {
    for (int i = 0; i < av_AU_kFragCount; i++) {
        for (int16_t& v : g_play.frags[i].samples) v = 0x7A7A;
        for (int32_t& v : g_play.frags[i].mix) v = 0x7A7A;
    }
    Talk(0, 1, 7, 300);  // 35 ticks: the spurt ends inside a fragment
    Frame(0, 8, 0, av_AU_kEndOfSpurt);
    PlayAll();
    int heard = 0;
    for (int16_t v : out_) {
        ASSERT_NE(v, 0x7A7A);
        heard += v == 300;
    }
    EXPECT_GE(heard, 7 * kFrameSamples);
}

// The device thread hands fragments back while the scheduler runs; no hand-back may go unanswered.
TEST_F(PlayoutTest, CompletionDuringSchedulingAlwaysLeavesAScheduleAsked) {
    for (int round = 0; round < 300; round++) {
        out_.clear();
        Talk(0, static_cast<uint16_t>(round * 100), 3, 100);
        std::vector<plat_WaveBuffer*> all;
        {
            std::lock_guard<std::mutex> l(g_dev.m);
            all.swap(g_dev.queued);
        }
        std::atomic<bool> go{false};
        std::thread device([&] {
            while (!go) {
            }
            for (auto* b : all) g_dev.callback(nullptr, b);
        });
        go = true;
        av_AU_Receive_Schedule();
        device.join();
        bool doneWaiting = false;
        for (void* it = g_play.written.first; it; it = static_cast<av_AU_Frag*>(it)->link)
            doneWaiting |= static_cast<av_AU_Frag*>(it)->done.load() != 0;
        ASSERT_TRUE(!doneWaiting || g_play.schedulePending.load()) << round;
        av_AU_Receive_StopSource(&src_[0]);
        FakeReset(nullptr);
        g_play.schedulePending = false;
        av_AU_Receive_Schedule();
        Advance(300);
    }
}

TEST_F(PlayoutTest, MuteStopsSourcesAndDropsTheirFrames) {
    av_CP_Head = &src_[0];
    src_[0].cP_Next = nullptr;
    Frame(0, 1, 100);
    av_AU_Receive_SetMute(true);
    EXPECT_FALSE(src_[0].cP_Audio->playing);
    Frame(0, 2, 100);
    EXPECT_EQ(src_[0].cP_Audio->queue.count, 0);
    av_AU_Receive_SetMute(false);
    av_CP_Head = nullptr;
}

TEST_F(PlayoutTest, NoOutputDeviceOpensWithAMessageAndPlayoutStops) {
    av_AU_Receive_CloseDevice();
    g_dev.failOpen = true;
    av_AU_Receive_Reopen();
    EXPECT_FALSE(av_AU_Receive_Status().outputOpen);
    Frame(0, 1, 100);
    EXPECT_TRUE(g_dev.queued.empty());
    EXPECT_EQ(Test_LogCount("Failed to open audio output device"), 1);
}

// Interface sounds, played as one-shot buffers on the same device.
TEST_F(PlayoutTest, MissingSoundFileSilencesOnlyItsOwnSoundAndRepeatsQueueTwice) {
    TestScratch dir;
    const char* names[] = {"ButtonClick.wav", "BannerTypeEVIL.wav", "BannerBackspaceEVIL.wav", "StampmodeOn.wav",
                           "StampmodeOff.wav", "Incoming.wav", "YouHaveChat.wav"};  // no Ring.wav
    for (const char* n : names) ASSERT_TRUE(Test_WriteWav(dir.File(n), std::vector<int16_t>(80, 700)));
    av_UI_Sound_UseFolder(dir.Path());
    av_UI_Sound_Initialize();
    for (int i = 0; i < av_UI_kSoundCount; i++) EXPECT_EQ(av_UI_Sound_Loaded(i), i != av_UI_kSoundRing) << i;
    av_UI_Sound_Play(av_UI_kSoundRing);
    EXPECT_TRUE(g_dev.queued.empty());
    av_UI_Sound_Play(av_UI_kSoundChat);
    av_UI_Sound_Play(av_UI_kSoundChat);
    ASSERT_EQ(g_dev.queued.size(), 2u);
    EXPECT_EQ(g_dev.queued[0]->length, 160u);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(g_dev.queued[1]->data)[0], 700);
    // The device hands both back; the headers are freed and playout is not disturbed.
    PlayAll();
    EXPECT_FALSE(av_AU_Receive_Status().running);
    av_UI_Sound_Shutdown();
    av_UI_Sound_UseFolder("");
}

TEST_F(PlayoutTest, SoundFileThatIsNotAWaveFileOrTooLargeStaysSilent) {
    TestScratch dir;
    std::FILE* f = std::fopen(dir.File("ButtonClick.wav").c_str(), "wb");
    std::fputs("RIFF\\x10\\0\\0\\0WAVEjunk", f);
    std::fclose(f);
    ASSERT_TRUE(Test_WriteWav(dir.File("Ring.wav"), std::vector<int16_t>(600000, 1)));  // 1.2 MB
    av_UI_Sound_UseFolder(dir.Path());
    av_UI_Sound_Initialize();
    EXPECT_FALSE(av_UI_Sound_Loaded(av_UI_kSoundClick));
    EXPECT_FALSE(av_UI_Sound_Loaded(av_UI_kSoundRing));
    av_UI_Sound_Shutdown();
    av_UI_Sound_UseFolder("");
}
