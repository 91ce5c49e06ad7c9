// The sound device layer: the real-time file and null stand-ins, and PortAudio on ALSA's null device.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/wav_file.h"
#include "platform/wave_audio.h"
#include "tests/support/sound_files.h"

namespace {

using Clock = std::chrono::steady_clock;
// Eight samples, or 16 bytes, make one millisecond, and the times and sizes below follow from
// that: 480 samples are 60 ms and 960 bytes.
const plat_WaveFormat kFormat{8000, 1, 16};

// Collects the buffers handed back, with the thread that handed each.
struct Returns {
    // Guards the three vectors, which grow together: index i in each describes the same hand-back.
    // It is needed because Callback runs on the device thread as buffers finish and on the test
    // thread during a reset.
    std::mutex m;
    std::condition_variable cv;
    std::vector<plat_WaveBuffer*> buffers;
    std::vector<std::thread::id> threads;
    std::vector<Clock::time_point> times;
    // Static, so it fits a plain function pointer; arg is the Returns address given to Open, which
    // must therefore outlive the stream. It takes m, so a test must not hold m while calling
    // Reset, which comes back here on the same thread.
    static void Callback(void* arg, plat_WaveBuffer* b) {
        auto* r = static_cast<Returns*>(arg);
        std::lock_guard<std::mutex> lock(r->m);
        r->buffers.push_back(b);
        r->threads.push_back(std::this_thread::get_id());
        r->times.push_back(Clock::now());
        r->cv.notify_all();
    }
    // The predicate looks at the total so far, so buffers returned before the call count and
    // spurious wake-ups do not. False means that fewer than n had arrived when the time ran out.
    bool WaitFor(size_t n, int ms = 3000) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return buffers.size() >= n; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m);
        return buffers.size();
    }
    // The device thread may still be handing buffers back while the test reads.
    plat_WaveBuffer* Buffer(size_t i) {
        std::lock_guard<std::mutex> lock(m);
        return buffers.at(i);
    }
    std::thread::id Thread(size_t i) {
        std::lock_guard<std::mutex> lock(m);
        return threads.at(i);
    }
};

struct Buffers {
    // Owns the samples that the headers point into, so the object has to stay alive and in place
    // while a device holds any of its headers. The fill 0x5555 is not silence, which lets a test
    // tell untouched samples from written zeros.
    std::vector<std::vector<int16_t>> store;
    std::vector<plat_WaveBuffer> headers;
    Buffers(size_t n, uint32_t samples) : store(n, std::vector<int16_t>(samples, 0x5555)), headers(n) {
        for (size_t i = 0; i < n; i++)
            headers[i] = plat_WaveBuffer{reinterpret_cast<uint8_t*>(store[i].data()), samples * 2, 0, nullptr, nullptr};
    }
};

// The arithmetic wraps as unsigned and the cast brings it back to signed: sample 0 is -20000 and
// sample 999 is -13007. Neighbours differ and none of the first 1000 is zero, so lost, swapped or
// silent samples show up.
std::vector<int16_t> Ramp(uint32_t n) {
    std::vector<int16_t> v(n);
    for (uint32_t i = 0; i < n; i++) v[i] = static_cast<int16_t>(i * 7 - 20000);
    return v;
}

class WaveTest : public ::testing::Test {
protected:
    // The device choice is made through free functions without a handle, so it would carry over
    // into the next test. Doing this here covers tests that leave early on a failed ASSERT, and it
    // runs before scratch is destroyed.
    void TearDown() override {
        plat_Wave_UseInput("");
        plat_Wave_UseOutput("");
    }
    TestScratch scratch;
};

}  // namespace

// The file is shorter than the buffers offered: 3 x 480 = 1440 samples against 1000. The third
// buffer gets the last 40 file samples and then 440 zeros.
TEST_F(WaveTest, FileInputDeliversTheFileInOrderAtTheSampleRateThenSilence) {
    const std::vector<int16_t> file = Ramp(1000);
    ASSERT_TRUE(Test_WriteWav(scratch.File("mic.wav"), file));
    plat_Wave_UseInput("wav:" + scratch.File("mic.wav"));
    ASSERT_EQ(plat_WaveIn_Count(), 1);

    Returns r;
    plat_WaveIn* in = nullptr;
    ASSERT_EQ(plat_WaveIn_Open(&in, -1, kFormat, Returns::Callback, &r), plat_kWaveOK);
    Buffers b(3, 480);
    for (auto& h : b.headers) ASSERT_EQ(plat_WaveIn_AddBuffer(in, &h), plat_kWaveOK);
    // Taken before Start, so a delay on a busy machine can only lengthen the measured time and
    // cannot break the lower bound.
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(plat_WaveIn_Start(in), plat_kWaveOK);
    // Only three buffers were queued, so once all three are back no callback is left to run and
    // the vectors can be read below without the lock.
    ASSERT_TRUE(r.WaitFor(3));
    // Three 60 ms buffers cannot be filled in less than 180 ms of real time.
    EXPECT_GE(r.times[2] - start, std::chrono::milliseconds(175));
    EXPECT_NE(r.threads[0], std::this_thread::get_id());
    std::vector<int16_t> got;
    for (size_t i = 0; i < 3; i++) {
        ASSERT_EQ(r.buffers[i], &b.headers[i]);
        // A buffer counts as full even where the file has run out: the third one also reports 960
        // bytes.
        EXPECT_EQ(r.buffers[i]->recorded, 960u);
        got.insert(got.end(), b.store[i].begin(), b.store[i].end());
    }
    std::vector<int16_t> want = file;
    want.resize(1440, 0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(plat_WaveIn_Close(in), plat_kWaveOK);
}

// Four 50 ms buffers are queued and the input is stopped after the first comes back, so some are
// still queued. Close must refuse while they are, and Reset must return them before Close can
// succeed.
TEST_F(WaveTest, InputResetHandsBackQueuedBuffersBeforeItReturnsAndCloseWaitsForThem) {
    for (const char* choice : {"null", "wav:"}) {
        std::string s = choice;
        if (s == "wav:") {
            ASSERT_TRUE(Test_WriteWav(scratch.File("m.wav"), Ramp(100)));
            s += scratch.File("m.wav");
        }
        plat_Wave_UseInput(s);
        Returns r;
        plat_WaveIn* in = nullptr;
        ASSERT_EQ(plat_WaveIn_Open(&in, 0, kFormat, Returns::Callback, &r), plat_kWaveOK) << choice;
        Buffers b(4, 400);
        for (auto& h : b.headers) plat_WaveIn_AddBuffer(in, &h);
        plat_WaveIn_Start(in);
        ASSERT_TRUE(r.WaitFor(1));
        plat_WaveIn_Stop(in);
        EXPECT_EQ(plat_WaveIn_Close(in), plat_kWaveStillPlaying) << choice;
        EXPECT_EQ(plat_WaveIn_Reset(in), plat_kWaveOK);
        EXPECT_EQ(r.Count(), 4u) << choice;
        // Reset runs the callback on the thread that calls it, which is why the count can be
        // checked straight away without waiting.
        EXPECT_EQ(r.threads.back(), std::this_thread::get_id());
        // A buffer handed back by Reset before any sound went into it says so with a recorded size
        // of zero.
        EXPECT_EQ(r.buffers.back()->recorded, 0u);
        EXPECT_EQ(plat_WaveIn_Close(in), plat_kWaveOK);
    }
}

TEST_F(WaveTest, StoppedInputFillsNothingUntilStartedAgain) {
    plat_Wave_UseInput("null");
    Returns r;
    plat_WaveIn* in = nullptr;
    ASSERT_EQ(plat_WaveIn_Open(&in, -1, kFormat, Returns::Callback, &r), plat_kWaveOK);
    // 80 samples take 10 ms, so the 60 ms sleep would be ample to fill the buffer if adding it
    // were enough to set the input going.
    Buffers b(1, 80);
    plat_WaveIn_AddBuffer(in, &b.headers[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(r.Count(), 0u);
    plat_WaveIn_Start(in);
    ASSERT_TRUE(r.WaitFor(1));
    // The zeros are really written: the buffer started out filled with 0x5555.
    EXPECT_EQ(b.store[0], std::vector<int16_t>(80, 0));
    plat_WaveIn_Close(in);
}

TEST_F(WaveTest, OpenRefusesOtherFormatsMissingFilesAndUnknownDevices) {
    plat_Wave_UseInput("wav:" + scratch.File("missing.wav"));
    plat_Wave_UseOutput("null");
    Returns r;
    plat_WaveIn* in = nullptr;
    plat_WaveOut* out = nullptr;
    EXPECT_EQ(plat_WaveIn_Open(&in, -1, kFormat, Returns::Callback, &r), plat_kWaveBadDevice);
    // A refused open leaves the caller's handle null.
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(plat_WaveOut_Open(&out, -1, plat_WaveFormat{8000, 2, 16}, Returns::Callback, &r), plat_kWaveBadFormat);
    EXPECT_EQ(plat_WaveOut_Open(&out, -1, plat_WaveFormat{0, 0, 0}, Returns::Callback, &r), plat_kWaveBadFormat);
    EXPECT_EQ(plat_WaveOut_Open(&out, 1, kFormat, Returns::Callback, &r), plat_kWaveBadDevice);
    // A file that is not 8000 Hz mono 16-bit is refused rather than played at the wrong speed.
    {
        // The inner block finishes and closes the stereo file before the input tries to open it.
        plat_WavWriter w;
        ASSERT_TRUE(plat_WavWriter_Open(&w, scratch.File("stereo.wav"), 8000, 2));
        plat_WavWriter_AppendSilence(&w, 100);
        plat_WavWriter_Close(&w);
    }
    plat_Wave_UseInput("wav:" + scratch.File("stereo.wav"));
    // The requested format is the accepted one, so the answer is a bad device, not a bad format:
    // it is the file behind the device that does not fit.
    EXPECT_EQ(plat_WaveIn_Open(&in, -1, kFormat, Returns::Callback, &r), plat_kWaveBadDevice);
}

TEST_F(WaveTest, FileOutputWritesBuffersOnTheRealTimeLineWithIdleStretchesAsSilence) {
    plat_Wave_UseOutput("wav:" + scratch.File("out.wav"));
    Returns r;
    plat_WaveOut* out = nullptr;
    // The buffers hold 1000 to 1399, 2000 to 2399 and 3000 to 3399. The ranges do not overlap and
    // contain no zero, so one value finds the start of each buffer and zeros can only be idle
    // time.
    Buffers b(3, 400);
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 400; k++) b.store[i][k] = static_cast<int16_t>(1000 * (i + 1) + k);
    // Clock readings on both sides of Open and of the first Write enclose the real moments, so the
    // position checks below hold however long the thread is held up.
    const Clock::time_point opening = Clock::now();
    ASSERT_EQ(plat_WaveOut_Open(&out, -1, kFormat, Returns::Callback, &r), plat_kWaveOK);
    const Clock::time_point opened = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Clock::time_point writing = Clock::now();
    plat_WaveOut_Write(out, &b.headers[0]);
    const Clock::time_point written = Clock::now();
    plat_WaveOut_Write(out, &b.headers[1]);
    ASSERT_TRUE(r.WaitFor(2));
    EXPECT_EQ(r.buffers[0], &b.headers[0]);
    EXPECT_EQ(r.buffers[1], &b.headers[1]);
    EXPECT_NE(r.threads[0], std::this_thread::get_id());
    // Two 50 ms buffers after 100 ms of idle: done no earlier than 200 ms after open.
    EXPECT_GE(r.times[1] - opened, std::chrono::milliseconds(195));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    plat_WaveOut_Write(out, &b.headers[2]);
    ASSERT_TRUE(r.WaitFor(3));
    // Position counts samples from buffers only, 3 x 400; the idle stretches are in the file but
    // not in this number.
    EXPECT_EQ(plat_WaveOut_Position(out), 1200u);
    EXPECT_EQ(plat_WaveOut_Close(out), plat_kWaveOK);

    const std::vector<int16_t> file = Test_ReadWav(scratch.File("out.wav"));
    auto find = [&](int16_t v) {
        for (size_t i = 0; i < file.size(); i++)
            if (file[i] == v) return static_cast<long>(i);
        return -1L;
    };
    const long first = find(1000), second = find(2000), third = find(3000);
    ASSERT_GE(first, 0);
    // The first buffer starts on the line where it was written (about 100 ms in; a busy machine may
    // sleep longer), the second straight after it, and the third after an idle stretch of about
    // 150 ms filled with zeros.
    auto samples = [](Clock::duration d) {
        // Eight samples per millisecond, computed from microseconds: 100 ms is 100000 us, giving
        // 800 samples.
        return long(std::chrono::duration_cast<std::chrono::microseconds>(d).count() * 8 / 1000);
    };
    // The shortest possible gap runs from opened to writing and the longest from opening to
    // written; one sample either way allows for rounding.
    EXPECT_GE(first, samples(writing - opened) - 1);
    EXPECT_LE(first, samples(written - opening) + 1);
    EXPECT_GE(first, 800 - 1);
    EXPECT_EQ(second, first + 400);
    // 1000 samples are 125 ms, which leaves some slack below the 150 ms slept.
    EXPECT_GE(third - (second + 400), 1000);
    for (long i = second + 400; i < third; i++) ASSERT_EQ(file[i], 0) << i;
    for (long i = 0; i < first; i++) ASSERT_EQ(file[i], 0) << i;
    // The file ends with the last sample of the third buffer; closing adds no silence after it.
    EXPECT_EQ(static_cast<long>(file.size()), third + 400);
}

TEST_F(WaveTest, OutputResetHandsBackEveryQueuedBufferAndKeepsWhatWasHeard) {
    plat_Wave_UseOutput("wav:" + scratch.File("out.wav"));
    Returns r;
    plat_WaveOut* out = nullptr;
    ASSERT_EQ(plat_WaveOut_Open(&out, -1, kFormat, Returns::Callback, &r), plat_kWaveOK);
    Buffers b(3, 4000);  // 0.5 s each
    for (auto& h : b.headers) plat_WaveOut_Write(out, &h);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(plat_WaveOut_Close(out), plat_kWaveStillPlaying);
    EXPECT_EQ(plat_WaveOut_Reset(out), plat_kWaveOK);
    EXPECT_EQ(r.Count(), 3u);
    // Even the first buffer comes back on the test thread, so none had finished playing before the
    // reset.
    EXPECT_EQ(r.threads[0], std::this_thread::get_id());
    EXPECT_EQ(plat_WaveOut_Close(out), plat_kWaveOK);
    const size_t heard = Test_ReadWav(scratch.File("out.wav")).size();
    // About 800 samples fit into the 100 ms slept. At least 700 shows that the part already played
    // stays in the file, and fewer than 4000 that the rest of the first buffer and the two behind
    // it were dropped.
    EXPECT_GE(heard, 700u);
    EXPECT_LT(heard, 4000u);
}

TEST_F(WaveTest, WavParserBoundsEveryChunkByTheBytesPresent) {
    ASSERT_TRUE(Test_WriteWav(scratch.File("a.wav"), Ramp(10)));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plat_File_ReadAll(scratch.File("a.wav"), 1 << 20, &bytes));
    plat_WavInfo info;
    ASSERT_TRUE(plat_Wav_Parse(bytes.data(), bytes.size(), &info));
    EXPECT_EQ(info.dataBytes, 20u);
    EXPECT_EQ(info.rate, 8000u);
    // Cut inside the data: only whole samples present count.
    ASSERT_TRUE(plat_Wav_Parse(bytes.data(), bytes.size() - 3, &info));
    // 20 - 3 leaves 17 data bytes, rounded down to 16, which is eight samples.
    EXPECT_EQ(info.dataBytes, 16u);
    // Cut inside the header, a format chunk larger than the file, a wrong tag: refused.
    EXPECT_FALSE(plat_Wav_Parse(bytes.data(), 30, &info));
    std::vector<uint8_t> big = bytes;
    // Bytes 16 to 19 hold the size of the format chunk, low byte first, so this claims at least
    // 65535 bytes.
    big[16] = 0xFF;
    big[17] = 0xFF;
    EXPECT_FALSE(plat_Wav_Parse(big.data(), big.size(), &info));
    std::vector<uint8_t> wrong = bytes;
    wrong[8] = 'X';
    EXPECT_FALSE(plat_Wav_Parse(wrong.data(), wrong.size(), &info));
    EXPECT_FALSE(plat_Wav_Parse(nullptr, 0, &info));
}

// PortAudio with ALSA's configuration in a HOME of the test's own: every device is the null device.
TEST_F(WaveTest, PortAudioOpensRunsAndClosesStreamsOnAlsaNullDevices) {
#if defined(__SANITIZE_ADDRESS__)
    // ALSA's plugins keep allocations in modules they unload again; they are not this program's.
    __lsan::ScopedDisabler alsaOwnsItsMemory;
#endif
    // Has to be in place before PortAudio is first used and to outlast both streams, since ALSA
    // finds its configuration through HOME.
    TestAlsaNullHome home;
    plat_Wave_UseInput("portaudio");
    plat_Wave_UseOutput("portaudio");
    ASSERT_GE(plat_WaveIn_Count(), 1);
    ASSERT_GE(plat_WaveOut_Count(), 1);
    EXPECT_FALSE(plat_WaveOut_Name(0).empty());

    Returns rin, rout;
    plat_WaveIn* in = nullptr;
    plat_WaveOut* out = nullptr;
    ASSERT_EQ(plat_WaveIn_Open(&in, -1, kFormat, Returns::Callback, &rin), plat_kWaveOK);
    ASSERT_EQ(plat_WaveOut_Open(&out, -1, kFormat, Returns::Callback, &rout), plat_kWaveOK);
    Buffers bin(3, 480), bout(3, 480);
    for (auto& h : bin.headers) plat_WaveIn_AddBuffer(in, &h);
    plat_WaveIn_Start(in);
    for (auto& h : bout.headers) plat_WaveOut_Write(out, &h);
    ASSERT_TRUE(rin.WaitFor(2, 5000));
    ASSERT_TRUE(rout.WaitFor(3, 5000));
    // Read through the locking accessors, because the third input buffer may be arriving at this
    // moment.
    EXPECT_EQ(rin.Buffer(0), &bin.headers[0]);
    EXPECT_EQ(rin.Buffer(0)->recorded, 960u);
    EXPECT_NE(rin.Thread(0), std::this_thread::get_id());
    EXPECT_EQ(rout.Buffer(2), &bout.headers[2]);
    EXPECT_EQ(plat_WaveOut_Position(out), 1440u);
    plat_WaveIn_Reset(in);
    // The third input buffer is back whether the device filled it or Reset returned it, so the
    // count is exact either way.
    EXPECT_EQ(rin.Count(), 3u);
    EXPECT_EQ(plat_WaveIn_Close(in), plat_kWaveOK);
    EXPECT_EQ(plat_WaveOut_Reset(out), plat_kWaveOK);
    EXPECT_EQ(plat_WaveOut_Close(out), plat_kWaveOK);
    EXPECT_EQ(plat_WaveIn_Open(&in, 99, kFormat, Returns::Callback, &rin), plat_kWaveBadDevice);
}
