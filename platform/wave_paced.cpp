// The real-time stand-ins for sound hardware: a microphone that plays a file (or silence) at the
// sample rate, and a loudspeaker that consumes buffers at the sample rate and writes them, on the
// line of real time since it was opened, to a file.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/wav_file.h"
#include "platform/wave_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pace {
    uint32_t rate;
    Clock::time_point start;
    uint64_t SamplesAt(Clock::time_point t) const {
        if (t <= start) return 0;
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(t - start).count()) * rate /
               1000000u;
    }
    Clock::time_point TimeOf(uint64_t samples) const {
        return start + std::chrono::microseconds(samples * 1000000u / rate);
    }
};

// What both paced devices share: a worker thread takes buffers off the queue in real time and hands
// each back outside the lock, so a reset must wait until none is on its way back.
template <typename Device>
class Paced : public Device {
public:
    bool Pending() override {
        std::lock_guard<std::mutex> lock(m_);
        return queue_.first != nullptr;
    }

protected:
    // Called by the device's destructor: the worker uses the device's members, so it ends first.
    void Quit() {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // Runs atHead under the lock, then hands back every queued buffer after the one on its way.
    template <typename F>
    void ResetQueue(F atHead) {
        plat_WaveBuffer* chain;
        {
            std::unique_lock<std::mutex> lock(m_);
            atHead();
            chain = queue_.TakeAll();
            cv_.wait(lock, [this] { return !delivering_; });
        }
        cv_.notify_all();
        plat_Wave_HandBack(chain, this->callback, this->arg);
    }
    // The worker hands a finished buffer back; the lock it holds is let go meanwhile.
    void HandOver(std::unique_lock<std::mutex>& lock, plat_WaveBuffer* b) {
        delivering_ = true;
        lock.unlock();
        if (this->callback) this->callback(this->arg, b);
        lock.lock();
        delivering_ = false;
        cv_.notify_all();
    }

    std::mutex m_;
    std::condition_variable cv_;
    plat_WaveList queue_;
    bool quit_ = false;
    bool delivering_ = false;
    std::thread thread_;
};

class PacedIn final : public Paced<plat_WaveIn> {
public:
    PacedIn(std::vector<int16_t> samples, uint32_t rate) : samples_(std::move(samples)) {
        pace_.rate = rate;
        thread_ = std::thread([this] { Run(); });
    }
    ~PacedIn() override { Quit(); }
    int AddBuffer(plat_WaveBuffer* b) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            b->recorded = 0;
            queue_.Push(b);
        }
        cv_.notify_all();
        return plat_kWaveOK;
    }
    int Start() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!running_) {
                running_ = true;
                pace_.start = Clock::now();
                next_ = 0;
            }
        }
        cv_.notify_all();
        return plat_kWaveOK;
    }
    int Stop() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            running_ = false;
        }
        cv_.notify_all();
        return plat_kWaveOK;
    }
    int Reset() override {
        ResetQueue([this] { running_ = false; });
        return plat_kWaveOK;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_);
        while (!quit_) {
            plat_WaveBuffer* b = queue_.first;
            if (!running_ || !b) {
                cv_.wait(lock);
                continue;
            }
            const uint64_t n = b->length / 2;
            // The file plays on without gaps: a buffer queued late is filled at once and the ones
            // after it catch up with the clock, so what the file holds arrives whole.
            const Clock::time_point due = pace_.TimeOf(next_ + n);
            if (cv_.wait_until(lock, due, [&] { return quit_ || !running_ || queue_.first != b; })) continue;
            queue_.Pop();
            int16_t* out = reinterpret_cast<int16_t*>(b->data);
            for (uint64_t i = 0; i < n; i++, position_++) {
                int16_t s = position_ < samples_.size() ? samples_[position_] : 0;
                std::memcpy(out + i, &s, sizeof s);
            }
            b->recorded = static_cast<uint32_t>(n * 2);
            next_ += n;
            HandOver(lock, b);
        }
    }

    std::vector<int16_t> samples_;
    uint64_t position_ = 0;  // next sample of the file
    Pace pace_{};
    uint64_t next_ = 0;      // stream sample at which the head buffer starts
    bool running_ = false;
};

class PacedOut final : public Paced<plat_WaveOut> {
public:
    PacedOut(uint32_t rate) {
        pace_.rate = rate;
        pace_.start = Clock::now();
    }
    bool OpenFile(const std::string& path) { return path.empty() || plat_WavWriter_Open(&writer_, path, pace_.rate, 1); }
    void Begin() { thread_ = std::thread([this] { Run(); }); }
    ~PacedOut() override {
        Quit();
        plat_WavWriter_Close(&writer_);
    }
    int Write(plat_WaveBuffer* b) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            // Into an idle device the buffer starts now; behind others it follows without a gap.
            if (!queue_.first) headStart_ = std::max(cursor_, pace_.SamplesAt(Clock::now()));
            queue_.Push(b);
        }
        cv_.notify_all();
        return plat_kWaveOK;
    }
    int Reset() override {
        ResetQueue([this] {
            plat_WaveBuffer* b = queue_.first;
            if (!b) return;
            // The part of the head already heard stays in the file.
            const uint64_t now = pace_.SamplesAt(Clock::now());
            const uint64_t n = b->length / 2;
            const uint64_t heard = now > headStart_ ? std::min(now - headStart_, n) : 0;
            Emit(b, static_cast<uint32_t>(heard));
        });
        return plat_kWaveOK;
    }
    uint64_t Position() override {
        std::lock_guard<std::mutex> lock(m_);
        return played_;
    }

private:
    // Writes the silence before the head buffer and its first n samples; caller holds the lock.
    void Emit(plat_WaveBuffer* b, uint32_t n) {
        if (headStart_ > cursor_) {
            if (writer_.file) plat_WavWriter_AppendSilence(&writer_, static_cast<uint32_t>(headStart_ - cursor_));
            cursor_ = headStart_;
        }
        if (writer_.file && n) {
            // The caller's bytes may sit at any alignment.
            int16_t chunk[256];
            for (uint32_t done = 0; done < n;) {
                uint32_t k = std::min<uint32_t>(n - done, 256);
                std::memcpy(chunk, b->data + 2 * done, 2 * k);
                plat_WavWriter_Append(&writer_, chunk, k);
                done += k;
            }
        }
        cursor_ += n;
        played_ += n;
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_);
        while (!quit_) {
            plat_WaveBuffer* b = queue_.first;
            if (!b) {
                cv_.wait(lock);
                continue;
            }
            const uint64_t n = b->length / 2;
            const Clock::time_point due = pace_.TimeOf(headStart_ + n);
            if (cv_.wait_until(lock, due, [&] { return quit_ || queue_.first != b; })) continue;
            queue_.Pop();
            Emit(b, static_cast<uint32_t>(n));
            if (queue_.first) headStart_ = cursor_;
            HandOver(lock, b);
        }
    }

    Pace pace_{};
    plat_WavWriter writer_;
    uint64_t cursor_ = 0;     // samples of the file's line written so far
    uint64_t headStart_ = 0;  // where the head buffer starts on that line
    uint64_t played_ = 0;
};

}  // namespace

plat_WaveIn* plat_Wave_OpenPacedIn(std::vector<int16_t> samples, uint32_t rate) {
    return new PacedIn(std::move(samples), rate);
}

plat_WaveOut* plat_Wave_OpenPacedOut(const std::string& path, uint32_t rate, int* result) {
    auto* d = new PacedOut(rate);
    if (!d->OpenFile(path)) {
        delete d;
        *result = plat_kWaveBadDevice;
        return nullptr;
    }
    d->Begin();
    return d;
}
