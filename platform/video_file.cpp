// The file-fed capture driver: frames of a Y4M or raw file, looping at the end.
#include "platform/video_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log_sink.h"
#include "platform/video_internal.h"

namespace {

// Largest width or height accepted, for Y4M headers and raw sizes alike. It keeps the 32-bit row
// and image sums in range: 8192 x 8192 x 3 is 201326592 bytes.
constexpr int32_t kMaxSide = 8192;
// Open stops reading at this size without failing, so a longer file plays just the whole frames
// that lie in its first part.
constexpr size_t kMaxFileBytes = size_t(1) << 30;

// A bounded reader over the stream's bytes with a sticky error flag.
struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    bool bad = false;
    bool AtEnd() const { return at >= size; }
    // The next space- or newline-ended word (empty at a line end); the end character stays.
    std::string Word() {
        std::string w;
        while (at < size && data[at] != ' ' && data[at] != '\n') {
            // The limit stops a file that has no separators from being collected into one huge
            // word. The flag is sticky, so the caller can test it once after the loop.
            if (w.size() > 64) {
                bad = true;
                return {};
            }
            w.push_back(char(data[at++]));
        }
        if (at >= size) bad = true;  // every header line ends with a newline
        return w;
    }
    // Skips one space or newline; answers whether it was the newline.
    bool Separator() {
        if (at >= size) {
            bad = true;
            return true;
        }
        return data[at++] == '\n';
    }
};

// Writes v just on success, so a refused side leaves the caller's zero in place. At most five
// digits are taken, which keeps n below 100000 and clear of overflow: "8192" passes, while "8193",
// "0" and "-16" are refused.
bool ParseSide(const std::string& s, int32_t* v) {
    if (s.empty() || s.size() > 5) return false;
    int32_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > kMaxSide) return false;
    *v = n;
    return true;
}

// Logs the reason and answers false, so that a parser can refuse the file in one return statement.
bool Fail(const char* why) {
    plat_LogSink_Write((std::string("!Y4M file not read: ") + why).c_str());
    return false;
}

// Holds the whole file in memory while it is open. Open reads and indexes it, and each Grab then
// converts one indexed frame into the frame buffer and delivers it. A non-zero rawWidth, set by
// plat_Video_FileSources, selects the raw parser instead of the Y4M one.
struct FileSource : plat_VideoSource {
    std::string path;
    int32_t rawWidth = 0, rawHeight = 0;  // raw files only
    std::vector<uint8_t> data;
    plat_VideoFile file;
    std::vector<uint8_t> frame;
    uint32_t n = 0;

    std::string Name() override {
        const size_t slash = path.find_last_of('/');
        return "File: " + (slash == std::string::npos ? path : path.substr(slash + 1));
    }
    bool Open() override {
        data.clear();
        // Forgets the index of an earlier opening first, since its offsets refer to bytes that
        // have just been cleared.
        file = plat_VideoFile{};
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) {
            plat_LogSink_Write(("!Video file cannot be opened: " + path).c_str());
            return false;
        }
        uint8_t chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0 && data.size() < kMaxFileBytes)
            data.insert(data.end(), chunk, chunk + got);
        std::fclose(f);
        const bool ok = rawWidth ? plat_RawVideo_Parse(data.size(), rawWidth, rawHeight, &file)
                                 : plat_Y4M_Parse(data.data(), data.size(), &file);
        if (!ok) {
            data.clear();
            return false;
        }
        // Sized once here for every grab, as the picture size is fixed by the file. The zeros also
        // fill the row padding, which plat_VideoFile_Frame does not write.
        frame.assign(plat_Video_ImageBytes(file.width, file.height, 24), 0);
        n = 0;
        return true;
    }
    void Close() override {
        data.clear();
        data.shrink_to_fit();
        frame.clear();
        frame.shrink_to_fit();
    }
    plat_VideoCaps Caps() override { return plat_VideoCaps{0, false, false, true, false, true, false}; }
    plat_VideoFormat Format() override {
        return plat_Video_Complete(plat_VideoFormat{file.width, file.height, 24, 0, 0});
    }
    // A file has one format, so nothing is converted or changed: the call just answers whether the
    // request matches it. imageSize is not compared.
    bool SetFormat(const plat_VideoFormat& f) override {
        return f.width == file.width && f.height == file.height && f.bitCount == 24 && f.compression == 0;
    }
    std::vector<plat_VideoFormat> Formats() override { return {Format()}; }
    plat_VideoGrab Grab() override {
        // An empty list would make the modulo below divide by zero.
        if (file.frames.empty()) return plat_VideoGrab::Failed;
        // Playback moves on by one frame per grab, whatever time has passed. With three frames the
        // indexes run 0, 1, 2, 0.
        plat_VideoFile_Frame(file, data.data(), n++ % file.frames.size(), frame.data());
        plat_Video_Deliver(frame.data(), uint32_t(frame.size()));
        return plat_VideoGrab::Done;
    }
};

// Writes one pixel in blue, green, red order. The full-range factors are the usual JPEG ones times
// 256 (359 / 256 is about 1.402), and adding 128 before the shift rounds. For y 100, u 128, v 228
// the red term is 36028 >> 8 = 140 and the green one 18428 >> 8 = 71, giving blue 100, green 29,
// red 240.
void PutBGR(uint8_t* p, int y, int u, int v, bool full) {
    if (full) {
        const int d = u - 128, e = v - 128;
        p[0] = plat_Video_Clip(y + ((454 * d + 128) >> 8));
        p[1] = plat_Video_Clip(y - ((88 * d + 183 * e + 128) >> 8));
        p[2] = plat_Video_Clip(y + ((359 * e + 128) >> 8));
    } else {
        plat_Video_YUVToBGR(y, u, v, p);
    }
}

}  // namespace

bool plat_Y4M_Parse(const uint8_t* data, size_t size, plat_VideoFile* file) {
    *file = plat_VideoFile{};
    static const char kMagic[] = "YUV4MPEG2";
    // sizeof counts the terminating zero, so at least one byte must follow the signature. The
    // comparison leaves that zero out.
    if (!data || size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic - 1) != 0) return Fail("no signature");
    Reader r{data, size, sizeof kMagic - 1};
    bool lineEnd = r.Separator();
    bool haveW = false, haveH = false;
    // Word stops in front of a separator and Separator consumes it, so each turn handles one tag
    // and the newline ends the loop.
    while (!lineEnd && !r.bad) {
        const std::string w = r.Word();
        if (r.bad) break;
        // Two spaces in a row give an empty word, on which substr(1) would throw.
        if (!w.empty()) {
            const std::string value = w.substr(1);
            switch (w[0]) {
            case 'W': haveW = ParseSide(value, &file->width); break;
            case 'H': haveH = ParseSide(value, &file->height); break;
            case 'I':
                // Frames are converted as whole progressive pictures; "?" (unknown) is taken as
                // progressive too.
                if (value != "p" && value != "?") return Fail("interlaced");
                break;
            case 'C':
                if (value == "420jpeg" || value == "420paldv" || value == "420mpeg2" || value == "420")
                    file->chroma = plat_Y4MChroma::C420;
                else if (value == "422")
                    file->chroma = plat_Y4MChroma::C422;
                else if (value == "444")
                    file->chroma = plat_Y4MChroma::C444;
                else if (value == "mono")
                    file->chroma = plat_Y4MChroma::Mono;
                else
                    return Fail("colour space not handled");
                break;
            case 'X':
                if (value == "COLORRANGE=FULL") file->fullRange = true;
                break;
            default: break;  // frame rate, aspect and the like do not matter here
            }
        }
        lineEnd = r.Separator();
    }
    if (r.bad) return Fail("header cut short");
    if (!haveW || !haveH) return Fail("no size");
    // Chroma sides round up, so an odd last column or row still has its sample. A 5x3 picture in
    // 4:2:0 has 3x2 chroma planes and takes 15 + 2 * 6 = 27 bytes.
    const size_t w = size_t(file->width), h = size_t(file->height), cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Without a C tag the chroma is still the C420 default.
    switch (file->chroma) {
    case plat_Y4MChroma::C420: file->frameBytes = w * h + 2 * cw * ch; break;
    case plat_Y4MChroma::C422: file->frameBytes = w * h + 2 * cw * h; break;
    case plat_Y4MChroma::C444: file->frameBytes = 3 * w * h; break;
    case plat_Y4MChroma::Mono: file->frameBytes = w * h; break;
    }
    while (!r.AtEnd()) {
        static const char kFrame[] = "FRAME";
        // Anything other than a frame marker ends the scan, and the frames found before it are
        // kept.
        if (r.size - r.at < sizeof kFrame - 1 || std::memcmp(r.data + r.at, kFrame, sizeof kFrame - 1) != 0) break;
        r.at += sizeof kFrame - 1;
        // Frame parameters are read past: none of them matters here.
        while (r.at < r.size && r.data[r.at] != '\n') ++r.at;
        if (r.at >= r.size) break;
        ++r.at;
        // Comparing against the bytes left, not adding to the offset, avoids overflow. A stored
        // offset therefore has a full frame behind it, which plat_VideoFile_Frame relies on.
        if (r.size - r.at < file->frameBytes) break;
        file->frames.push_back(r.at);
        r.at += file->frameBytes;
    }
    if (file->frames.empty()) return Fail("no whole frame");
    return true;
}

bool plat_RawVideo_Parse(size_t size, int32_t width, int32_t height, plat_VideoFile* file) {
    *file = plat_VideoFile{};
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    file->width = width;
    file->height = height;
    file->raw = true;
    file->frameBytes = size_t(width) * size_t(height) * 3;
    // The file has no header, so frames start at multiples of frameBytes. At 2x2 a frame takes 12
    // bytes: 30 bytes give offsets 0 and 12, and the last 6 are ignored.
    for (size_t at = 0; size - at >= file->frameBytes && size >= at; at += file->frameBytes) file->frames.push_back(at);
    if (file->frames.empty()) plat_LogSink_Write("!Raw video file holds no whole frame");
    return !file->frames.empty();
}

// The index must be below frames.size() and data must be the bytes that were parsed; neither is
// checked here.
void plat_VideoFile_Frame(const plat_VideoFile& file, const uint8_t* data, size_t index, uint8_t* out) {
    const int w = file.width, h = file.height;
    const uint32_t row = plat_Video_RowBytes(w, 24);
    const uint8_t* f = data + file.frames[index];
    const size_t cw = file.chroma == plat_Y4MChroma::C444 ? size_t(w) : (size_t(w) + 1) / 2;
    const size_t chromaRows = file.chroma == plat_Y4MChroma::C420 ? (size_t(h) + 1) / 2 : size_t(h);
    // The planes lie one after another without row padding: luma, then u, then v.
    const uint8_t* us = f + size_t(w) * size_t(h);
    const uint8_t* vs = us + cw * chromaRows;
    for (int y = 0; y < h; ++y) {
        // Source rows run top down and bitmap rows bottom up, so row 0 goes to the last output
        // row.
        uint8_t* o = out + uint32_t(h - 1 - y) * row;
        for (int x = 0; x < w; ++x, o += 3) {
            if (file.raw) {
                const uint8_t* p = f + (size_t(y) * size_t(w) + size_t(x)) * 3;
                o[0] = p[2], o[1] = p[1], o[2] = p[0];
                continue;
            }
            const int luma = f[size_t(y) * size_t(w) + size_t(x)];
            if (file.chroma == plat_Y4MChroma::Mono) {
                // Chroma 128 is neutral, so the pixel comes out grey.
                PutBGR(o, luma, 128, 128, file.fullRange);
                continue;
            }
            // Halving picks the nearest stored sample without interpolation: in 4:2:0, pixels
            // (4,2) and (5,3) both use chroma sample (2,1).
            const size_t cx = file.chroma == plat_Y4MChroma::C444 ? size_t(x) : size_t(x) / 2;
            const size_t cy = file.chroma == plat_Y4MChroma::C420 ? size_t(y) / 2 : size_t(y);
            PutBGR(o, luma, us[cy * cw + cx], vs[cy * cw + cx], file.fullRange);
        }
    }
}

// The list has exactly one driver, even for a path that does not exist: the file is first touched
// in Open.
plat_VideoSourceList plat_Video_FileSources(const std::string& source) {
    auto s = std::make_unique<FileSource>();
    s->path = source;
    // "PATH@WIDTHxHEIGHT" names a raw file.
    const size_t at = source.rfind('@');
    if (at != std::string::npos) {
        int w = 0, h = 0;
        if (std::sscanf(source.c_str() + at + 1, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
            s->path = source.substr(0, at);
            s->rawWidth = w;
            s->rawHeight = h;
        }
    }
    plat_VideoSourceList list;
    list.push_back(std::move(s));
    return list;
}
