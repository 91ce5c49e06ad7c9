// Video capture drivers: the backend choice, the driver list, the connected driver, and the
// synthetic driver and the test drivers.
#include "platform/video_driver.h"

#include <algorithm>
#include <cstring>

#include "platform/log_sink.h"
#include "platform/settings_profile.h"
#include "platform/video_internal.h"

namespace {

// Keeps a list of capture sources with at most one connected, and passes its frames to the
// registered callbacks. Asking for a name or connecting builds the list for the choice in force; a
// grab then goes to the connected source, which hands its bytes back through plat_Video_Deliver.
// All of this shares g_video, without a lock. The list owns the sources and the connected one is a
// plain pointer into it, so the list is not rebuilt during a connection, and changing the choice
// disconnects first. The synthetic and test sources, which compute their pictures, are made here
// too.
constexpr int kMaxDrivers = 10;

struct DriverState {
    std::string chosen;  // plat_Video_Use; empty: the profile's
    plat_VideoSourceList list;
    std::string listChoice;  // the choice the list was made for
    // Points into list and does not own; null when nothing is connected.
    plat_VideoSource* connected = nullptr;
    plat_VideoFrameCallback frame = nullptr;
    plat_VideoGrabDone done = nullptr;
    plat_VideoDialogHandler dialogs = nullptr;
    std::vector<plat_VideoTestDriver> testDrivers;
    bool useTestDrivers = false;
    bool stale = true;  // the list must be made again before use
    bool stalled = false;  // plat_Video_TestStall
};
DriverState g_video;

// ---- The synthetic driver and the test drivers: frames made on request ----

int Luma(const uint8_t rgb[3]) { return (rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114) / 1000; }

// A source whose frames come from the make function. An empty offered list means a free choice of
// uncompressed format; otherwise only the listed ones are taken.
struct MadeSource : plat_VideoSource {
    std::string name;
    // format is the one in force; initial is what each Open returns to.
    plat_VideoFormat format, initial;
    bool refuse;
    std::vector<plat_VideoFormat> offered;
    std::function<uint32_t(uint32_t, const plat_VideoFormat&, std::vector<uint8_t>&)> make;
    std::vector<uint8_t> buffer;
    uint32_t n = 0;

    std::string Name() override { return name; }
    // Restarts at frame 0 in the initial format, so every connection yields the same sequence
    // whatever an earlier one set.
    bool Open() override {
        if (refuse) return false;
        format = initial;
        n = 0;
        return true;
    }
    // A grab still pending is dropped here without running the callbacks.
    void Close() override {
        buffer.clear();
        pending = false;
    }
    plat_VideoCaps Caps() override { return plat_VideoCaps{0, false, false, true, false, true, false}; }
    plat_VideoFormat Format() override { return format; }
    // A refused format leaves the current one in force.
    bool SetFormat(const plat_VideoFormat& f) override {
        if (offered.empty()) {
            if (f.compression || f.width < 16 || f.height < 16 || f.width > 4096 || f.height > 4096) return false;
            const int b = f.bitCount;
            if (b != 4 && b != 8 && b != 16 && b != 24 && b != 32) return false;
            // The image size is computed here, so the caller's value does not matter.
            format = plat_Video_Complete(f);
            return true;
        }
        // The image size is not compared. A compressed match keeps the size stated in the offer,
        // since it cannot be worked out from the dimensions.
        for (const plat_VideoFormat& o : offered)
            if (o.width == f.width && o.height == f.height && o.bitCount == f.bitCount &&
                o.compression == f.compression) {
                format = o.compression ? o : plat_Video_Complete(o);
                return true;
            }
        return false;
    }
    // With nothing offered, suggests 15 formats, five depths at three sizes; SetFormat accepts
    // other sizes as well.
    std::vector<plat_VideoFormat> Formats() override {
        if (!offered.empty()) return offered;
        std::vector<plat_VideoFormat> all;
        for (int b : {4, 8, 16, 24, 32})
            for (auto [w, h] : {std::pair{160, 120}, {176, 144}, {320, 240}})
                all.push_back(plat_Video_Complete(plat_VideoFormat{w, h, uint16_t(b), 0, 0}));
        return all;
    }
    bool pending = false;  // a grab left waiting while stalled
    plat_VideoGrab Grab() override;
    // Makes the next frame and hands it over.
    plat_VideoGrab Deliver() {
        // The frame number advances even when no frame is made.
        const uint32_t bytes = make(n++, format, buffer);
        // A count beyond the buffer is refused, as the frame callback would read past its end.
        if (!bytes || bytes > buffer.size()) return plat_VideoGrab::Failed;
        plat_Video_Deliver(buffer.data(), bytes);
        return plat_VideoGrab::Done;
    }
};

// A stalled grab leaves only a flag, so several grabs during one stall are answered by a single
// frame.
plat_VideoGrab MadeSource::Grab() {
    if (!g_video.stalled) return Deliver();
    pending = true;
    return plat_VideoGrab::Pending;
}

// The buffer is sized for the current format on each call, as SetFormat may have changed it. A
// zero answer makes the grab fail.
uint32_t MakeSynthetic(uint32_t n, const plat_VideoFormat& f, std::vector<uint8_t>& out) {
    out.resize(plat_Video_ImageBytes(f.width, f.height, f.bitCount));
    return plat_Video_SyntheticFrame(n, f, out.data(), uint32_t(out.size()));
}

std::unique_ptr<plat_VideoSource> Made(const plat_VideoTestDriver& d) {
    auto s = std::make_unique<MadeSource>();
    s->name = d.name;
    s->initial = d.format.compression ? d.format : plat_Video_Complete(d.format);
    s->refuse = d.refuseConnect;
    s->offered = d.offered;
    // A driver without its own frame function shows the synthetic picture.
    s->make = d.frame ? d.frame : MakeSynthetic;
    return s;
}

// The program's choice comes first, then the profile's, then the cameras.
std::string Choice() {
    if (!g_video.chosen.empty()) return g_video.chosen;
    std::string c = plat_Profile_GetText("Video", "CaptureSource", "");
    return c.empty() ? "v4l2" : c;
}

// The list for the choice in force, made again (while no driver is connected) when asked to
// refresh, so that a camera plugged in since shows up, or when the choice changed.
plat_VideoSourceList& List(bool refresh) {
    // Rebuilding would destroy the connected source, so even a refresh gets the existing list.
    if (g_video.connected) return g_video.list;
    const std::string c = g_video.useTestDrivers ? std::string("test") : Choice();
    if (!refresh && !g_video.stale && c == g_video.listChoice) return g_video.list;
    g_video.list.clear();
    // Recorded before the sources are looked for, so an empty result is remembered too and not
    // sought again until a refresh or a change.
    g_video.listChoice = c;
    g_video.stale = false;
    if (g_video.useTestDrivers) {
        for (const plat_VideoTestDriver& d : g_video.testDrivers) g_video.list.push_back(Made(d));
    } else if (c == "synthetic") {
        plat_VideoTestDriver d;
        d.name = "Synthetic test picture";
        d.format = plat_VideoFormat{160, 120, 24, 0, 0};
        g_video.list.push_back(Made(d));
    } else if (c.rfind("file:", 0) == 0) {
        // The 5 characters of "file:" are cut off; the rest goes on as it is.
        g_video.list = plat_Video_FileSources(c.substr(5));
    } else if (c == "v4l2") {
        g_video.list = plat_Video_V4L2Sources();
    } else if (c != "none") {
        plat_LogSink_Write(("!Video capture source \"" + c + "\" is not known; no driver").c_str());
    }
    if (g_video.list.size() > kMaxDrivers) g_video.list.resize(kMaxDrivers);
    return g_video.list;
}

}  // namespace

// Rounds up to whole 32-bit words: 161 pixels at 24 bits are 3864 bits, so 121 words or 484 bytes
// for 483 bytes of pixels. A width or depth of zero or less gives 0.
uint32_t plat_Video_RowBytes(int32_t width, int bitCount) {
    if (width <= 0 || bitCount <= 0) return 0;
    return ((uint32_t(width) * uint32_t(bitCount) + 31) / 32) * 4;
}

// 160x120 at 24 bits is 480 * 120 = 57600 bytes.
uint32_t plat_Video_ImageBytes(int32_t width, int32_t height, int bitCount) {
    if (height <= 0) return 0;
    return plat_Video_RowBytes(width, bitCount) * uint32_t(height);
}

// Fills in the image size of an uncompressed format; a compressed one passes through unchanged.
plat_VideoFormat plat_Video_Complete(plat_VideoFormat f) {
    if (!f.compression) f.imageSize = plat_Video_ImageBytes(f.width, f.height, f.bitCount);
    return f;
}

// Disconnects first because List keeps the old list while a source is connected. Marking it stale
// forces a rebuild even for the same choice.
void plat_Video_Use(const std::string& choice) {
    plat_Video_Disconnect();
    g_video.chosen = choice;
    g_video.useTestDrivers = false;
    g_video.stale = true;
}

std::string plat_Video_Choice() { return g_video.useTestDrivers ? std::string("test") : Choice(); }

// The test drivers override both the chosen and the profile's source until plat_Video_Use is
// called.
void plat_Video_UseTestDrivers(std::vector<plat_VideoTestDriver> drivers) {
    plat_Video_Disconnect();
    g_video.testDrivers = std::move(drivers);
    g_video.useTestDrivers = true;
    g_video.stale = true;
}

void plat_Video_TestStall(bool stalled) {
    g_video.stalled = stalled;
    if (stalled) return;
    // Only the made drivers stall, so the connected one is a made one when it holds a grab.
    for (auto& s : g_video.list) {
        auto* made = dynamic_cast<MadeSource*>(s.get());
        if (!made || !made->pending) continue;
        // Cleared before delivery, so that a callback which stalls and grabs again keeps its new
        // mark.
        made->pending = false;
        // The caller was told the grab is pending and waits for its end. A failed delivery runs no
        // callback, so the null frame is sent to run the done callback alone.
        if (s.get() == g_video.connected && made->Deliver() == plat_VideoGrab::Failed) plat_Video_Deliver(nullptr, 0);
    }
}

bool plat_Video_DriverName(int index, std::string* name) {
    // Index 0 looks for drivers afresh; higher indexes read the same list, so a walk from 0
    // upwards sees one consistent set.
    plat_VideoSourceList& list = List(index == 0);
    if (index < 0 || index >= int(list.size())) return false;
    *name = list[size_t(index)]->Name();
    return true;
}

// The old driver is let go before the index is checked, so a failed connect leaves none connected.
// The list is not refreshed, which keeps the index matching the names last read unless the choice
// has changed.
bool plat_Video_Connect(int index) {
    plat_Video_Disconnect();
    plat_VideoSourceList& list = List(false);
    if (index < 0 || index >= int(list.size())) return false;
    if (!list[size_t(index)]->Open()) return false;
    // Set only after Open succeeded, so the other calls never see an unopened source.
    g_video.connected = list[size_t(index)].get();
    return true;
}

void plat_Video_Disconnect() {
    if (!g_video.connected) return;
    g_video.connected->Close();
    g_video.connected = nullptr;
}

bool plat_Video_IsConnected() { return g_video.connected != nullptr; }

bool plat_Video_GetCaps(plat_VideoCaps* caps) {
    if (!g_video.connected) return false;
    *caps = g_video.connected->Caps();
    return true;
}

bool plat_Video_GetFormat(plat_VideoFormat* format) {
    if (!g_video.connected) return false;
    *format = g_video.connected->Format();
    return true;
}

bool plat_Video_SetFormat(const plat_VideoFormat& format) {
    return g_video.connected && g_video.connected->SetFormat(format);
}

std::vector<plat_VideoFormat> plat_Video_Formats() {
    return g_video.connected ? g_video.connected->Formats() : std::vector<plat_VideoFormat>{};
}

void plat_Video_SetCallbacks(plat_VideoFrameCallback frame, plat_VideoGrabDone done) {
    g_video.frame = frame;
    g_video.done = done;
}

// Without a connected driver this answers Failed and no callback runs.
plat_VideoGrab plat_Video_Grab() {
    if (!g_video.connected) return plat_VideoGrab::Failed;
    return g_video.connected->Grab();
}

// The frame callback runs before the done callback; null data skips the frame and only ends the
// grab. The bytes are passed on without a copy, and a made source reuses its buffer for the next
// frame.
void plat_Video_Deliver(const uint8_t* data, uint32_t bytes) {
    if (data && g_video.frame) g_video.frame(data, bytes);
    if (g_video.done) g_video.done();
}

void plat_Video_SetDialogHandler(plat_VideoDialogHandler handler) { g_video.dialogs = handler; }
plat_VideoDialogHandler plat_Video_DialogHandler() { return g_video.dialogs; }

// The handler starts from the current format. Its choice only goes back to the caller, who applies
// it with plat_Video_SetFormat.
bool plat_Video_FormatDialog(plat_VideoFormat* format) {
    if (!g_video.connected || !g_video.dialogs) return false;
    *format = g_video.connected->Format();
    return g_video.dialogs(plat_VideoDialog::Format, g_video.connected->Formats(), format);
}

// Runs only if the driver reports such a dialog, which the made sources do not. The format is a
// scratch copy, so changes the handler makes to it are dropped.
bool plat_Video_SourceDialog() {
    if (!g_video.connected || !g_video.dialogs || !g_video.connected->Caps().hasSourceDialog) return false;
    plat_VideoFormat f = g_video.connected->Format();
    return g_video.dialogs(plat_VideoDialog::Source, {}, &f);
}

bool plat_Video_DisplayDialog() {
    if (!g_video.connected || !g_video.dialogs || !g_video.connected->Caps().hasDisplayDialog) return false;
    plat_VideoFormat f = g_video.connected->Format();
    return g_video.dialogs(plat_VideoDialog::Display, {}, &f);
}

void plat_Video_SyntheticPixel(uint32_t n, int x, int y, uint8_t rgb[3]) {
    // A square that wanders across a slowly scrolling colour ramp.
    const int sx = int((n * 4) % 136), sy = int((n * 3) % 96);
    // The square is 24 pixels wide; its left edge reaches at most 132 and its top 93, so it stays
    // inside 160x120. It is white for frames 0 to 7, black for 8 to 15, and so on.
    if (x >= sx && x < sx + 24 && y >= sy && y < sy + 24) {
        rgb[0] = rgb[1] = rgb[2] = ((n / 8) & 1) ? 0 : 255;
        return;
    }
    // The components wrap at 256, which repeats the ramp on larger pictures. Only red depends on
    // n, moving by 2 a frame.
    rgb[0] = uint8_t(x * 3 + n * 2);
    rgb[1] = uint8_t(y * 4);
    rgb[2] = uint8_t((x + y) * 2);
}

uint32_t plat_Video_SyntheticFrame(uint32_t n, const plat_VideoFormat& f, uint8_t* out, uint32_t capacity) {
    const int b = f.bitCount;
    if (f.compression || (b != 4 && b != 8 && b != 16 && b != 24 && b != 32)) return 0;
    const uint32_t row = plat_Video_RowBytes(f.width, b), bytes = plat_Video_ImageBytes(f.width, f.height, b);
    // Nothing has been written to out when this answers 0.
    if (!bytes || bytes > capacity) return 0;
    // Needed because 4-bit pixels are OR-ed in; it also leaves row padding and the fourth byte of
    // 32-bit pixels at zero.
    std::memset(out, 0, bytes);
    for (int y = 0; y < f.height; ++y) {
        uint8_t* p = out + uint32_t(f.height - 1 - y) * row;  // bottom row first
        for (int x = 0; x < f.width; ++x) {
            uint8_t c[3];
            plat_Video_SyntheticPixel(n, x, y, c);
            // Palette indexes run from light to dark: white has luma 255 and gives 0.
            const int dark = 255 - Luma(c);
            switch (b) {
            case 4: {
                // The 4-bit palette of such drivers has grey v at index v + 1.
                const uint8_t v = uint8_t(((dark >> 4) + 1) & 15);
                // Two pixels share a byte, the even x in the high half. A luma of 127 gives dark
                // 128 and index 8 + 1 = 9.
                p[x / 2] |= (x & 1) ? v : uint8_t(v << 4);
                break;
            }
            case 8: p[x] = uint8_t(dark); break;
            case 16: {
                const uint16_t v = uint16_t((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3));
                p[2 * x] = uint8_t(v);
                p[2 * x + 1] = uint8_t(v >> 8);
                break;
            }
            // 24 and 32 bits differ only in the step, 3 or 4 bytes a pixel.
            default: {
                uint8_t* q = p + x * (b / 8);
                q[0] = c[2];
                q[1] = c[1];
                q[2] = c[0];
            }
            }
        }
    }
    return bytes;
}
