// Helpers shared by the speech codec tests.
#ifndef QR52_TEST_SUPPORT_H
#define QR52_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "qr52k32.h"
#include "speech_measure.h"

namespace qr52test {

inline const std::string kSpeechDir = "/usr/share/codec2/raw";

// Owns one codec context for a test.
class Codec {
public:
    Codec() { QR52_CodecOpen(&ctx_); }
    ~Codec() { QR52_CodecClose(ctx_); }
    // The destructor closes ctx_, so a copy would close the same context twice.
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    QR52_Context* get() const { return ctx_; }

    // Reads one frame of 120 samples and returns all 16 bytes, whatever count the encoder reports.
    std::vector<uint8_t> Encode(const int16_t* samples) {
        std::vector<uint8_t> frame(16);
        uint8_t count = 0;
        QR52_SpeechEncode(ctx_, samples, frame.data(), &count);
        return frame;
    }
    // Decodes from exactly the bytes given (a null frame conceals).
    std::vector<int16_t> Decode(const std::vector<uint8_t>* frame, int* result = nullptr,
                                uint8_t* used = nullptr) {
        std::vector<int16_t> out(120, 0);
        // On the way in the count tells the decoder how many bytes it has, and afterwards it is
        // handed back through used. It is a single byte, so a frame has to stay below 256 bytes.
        uint8_t count = frame != nullptr ? static_cast<uint8_t>(frame->size()) : 0;
        const int r = QR52_SpeechDecode(ctx_, frame != nullptr ? frame->data() : nullptr,
                                        out.data(), &count);
        if (result != nullptr) *result = r;
        if (used != nullptr) *used = count;
        return out;
    }

private:
    QR52_Context* ctx_ = nullptr;
};

// Loads a speech file; empty when the package is not installed.
inline std::vector<int16_t> LoadSpeech(const std::string& name) {
    return qr52measure::LoadRaw(kSpeechDir + "/" + name);
}

// Fields of a speech frame in the order they are sent.
struct Fields {
    uint32_t header = 2;
    uint32_t lsf[10] = {};
    uint32_t redundancy[5] = {};
    uint32_t lag0 = 0;  // lag minus 15
    uint32_t gain0 = 0;
    uint32_t cb0[3] = {};
    uint32_t lag1 = 2;  // lag minus subframe 0 lag, plus 2
    uint32_t gain1 = 0;
    uint32_t cb1[3] = {};
};

// Plain MSB-first bit string, independent of the library's packer.
class Bits {
public:
    explicit Bits(int bytes) : data_(static_cast<size_t>(bytes), 0) {}
    explicit Bits(std::vector<uint8_t> data) : data_(std::move(data)) {}
    // Only one bits are written, by OR, so the buffer must start zeroed and each position be
    // written once. Put(2, 3) at the start gives 010 and a first byte of 0x40. The position is not
    // checked against the size.
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if ((value >> i) & 1u) data_[static_cast<size_t>(pos_ >> 3)] |= static_cast<uint8_t>(0x80 >> (pos_ & 7));
            ++pos_;
        }
    }
    // Moves the same position as Put, so an object is used either for writing or for reading.
    uint32_t Get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            v = (v << 1) | ((data_[static_cast<size_t>(pos_ >> 3)] >> (7 - (pos_ & 7))) & 1u);
            ++pos_;
        }
        return v;
    }
    int position() const { return pos_; }
    const std::vector<uint8_t>& data() const { return data_; }

private:
    std::vector<uint8_t> data_;
    int pos_ = 0;
};

// The long form adds up to 3 + 29 + 15 + 81 = 128 bits, the short one to 2 + 29 + 81 = 112,
// filling 16 and 14 bytes exactly. The short form sends a zero header and ignores f.header and
// f.redundancy. Any change to the order or widths has to be made in ParseFrame too.
inline std::vector<uint8_t> BuildFrame(const Fields& f, bool longForm) {
    Bits b(longForm ? 16 : 14);
    b.Put(longForm ? f.header : 0, longForm ? 3 : 2);
    for (int i = 0; i < 9; ++i) b.Put(f.lsf[i], 3);
    b.Put(f.lsf[9], 2);
    if (longForm)
        for (uint32_t r : f.redundancy) b.Put(r, 3);
    b.Put(f.lag0, 7);
    b.Put(f.gain0, 5);
    b.Put(f.cb0[0], 15);
    b.Put(f.cb0[1], 15);
    b.Put(f.cb0[2], 1);
    b.Put(f.lag1, 2);
    b.Put(f.gain1, 5);
    b.Put(f.cb1[0], 15);
    b.Put(f.cb1[1], 15);
    b.Put(f.cb1[2], 1);
    return b.data();
}

inline Fields ParseFrame(const std::vector<uint8_t>& frame) {
    // The form is judged by size alone, not by the header. Any other length is read as short and
    // needs at least 14 bytes; redundancy then stays zero.
    const bool longForm = frame.size() == 16;
    Bits b(frame);
    Fields f;
    f.header = b.Get(longForm ? 3 : 2);
    for (int i = 0; i < 9; ++i) f.lsf[i] = b.Get(3);
    f.lsf[9] = b.Get(2);
    if (longForm)
        for (uint32_t& r : f.redundancy) r = b.Get(3);
    f.lag0 = b.Get(7);
    f.gain0 = b.Get(5);
    f.cb0[0] = b.Get(15);
    f.cb0[1] = b.Get(15);
    f.cb0[2] = b.Get(1);
    f.lag1 = b.Get(2);
    f.gain1 = b.Get(5);
    f.cb1[0] = b.Get(15);
    f.cb1[1] = b.Get(15);
    f.cb1[2] = b.Get(1);
    return f;
}

}  // namespace qr52test

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body.
// Inside a helper it would leave the helper while the test ran on.
#define QR52_REQUIRE_SPEECH(samples, name)                                                   \
    do {                                                                                     \
        if ((samples).empty())                                                               \
            GTEST_SKIP() << "speech file " << qr52test::kSpeechDir << "/" << (name)          \
                         << " not found (Debian package codec2-examples)";                   \
    } while (0)

#endif
