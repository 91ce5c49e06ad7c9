/*
 * Turns WAV bytes into a format description and samples, and writes 16-bit PCM WAV files whose
 * header is kept in step as they grow. Loading reads the whole file into memory, parses its
 * chunks, and copies samples out only after the format has matched exactly. The parse result
 * points into the caller's bytes, so those bytes must outlive it. Writing starts with a 44-byte
 * header for no samples; each append then adds samples at the end and patches the two size fields
 * from the writer's running byte count.
 */
#include "platform/wav_file.h"

#include <cstring>

namespace {

// A little-endian reader over a bounded span with a sticky error flag.
struct LeReader {
    const uint8_t* p;
    size_t left;
    // Once set it stays set, and failed reads answer zero without moving p, so a run of reads can
    // be checked once at the end.
    bool bad = false;
    bool Need(size_t n) {
        if (bad || left < n) {
            bad = true;
            return false;
        }
        return true;
    }
    uint16_t U16() {
        if (!Need(2)) return 0;
        uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
        p += 2;
        left -= 2;
        return v;
    }
    uint32_t U32() {
        if (!Need(4)) return 0;
        // Each byte is widened first: promoted to int, a top byte of 0x80 or more shifted by 24
        // would reach the sign bit.
        uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        p += 4;
        left -= 4;
        return v;
    }
    bool Tag(const char* t) {
        if (!Need(4)) return false;
        bool same = std::memcmp(p, t, 4) == 0;
        p += 4;
        left -= 4;
        return same;
    }
    void Skip(size_t n) {
        if (!Need(n)) return;
        p += n;
        left -= n;
    }
};

void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Patches both sizes in place, then goes back to where it was. Offset 4 counts all that follows
// the first 8 bytes, so 100 mono samples give 36 + 200 = 236 there and 200 at offset 40.
bool WriteSizes(plat_WavWriter* w) {
    uint8_t b[4];
    long end = std::ftell(w->file);
    if (end < 0) return false;
    PutLe32(b, 36 + w->dataBytes);
    if (std::fseek(w->file, 4, SEEK_SET) != 0 || std::fwrite(b, 1, 4, w->file) != 4) return false;
    PutLe32(b, w->dataBytes);
    if (std::fseek(w->file, 40, SEEK_SET) != 0 || std::fwrite(b, 1, 4, w->file) != 4) return false;
    // Without the seek the next append would start at offset 44 and overwrite the first samples.
    return std::fseek(w->file, end, SEEK_SET) == 0 && std::fflush(w->file) == 0;
}

}  // namespace

bool plat_Wav_Parse(const uint8_t* bytes, size_t size, plat_WavInfo* info) {
    *info = plat_WavInfo{};
    if (!bytes) return false;
    LeReader r{bytes, size};
    if (!r.Tag("RIFF")) return false;
    r.U32();  // the RIFF size is often wrong in files cut short; the chunks are bounded below instead
    if (!r.Tag("WAVE")) return false;
    bool haveFormat = false;
    while (!r.bad && r.left >= 8) {
        const uint8_t* tag = r.p;
        r.Skip(4);
        const uint32_t chunk = r.U32();
        if (std::memcmp(tag, "fmt ", 4) == 0) {
            if (chunk < 16 || chunk > r.left) return false;
            // A reader of its own leaves r at the start of the chunk's body, so the common skip
            // below passes the whole chunk, extra format bytes included.
            LeReader f{r.p, chunk};
            info->format = f.U16();
            info->channels = f.U16();
            info->rate = f.U32();
            f.U32();  // bytes per second
            f.U16();  // block align
            info->bits = f.U16();
            haveFormat = !f.bad;
        } else if (std::memcmp(tag, "data", 4) == 0) {
            // Sample data can't be cut into frames before the format is known, and a zero here
            // would make the frame size, a divisor below, zero.
            if (!haveFormat || info->channels == 0 || info->bits == 0) return false;
            const uint32_t present = chunk < r.left ? chunk : static_cast<uint32_t>(r.left > 0xFFFFFFFFu ? 0xFFFFFFFFu : r.left);
            const uint32_t frame = uint32_t(info->channels) * ((info->bits + 7u) / 8u);
            info->data = r.p;
            // Drops a partial last frame: 1001 bytes of 16-bit mono give 1000.
            info->dataBytes = present / frame * frame;
            return true;
        }
        // Chunks are padded to an even length.
        const uint64_t skip = uint64_t(chunk) + (chunk & 1u);
        // The sum is 64-bit because 0xFFFFFFFF plus its pad byte would wrap to 0 in 32 bits. Only
        // a data chunk may run past the end.
        if (skip > r.left) return false;
        r.Skip(static_cast<size_t>(skip));
    }
    return false;
}

bool plat_File_ReadAll(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out) {
    out->clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && static_cast<unsigned long>(size) <= maxBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(static_cast<size_t>(size));
        ok = std::fread(out->data(), 1, out->size(), f) == out->size();
    }
    std::fclose(f);
    if (!ok) out->clear();
    return ok;
}

bool plat_Wav_Load8k(const std::string& path, std::vector<int16_t>* samples, std::string* why) {
    // An hour of 8000 Hz 16-bit sound; anything larger is not a microphone stand-in.
    constexpr size_t kMaxBytes = 60u * 60u * 16000u;
    std::vector<uint8_t> bytes;
    samples->clear();
    if (!plat_File_ReadAll(path, kMaxBytes, &bytes)) {
        *why = "cannot read " + path;
        return false;
    }
    plat_WavInfo info;
    if (!plat_Wav_Parse(bytes.data(), bytes.size(), &info)) {
        *why = "not a WAV file: " + path;
        return false;
    }
    if (info.format != 1 || info.channels != 1 || info.bits != 16 || info.rate != 8000) {
        *why = "not 8000 Hz mono 16-bit PCM: " + path;
        return false;
    }
    samples->resize(info.dataBytes / 2);
    // Built from single bytes, so neither the host's byte order nor the data's alignment matters;
    // FF FF becomes -1.
    for (size_t i = 0; i < samples->size(); i++)
        (*samples)[i] = static_cast<int16_t>(info.data[2 * i] | (info.data[2 * i + 1] << 8));
    return true;
}

bool plat_WavWriter_Open(plat_WavWriter* w, const std::string& path, uint32_t rate, uint16_t channels) {
    *w = plat_WavWriter{};
    w->file = std::fopen(path.c_str(), "wb");
    if (!w->file) return false;
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    PutLe32(h + 4, 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, 1);
    PutLe16(h + 22, channels);
    PutLe32(h + 24, rate);
    PutLe32(h + 28, rate * channels * 2u);
    PutLe16(h + 32, static_cast<uint16_t>(channels * 2u));
    PutLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, 0);
    if (std::fwrite(h, 1, sizeof h, w->file) != sizeof h || std::fflush(w->file) != 0) {
        std::fclose(w->file);
        w->file = nullptr;
        return false;
    }
    return true;
}

// The count is in samples over all channels, not frames, and a null samples pointer writes zeros.
bool plat_WavWriter_Append(plat_WavWriter* w, const int16_t* samples, uint32_t count) {
    if (!w->file) return false;
    uint8_t chunk[512];
    uint32_t done = 0;
    while (done < count) {
        // A block holds 256 samples, so 600 go out as 256, 256 and 88.
        uint32_t n = count - done < 256 ? count - done : 256;
        for (uint32_t i = 0; i < n; i++) PutLe16(chunk + 2 * i, samples ? static_cast<uint16_t>(samples[done + i]) : 0);
        if (std::fwrite(chunk, 2, n, w->file) != n) return false;
        done += n;
        w->dataBytes += 2 * n;
    }
    return WriteSizes(w);
}

bool plat_WavWriter_AppendSilence(plat_WavWriter* w, uint32_t count) { return plat_WavWriter_Append(w, nullptr, count); }

void plat_WavWriter_Close(plat_WavWriter* w) {
    if (!w->file) return;
    WriteSizes(w);
    std::fclose(w->file);
    w->file = nullptr;
}
