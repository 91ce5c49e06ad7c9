// Video capture: connecting the driver, its format and decompressor, grabbing, converting each
// frame into the working pictures, pausing with a labelled picture, and the still picture.
#include "media/video_capture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "media/frame_manager.h"
#include "media/video_frame.h"
#include "platform/prompts.h"
#include "platform/video_clipboard.h"
#include "platform/video_decompress.h"
#include "platform/video_driver.h"
#include "platform/video_label.h"
#include "transport/log.h"
#include "transport/tick.h"
#include "calls/settings.h"

namespace {

// Size of both working pictures. A driver picture may be larger: the conversion then takes only
// its top left 160 by 120 pixels and does not scale.
constexpr int kWidth = 160, kHeight = 120;
// Driver indices run from 0 to 9; the search tries them in that order, and a stored index beyond
// them is not used.
constexpr int kDrivers = 10;
constexpr int kPausedRate = 2;

// Converter kinds, from the raw picture's depth.
enum Kind { kNibbles = 0, kHighNibble = 1, kBits2To5 = 2, kRGB555 = 3, kRGB24 = 4, kRGB32 = 5 };

// The one state all functions here share. `connected` and `running` differ when a driver is
// connected but its compressed format has no decompressor: it then stays connected while no grab
// can start.
struct CaptureState {
    bool window = false;  // set up by Initialize: nothing connects before
    bool connected = false;
    bool running = false;
    bool started = false;
    bool paused = false;
    bool grabbing = false;
    int32_t grabSince = 0;      // tick the grab in progress began
    bool stalled = false;       // the camera stopped delivering (a grab was given up)
    bool colour = false;        // the working picture in use is the colour one
    bool colourWanted = true;   // the frame manager's wish, kept for reconnects
    int index = 0;              // the driver connected
    int nextIndex = -1;         // the driver to connect next; -1 searches
    av_VI_CaptureCaps caps{};
    int fps = 20;
    int savedFps = 20;          // the rate in force before pausing
    int background = 1;
    // The driver's own format as last read back, which may be compressed; the depth of `raw` is
    // then that of `decompressed`.
    plat_VideoFormat format{};
    bool compressed = false;
    plat_VideoDecompressor* decompressor = nullptr;
    // Meaningful only while `decompressor` is set; closing the decompressor leaves the old values
    // here.
    plat_VideoFormat decompressed{};
    std::vector<uint8_t> scratch;
    int codecIndex = -1;
    Kind kind = kNibbles;
    std::string name;
    // The last driver frame, uncompressed and turned top row first, in the driver's size and
    // depth. Connect makes it anew each time.
    av_VI_Frame raw{};
    // 4 bits a pixel, two pixels to a byte with the left one in the high nibble; 0 is white and 15
    // black.
    av_VI_Frame grey{};
    // RGB555, two bytes a pixel, low byte first.
    av_VI_Frame colourPicture{};
};
CaptureState g_cap;

// RGB555 to 4-bit grey (0 white .. 15 black).
uint8_t g_luminance[32768];

// Fills the table with the weighted brightness turned round, so that dark colours get high values.
// Pure red, index 0x7C00, gives 15 * (1 - 0.299) = 10.5, cut to 10; black gives 15. It must run
// before any picture is turned into grey.
void BuildLuminance() {
    for (int i = 0; i < 32768; ++i) {
        const double r = (i >> 10) & 31, g = (i >> 5) & 31, b = i & 31;
        const double v = 15.0 * (1.0 - (0.299 * r / 31 + 0.587 * g / 31 + 0.114 * b / 31));
        g_luminance[i] = uint8_t(std::clamp(int(v), 0, 15));
    }
}

// Takes components of 0 to 255 and drops the low three bits of each: (255, 128, 0) becomes 31, 16,
// 0 and so 0x7E00.
uint16_t RGB555(int r, int g, int b) { return uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)); }

// Keeps the driver and its format for the next start, where Initialize reads the index back. The
// frame rate is stored apart from these.
void StoreSettings() {
    av_Pref_capindex_Set(g_cap.index);
    av_Pref_capname_Set(g_cap.name.c_str());
    av_Pref_bpp_Set(g_cap.format.bitCount);
    av_Pref_width_Set(g_cap.format.width);
    av_Pref_height_Set(g_cap.format.height);
}

// `index` must already name the connected driver, since the name is looked up by it. KindFor later
// depends on that name for 8-bit pictures.
void ReadDriver() {
    plat_VideoCaps c{};
    plat_Video_GetCaps(&c);
    g_cap.caps = av_VI_CaptureCaps{c.deviceIndex, c.hasOverlay, c.hasSourceDialog, c.hasFormatDialog,
                                   c.hasDisplayDialog, c.initialized, c.suppliesPalettes, {}};
    plat_Video_DriverName(g_cap.index, &g_cap.name);
    plat_Video_GetFormat(&g_cap.format);
}

// Also runs when no decompressor is open, as on the first connect. The scratch buffer goes with
// the decompressor because its size belongs to that one's output format.
void CloseDecompressor() {
    plat_VideoDecompressor_Close(g_cap.decompressor);
    g_cap.decompressor = nullptr;
    g_cap.scratch.clear();
    g_cap.scratch.shrink_to_fit();
}

// Pauses at frame rate 2, remembering the rate in force; answers whether it was paused before.
bool EnterPause() {
    const bool was = g_cap.paused;
    // Only the first pause saves the rate; a second one would otherwise save the paused rate of 2
    // and lose the real one.
    if (!was) {
        g_cap.savedFps = g_cap.fps;
        g_cap.fps = kPausedRate;
    }
    g_cap.paused = true;
    return was;
}

void LeavePause() {
    if (!g_cap.paused) return;
    g_cap.paused = false;
    g_cap.fps = g_cap.savedFps;
}

// After a change of colour, driver or format: the pause as the user had it, unless capture
// cannot run now.
void RestorePause(bool wasPaused) {
    // When capture cannot run, the pause that Connect or the caller entered stays, even if the
    // user had not paused. The label is drawn again because the working picture may have changed
    // between grey and colour.
    if (!wasPaused && g_cap.connected && g_cap.running) LeavePause();
    if (g_cap.paused) av_VI_Capture_Label("Paused");
}

// A decompressor for the compressed format, to 24 bits or else 16; false when there is none.
bool FindDecompressor() {
    for (int depth : {24, 16}) {
        // The output keeps the driver's width and height and changes only depth, compression and
        // image size.
        plat_VideoFormat out = g_cap.format;
        out.compression = 0;
        out.bitCount = uint16_t(depth);
        out.imageSize = plat_Video_ImageBytes(out.width, out.height, depth);
        plat_VideoDecompressor* d = plat_VideoDecompressor_Locate(g_cap.format, out);
        if (!d) continue;
        // A decompressor that is found but will not begin is closed before the next depth is
        // tried, so at most one stays open.
        if (!plat_VideoDecompressor_Begin(d, g_cap.format, out)) {
            plat_VideoDecompressor_Close(d);
            continue;
        }
        g_cap.decompressor = d;
        g_cap.decompressed = out;
        g_cap.scratch.assign(out.imageSize + 1, 0);
        return true;
    }
    plat_Prompt_Message("Unable to locate video codec for this setting", plat_PromptIcon::Exclamation);
    return false;
}

// Takes the depth of `raw`, so for a compressed format the depth after decompression. Depths not
// listed are treated as packed nibbles.
Kind KindFor(int depth) {
    switch (depth) {
    // The two named drivers carry the grey in bits 2 to 5, others in the high nibble: a byte of
    // 0x3C reads as 15 the first way and as 3 the second.
    case 8: return (g_cap.name == "QuickCam video capture driver" || g_cap.name == "quickcam.dll") ? kBits2To5 : kHighNibble;
    case 16: return kRGB555;
    case 24: return kRGB24;
    case 32: return kRGB32;
    default: return kNibbles;
    }
}

// The driver's rate; while paused it is the one to come back to.
void SetDriverRate(int fps) {
    (g_cap.paused ? g_cap.savedFps : g_cap.fps) = fps;
}

bool ConnectFirst() {
    for (int i = 0; i < kDrivers; ++i) {
        std::string name;
        // An index without a name is passed over without trying to connect to it.
        if (!plat_Video_DriverName(i, &name) || !plat_Video_Connect(i)) continue;
        g_cap.index = i;
        ReadDriver();
        SetDriverRate(20);
        plat_VideoFormat f = g_cap.format;
        f.width = kWidth;
        f.height = kHeight;
        // No row padding is needed in this size: 160 pixels at 4, 8, 16, 24 or 32 bits fill whole
        // groups of four bytes. At 24 bits the result is 57600. A compressed format keeps the size
        // the driver gave.
        if (!f.compression) f.imageSize = uint32_t(f.width) * uint32_t(f.height) * f.bitCount / 8;
        // Read back after setting, so that the state and the stored settings hold what the driver
        // reports and not what was asked. If the driver refuses, its earlier format stays.
        if (plat_Video_SetFormat(f)) plat_Video_GetFormat(&g_cap.format);
        av_Pref_fps_Set(20);
        StoreSettings();
        return true;
    }
    return false;
}

// Tries only the driver in `nextIndex`, which must not be -1, and leaves its format as it finds
// it. On failure `index` still names the earlier driver.
bool ConnectStored() {
    if (!plat_Video_Connect(g_cap.nextIndex)) return false;
    g_cap.index = g_cap.nextIndex;
    ReadDriver();
    StoreSettings();
    const int fps = av_Pref_fps_Get();
    SetDriverRate(fps > 0 ? fps : 20);
    return true;
}

// Fills `raw`; OnGrabDone then converts it. The frame has to arrive before the completion, or the
// conversion works on the earlier contents of `raw`.
void OnDriverFrame(const uint8_t* data, uint32_t bytes) { av_VI_Capture_OnFrame(data, bytes); }

void OnGrabDone() {
    // A completion that comes after its grab was given up, or after a reconnect, finds the flag
    // clear and is ignored, so it does not draw over the label.
    if (!g_cap.grabbing) return;
    // Converted before the flag is cleared, so that a caller waiting for the grab to end finds the
    // picture finished.
    av_VI_Capture_Convert();
    g_cap.grabbing = false;
    if (g_cap.stalled) {
        g_cap.stalled = false;
        av_Log_Text(1, "Video capture: the camera delivers frames again");
    }
}

// A grab is given up after this many ticks: a few frame periods, and never under half a second (a
// camera's first frame after it starts takes a while).
int32_t StallTicks() {
    const int fps = g_cap.fps > 0 ? g_cap.fps : 20;
    // Ticks are 10 ms. The period is rounded up and taken four times: at 20 frames a second 4 * 5
    // = 20, raised to 50; at the paused rate of 2 it is 4 * 50 = 200, two seconds.
    return std::max<int32_t>(50, 4 * ((100 + fps - 1) / fps));
}

void Reconnect() { av_VI_Capture_Connect(g_cap.colourWanted); }

// The colour of pixel (x, y) of a packed bitmap, through its table or masks.
struct StillPicture {
    // Points, like `pixels`, into the caller's bitmap, which must outlive this structure. Entries
    // are four bytes each: blue, green, red and one that is not read.
    const uint8_t* table = nullptr;
    uint32_t entries = 0;
    const uint8_t* pixels = nullptr;
    // Bytes from one row to the next, padding included.
    uint64_t row = 0;
    int32_t width = 0, height = 0;
    bool topDown = false;
    int bits = 0;
    // The layout of 16-bit pixels unless the bitmap brings its own masks; ParseStill replaces them
    // for 32 bits.
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
};

// Built byte by byte, so neither the alignment of the pointer nor the byte order of the machine
// matters.
uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A component of value v under mask, scaled to 8 bits.
int MaskComponent(uint32_t v, uint32_t mask) {
    // Without a set bit in the mask the search for the lowest one below would not end.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    // The largest value the field can hold, which maps to 255. With mask 0x7C00 and value 0x4000
    // the field is 16 of 31, giving 16 * 255 / 31 = 131.
    const uint32_t top = mask >> shift;
    return int(((v & mask) >> shift) * 255 / top);
}

// Does no range check on x and y: the caller stays within width and height, and ParseStill has
// checked that so many rows are there. Depths up to 8 go through the table; the others return
// straight from their case.
void StillPixel(const StillPicture& s, int x, int y, int rgb[3]) {
    // y counts from the top. In a bottom-up picture 120 rows high, y = 0 reads stored row 119.
    const uint8_t* r = s.pixels + uint64_t(s.topDown ? y : s.height - 1 - y) * s.row;
    uint32_t index = 0;
    switch (s.bits) {
    // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
    case 1: index = (r[x / 8] >> (7 - x % 8)) & 1; break;
    case 4: index = (x & 1) ? r[x / 2] & 15 : r[x / 2] >> 4; break;
    case 8: index = r[x]; break;
    case 16: {
        const uint32_t v = LE16(r + 2 * x);
        for (int k = 0; k < 3; ++k) rgb[k] = MaskComponent(v, s.masks[k]);
        return;
    }
    case 24: rgb[0] = r[3 * x + 2], rgb[1] = r[3 * x + 1], rgb[2] = r[3 * x]; return;
    // Only 32 bits gets here, since ParseStill lets no other depth through.
    default: {
        const uint32_t v = LE32(r + 4 * x);
        for (int k = 0; k < 3; ++k) rgb[k] = MaskComponent(v, s.masks[k]);
        return;
    }
    }
    // A pixel may name an entry beyond a short table; it becomes black and nothing past the table
    // is read.
    if (index >= s.entries) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    const uint8_t* e = s.table + 4 * index;
    rgb[0] = e[2], rgb[1] = e[1], rgb[2] = e[0];
}

// Reads a packed bitmap's header; false (with a log line) when it is malformed or not handled.
bool ParseStill(const uint8_t* p, uint32_t bytes, StillPicture* s) {
    if (!p || bytes < 40) return av_Log_Text(1, "!Still picture too short"), false;
    const uint32_t header = LE32(p);
    const int32_t width = int32_t(LE32(p + 4)), height = int32_t(LE32(p + 8));
    const int bits = LE16(p + 14);
    const uint32_t compression = LE32(p + 16), used = LE32(p + 32);
    // INT32_MIN is refused because the height is negated further down and that value has no
    // positive counterpart.
    if (header < 40 || header > bytes || LE16(p + 12) != 1 || width <= 0 || height == 0 || height == INT32_MIN)
        return av_Log_Text(1, "!Still picture header not valid"), false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return av_Log_TextInt(1, "!Still picture depth not handled", bits), false;
    // Compression 3 means that the pixels are plain but three colour masks are given; it is
    // accepted only for the two depths that use masks.
    const bool fields = compression == 3 && (bits == 16 || bits == 32);
    if (compression != 0 && !fields) return av_Log_TextInt(1, "!Still picture compression not handled", int(compression)), false;
    uint64_t offset = header;
    s->bits = bits;
    if (bits == 32) s->masks[0] = 0xFF0000, s->masks[1] = 0xFF00, s->masks[2] = 0xFF;
    if (fields) {
        // The three masks follow a 40-byte header, or sit inside a longer one.
        if (uint64_t(40) + 12 > bytes) return av_Log_Text(1, "!Still picture masks missing"), false;
        // The masks are at bytes 40 to 51 in both cases. Only after a 40-byte header do they lie
        // outside it, and only then does the table begin 12 bytes later.
        for (int k = 0; k < 3; ++k) s->masks[k] = LE32(p + 40 + 4 * k);
        if (header == 40) offset += 12;
    }
    // A count of zero means a full table up to 8 bits, so 256 entries at 8 bits, and no table
    // above that. A count larger than the depth can address is cut for the lookup.
    uint64_t entries = used ? used : bits <= 8 ? 1u << bits : 0;
    if (bits <= 8 && entries > (1u << bits)) entries = 1u << bits;
    s->table = p + offset;
    s->entries = uint32_t(entries);
    // Skips the count as stated, not as cut: a 4-bit picture that claims 20 entries uses 16 of
    // them, yet its pixels begin 80 bytes on.
    offset += (used ? uint64_t(used) : entries) * 4;
    // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, which take 16 bytes.
    s->row = ((uint64_t(width) * uint64_t(bits) + 31) / 32) * 4;
    s->width = width;
    s->height = height < 0 ? -height : height;
    s->topDown = height < 0;
    // The order matters. The first test keeps `bytes - offset` from wrapping, and the second keeps
    // the product of row and height within 64 bits. As the offset includes the table, this covers
    // the table as well.
    if (offset > bytes || s->row > bytes || s->row * uint64_t(s->height) > bytes - offset)
        return av_Log_Text(1, "!Still picture shorter than its header says"), false;
    s->pixels = p + offset;
    return true;
}

}  // namespace

// ---- Start, stop, connect ----

void av_VI_Capture_Initialize() {
    // The table and both working pictures come before the connect, which looks at the colour
    // picture to decide on colour. `window` must be set by then too, or Connect returns without
    // doing anything.
    BuildLuminance();
    av_VI_Frame_Create(&g_cap.grey, kHeight, kWidth, 4);
    av_VI_Frame_Create(&g_cap.colourPicture, kHeight, kWidth, 16);
    av_VI_Frame_Create(&g_cap.raw, 0, 0, 0);
    g_cap.window = true;
    g_cap.nextIndex = av_Pref_capindex_Get();
    // A stored index that is out of range falls back to the search for the first driver that
    // connects.
    if (g_cap.nextIndex < -1 || g_cap.nextIndex >= kDrivers) g_cap.nextIndex = -1;
    Reconnect();
    g_cap.background = av_Pref_video_background_Get();
}

// The driver goes first and the pictures after it, because the driver's callbacks write into them.
// Afterwards nothing connects until Initialize has run again.
void av_VI_Capture_Shutdown() {
    // A frame that has not arrived yet is abandoned with the driver.
    av_VI_Capture_Disconnect();
    plat_Video_SetCallbacks(nullptr, nullptr);
    av_VI_Frame_Dispose(&g_cap.raw);
    av_VI_Frame_Dispose(&g_cap.grey);
    av_VI_Frame_Dispose(&g_cap.colourPicture);
    g_cap = CaptureState{};
}

// Can be called again at any time: with a driver already connected it keeps the connection and
// rebuilds only what depends on format and colour, which is how a change of colour or format takes
// effect. To change driver, Disconnect must come first. Without a usable driver or decompressor it
// ends paused with a blank raw picture.
void av_VI_Capture_Connect(bool colourWanted) {
    g_cap.colourWanted = colourWanted;
    if (!g_cap.window) return;
    av_VI_Frame_Dispose(&g_cap.raw);
    CloseDecompressor();
    if (!g_cap.connected && !g_cap.running)
        g_cap.connected = g_cap.nextIndex == -1 ? ConnectFirst() : ConnectStored();
    int depth = 4;
    // Still can set `connected` with no driver behind it, so the platform is asked as well.
    if (g_cap.connected && plat_Video_IsConnected()) {
        plat_Video_SetCallbacks(OnDriverFrame, OnGrabDone);
        g_cap.running = g_cap.started = true;
        plat_Video_GetFormat(&g_cap.format);
        g_cap.compressed = g_cap.format.compression != 0;
        g_cap.codecIndex = -1;
        if (g_cap.compressed && FindDecompressor()) {
            depth = g_cap.decompressed.bitCount;
        } else if (g_cap.compressed) {
            // The driver stays connected, so the user can still open the format dialog and choose
            // a format that works.
            g_cap.running = false;
            EnterPause();
        } else {
            depth = g_cap.format.bitCount;
        }
        if (g_cap.running) av_VI_Frame_Create(&g_cap.raw, g_cap.format.height, g_cap.format.width, depth);
    } else {
        g_cap.connected = g_cap.running = g_cap.started = false;
        EnterPause();
        g_cap.codecIndex = -1;
    }
    // Reached with no picture when nothing runs or when creating one failed. The depth goes back
    // to 4 along with it, so that the kind chosen below matches the picture.
    if (!g_cap.raw.bits) {
        depth = 4;
        av_VI_Frame_Create(&g_cap.raw, kHeight, kWidth, 4);
    }
    av_Pref_codecindex_Set(g_cap.codecIndex);
    g_cap.kind = KindFor(depth);
    // The wish is met only from 16 bits up; with an 8-bit driver the picture stays grey. Callers
    // therefore pass `colour`, not the wish, on to the encoder.
    g_cap.colour = depth > 15 && g_cap.colourWanted && g_cap.colourPicture.bits;
    g_cap.grabbing = false;
}

// Clears both flags so that the next Connect really connects to `nextIndex`. The pause and the
// working pictures stay as they are.
void av_VI_Capture_Disconnect() {
    if (g_cap.connected) plat_Video_Disconnect();
    CloseDecompressor();
    g_cap.connected = g_cap.running = false;
    g_cap.grabbing = false;
}

// ---- Grab and convert ----

void av_VI_Capture_Grab() {
    if (g_cap.grabbing || !g_cap.running) return;
    // Set before the driver is asked, because OnGrabDone ignores a completion while the flag is
    // clear, and one might come from within the call.
    g_cap.grabbing = true;
    g_cap.grabSince = av_Tick_Now();
    if (plat_Video_Grab() == plat_VideoGrab::Failed) g_cap.grabbing = false;
}

// More than a query: the time limit on a grab is checked only here, so a grab without an answer
// ends only if this keeps being called.
bool av_VI_Capture_IsIdle() {
    if (g_cap.grabbing && av_Tick_Diff(av_Tick_Now(), g_cap.grabSince) > StallTicks()) {
        // The camera stopped delivering: the grab is given up, so that sending goes on (with the
        // picture labelled) and the next grab tries again. Said once until frames come again.
        g_cap.grabbing = false;
        if (!g_cap.stalled) {
            g_cap.stalled = true;
            av_Log_TextInt(0, "!av_VI_Capture_Grab: no frame from the camera, ms ", StallTicks() * 10);
            av_VI_Capture_Label("No picture");
        }
    }
    return !g_cap.grabbing;
}

bool av_VI_Capture_IsStalled() { return g_cap.stalled; }

// A frame that is dropped leaves `raw` unchanged; if the driver then reports the grab as done, the
// earlier picture is converted once more.
void av_VI_Capture_OnFrame(const uint8_t* data, uint32_t bytes) {
    av_VI_Frame& raw = g_cap.raw;
    if (!raw.bits || !data) return;
    const uint8_t* source = data;
    uint32_t sourceRow;
    int rows;
    if (g_cap.compressed) {
        if (!g_cap.decompressor) return;
        const plat_VideoFormat& out = g_cap.decompressed;
        if (!plat_VideoDecompressor_Decompress(g_cap.decompressor, data, bytes, g_cap.scratch.data(),
                                               uint32_t(g_cap.scratch.size()))) {
            av_Log_Text(1, "!Video frame failed to decompress, dropped");
            return;
        }
        source = g_cap.scratch.data();
        sourceRow = plat_Video_RowBytes(out.width, out.bitCount);
        rows = out.height;
    } else {
        sourceRow = plat_Video_RowBytes(g_cap.format.width, g_cap.format.bitCount);
        rows = g_cap.format.height;
        // The product is taken in 64 bits so that a large format cannot wrap round and pass as
        // short enough.
        if (rows <= 0 || uint64_t(bytes) < uint64_t(sourceRow) * uint32_t(rows)) {
            av_Log_Text(1, "!Video frame shorter than its format, dropped");
            return;
        }
    }
    // Rows and bytes are limited by both sides, source and `raw`, so neither is overrun if their
    // sizes differ.
    rows = std::min<int>(rows, raw.height);
    const uint32_t copy = std::min<uint32_t>(sourceRow, raw.rowBytes);
    // The driver's rows come bottom row first.
    for (int y = 0; y < rows; ++y)
        std::memcpy(raw.bits + uint32_t(y) * raw.rowBytes, source + uint32_t(rows - 1 - y) * sourceRow, copy);
    if (g_cap.kind == kNibbles) {
        // Such drivers' palette puts grey v at index v + 1.
        const int convertedRows = std::min<int>(kHeight, raw.height);
        // Only the part that Convert uses is shifted. Each nibble goes down by one within 4 bits:
        // 0x1F becomes 0x0E, and index 0 wraps to 15.
        const uint32_t convertedBytes = std::min<uint32_t>(kWidth / 2, raw.rowBytes);
        for (int y = 0; y < convertedRows; ++y) {
            uint8_t* p = raw.bits + uint32_t(y) * raw.rowBytes;
            for (uint32_t i = 0; i < convertedBytes; ++i)
                p[i] = uint8_t((((p[i] >> 4) - 1) & 15) << 4 | (((p[i] & 15) - 1) & 15));
        }
    }
}

// Fills only the picture in use, colour or grey; the other keeps its old contents. If `raw` is
// smaller than the working picture, the rest of that picture is left as it was.
void av_VI_Capture_Convert() {
    const av_VI_Frame& raw = g_cap.raw;
    if (!raw.bits) return;
    const int rows = std::min<int>(kHeight, raw.height);
    const int columns = std::min<int>(kWidth, raw.width);
    const int bytesPerPixel = raw.depth / 8;
    // Relies on the order of the kinds: RGB555 and those after it carry colour.
    if (g_cap.colour && g_cap.kind >= kRGB555 && g_cap.colourPicture.bits) {
        for (int y = 0; y < rows; ++y) {
            const uint8_t* s = raw.bits + uint32_t(y) * raw.rowBytes;
            uint8_t* d = g_cap.colourPicture.bits + uint32_t(y) * g_cap.colourPicture.rowBytes;
            if (g_cap.kind == kRGB555) {
                std::memcpy(d, s, size_t(columns) * 2);
                continue;
            }
            for (int x = 0; x < columns; ++x, s += bytesPerPixel) {
                // The bytes are stored blue, green, red; at 32 bits the step of four passes over
                // the last byte.
                const uint16_t v = RGB555(s[2], s[1], s[0]);
                d[2 * x] = uint8_t(v);
                d[2 * x + 1] = uint8_t(v >> 8);
            }
        }
        return;
    }
    if (!g_cap.grey.bits) return;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = raw.bits + uint32_t(y) * raw.rowBytes;
        uint8_t* d = g_cap.grey.bits + uint32_t(y) * g_cap.grey.rowBytes;
        if (g_cap.kind == kNibbles) {
            std::memcpy(d, s, std::min<uint32_t>(kWidth / 2, raw.rowBytes));
            continue;
        }
        for (int x = 0; x < columns; ++x) {
            int v;
            switch (g_cap.kind) {
            case kHighNibble: v = s[x] >> 4; break;
            case kBits2To5: v = (s[x] >> 2) & 15; break;
            // The mask drops the unused top bit, which would otherwise index past the table's
            // 32768 entries.
            case kRGB555: v = g_luminance[LE16(s + 2 * x) & 0x7FFF]; break;
            default: {
                const uint8_t* p = s + x * bytesPerPixel;
                v = g_luminance[RGB555(p[2], p[1], p[0])];
            }
            }
            uint8_t& b = d[x / 2];
            // Replaces one nibble and keeps its neighbour: x = 5 with value 9 turns a byte of 0x30
            // into 0x39.
            b = (x & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | v << 4);
        }
    }
}

// ---- State ----

bool av_VI_Capture_IsConnected() { return g_cap.connected; }
bool av_VI_Capture_IsRunning() { return g_cap.running; }
bool av_VI_Capture_IsColour() { return g_cap.colour; }
bool av_VI_Capture_IsPaused() { return g_cap.paused; }
// Gives out the shared picture itself, not a copy; it stays owned here and Shutdown disposes of
// it.
av_VI_Frame* av_VI_Capture_GreyPicture() { return &g_cap.grey; }
av_VI_Frame* av_VI_Capture_ColourPicture() { return &g_cap.colourPicture; }

// ---- Settings and dialogs ----

void av_VI_Capture_SetFrameRate(int fps) {
    g_cap.fps = fps;
    av_Pref_fps_Set(fps);
}

int av_VI_Capture_GetFrameRate() { return g_cap.fps; }
int av_VI_Capture_GetOption() { return g_cap.background; }

void av_VI_Capture_SetOption(int mode) {
    g_cap.background = mode;
    av_Pref_video_background_Set(mode);
}

// These come from the last driver read and are not cleared by a disconnect.
void av_VI_Capture_GetCaps(av_VI_CaptureCaps* out) { *out = g_cap.caps; }

void av_VI_Capture_SetColour(bool wanted) {
    // Pausing first matters: a rate read during the connect then goes to `savedFps`, which comes
    // into force when the pause ends.
    const bool wasPaused = EnterPause();
    av_VI_Capture_Connect(wanted);
    av_VI_Encoder_RequestColour(g_cap.colour);
    RestorePause(wasPaused);
}

void av_VI_Capture_SelectDriver(int index) {
    const bool wasPaused = EnterPause();
    const int previous = g_cap.index;
    av_VI_Capture_Disconnect();
    g_cap.nextIndex = index;
    Reconnect();
    // Goes back to the driver used before. If that one fails too, capture stays paused and not
    // connected.
    if (!g_cap.connected) {
        plat_Prompt_Message("Unable to connect", plat_PromptIcon::None);
        av_VI_Capture_Disconnect();
        g_cap.nextIndex = previous;
        Reconnect();
    }
    av_VI_Encoder_RequestColour(g_cap.colour);
    RestorePause(wasPaused);
}

void av_VI_Capture_FormatDialog() {
    if (!g_cap.connected || !plat_Video_IsConnected()) {
        plat_Prompt_Message("Not connected to any video driver", plat_PromptIcon::Information);
        g_cap.running = false;
        return;
    }
    const bool wasPaused = EnterPause();
    plat_VideoFormat old = g_cap.format, chosen = g_cap.format;
    if (!plat_Video_FormatDialog(&chosen)) {
        RestorePause(wasPaused);
        return;
    }
    // A format smaller than the working pictures could not fill them; it is refused and the driver
    // gets its old format again.
    if (chosen.width < kWidth || chosen.height < kHeight) {
        plat_Prompt_Message("Video mode not supported", plat_PromptIcon::None);
        plat_Video_SetFormat(old);
        RestorePause(wasPaused);
        return;
    }
    // With none of these four changed, the present raw picture and decompressor still fit and no
    // reconnect is needed.
    if (chosen.bitCount == old.bitCount && chosen.compression == old.compression && chosen.width == old.width &&
        chosen.height == old.height) {
        RestorePause(wasPaused);
        return;
    }
    if (!plat_Video_SetFormat(chosen)) {
        plat_Prompt_Message("Video mode not supported", plat_PromptIcon::None);
        RestorePause(wasPaused);
        return;
    }
    plat_Video_GetFormat(&g_cap.format);
    StoreSettings();
    // The driver is still connected, so this only rebuilds the raw picture, the decompressor and
    // the kind for the new format.
    Reconnect();
    av_VI_Encoder_RequestColour(g_cap.colour);
    RestorePause(wasPaused);
}

namespace {
// The driver's source or display dialog.
void DriverDialog(bool (*run)()) {
    if (!g_cap.connected || !plat_Video_IsConnected()) {
        plat_Prompt_Message("Not connected to a video driver", plat_PromptIcon::Information);
        return;
    }
    run();
}
}  // namespace

void av_VI_Capture_SourceDialog() { DriverDialog(plat_Video_SourceDialog); }
void av_VI_Capture_DisplayDialog() { DriverDialog(plat_Video_DisplayDialog); }

void av_VI_Capture_ConfigureCodec() {
    // The connect step always leaves the codec index at -1: there is nothing to configure.
    if (g_cap.codecIndex == -1) return;
}

// ---- Pause and still ----

void av_VI_Capture_TogglePause() {
    if (!g_cap.connected) return;
    if (g_cap.paused)
        LeavePause();
    else
        EnterPause();
    av_VI_Capture_Label("Paused");
}

void av_VI_Capture_Pause() {
    if (!g_cap.connected) return;
    // The label is drawn only on entering the pause, so a repeated call leaves a still picture and
    // its own label alone.
    if (!EnterPause()) av_VI_Capture_Label("Paused");
}

void av_VI_Capture_Label(const char* text) {
    // Writes into the working picture itself, so the text replaces pixels until something redraws
    // them.
    av_VI_Frame& f = g_cap.colour && g_cap.colourPicture.bits ? g_cap.colourPicture : g_cap.grey;
    if (!f.bits || f.width < kWidth || f.height < kHeight) return;
    static uint8_t mask[kWidth * kHeight];
    if (!plat_Video_DrawLabel(text, kWidth, kHeight, mask)) return;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t m = mask[y * kWidth + x];
            // A zero in the mask is outside the label and keeps the picture.
            if (!m) continue;
            uint8_t* row = f.bits + uint32_t(y) * f.rowBytes;
            if (f.depth == 16) {
                const uint16_t v = m == plat_kLabelInk ? 0 : 0x7FFF;
                row[2 * x] = uint8_t(v);
                row[2 * x + 1] = uint8_t(v >> 8);
            } else {
                // Ink is black in both pictures but the scales run opposite ways: 15 here, 0 in
                // RGB555.
                const int v = m == plat_kLabelInk ? 15 : 0;
                uint8_t& b = row[x / 2];
                b = (x & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | v << 4);
            }
        }
}

// Works only while paused. The bitmap is checked before anything is cleared, so a refused one
// leaves the present picture intact.
bool av_VI_Capture_Still(const uint8_t* picture, uint32_t bytes) {
    if (!g_cap.paused) return false;
    StillPicture s;
    if (!ParseStill(picture, bytes, &s)) return false;
    const bool colour = g_cap.colour && g_cap.colourPicture.bits;
    av_VI_Frame& f = colour ? g_cap.colourPicture : g_cap.grey;
    if (!f.bits) return false;
    // What the picture does not cover stays as a fresh picture is: zeros.
    std::memset(f.bits, 0, f.imageSize);
    // Larger pictures are cropped, not scaled: of 640 by 480 only the top left 160 by 120 is
    // taken.
    const int rows = std::min<int>(kHeight, s.height), columns = std::min<int>(kWidth, s.width);
    for (int y = 0; y < rows; ++y) {
        uint8_t* d = f.bits + uint32_t(y) * f.rowBytes;
        for (int x = 0; x < columns; ++x) {
            int rgb[3];
            StillPixel(s, x, y, rgb);
            const uint16_t v = RGB555(rgb[0], rgb[1], rgb[2]);
            if (colour) {
                d[2 * x] = uint8_t(v);
                d[2 * x + 1] = uint8_t(v >> 8);
            } else {
                const int g = g_luminance[v];
                d[x / 2] = (x & 1) ? uint8_t((d[x / 2] & 0xF0) | g) : uint8_t((d[x / 2] & 0x0F) | g << 4);
            }
        }
    }
    av_VI_Capture_Label("Still");
    // Without a driver the still picture stands in for one: TogglePause and Pause do nothing
    // unless `connected` is set.
    if (!g_cap.running) g_cap.running = g_cap.connected = g_cap.started = true;
    return true;
}

void av_VI_Capture_PasteFromClipboard() {
    // Checked before the clipboard is read, since Still would refuse too and the user would then
    // be told that the format is at fault.
    if (!g_cap.paused) {
        plat_Prompt_Message("Can only load from clipboard when paused", plat_PromptIcon::None);
        return;
    }
    std::vector<uint8_t> picture;
    switch (plat_Clipboard_GetPicture(&picture)) {
    case plat_ClipboardPicture::None:
        plat_Prompt_Message("data format in clipboard is not supported", plat_PromptIcon::None);
        return;
    case plat_ClipboardPicture::Unreadable:
        plat_Prompt_Message("Failed to get clipboard data", plat_PromptIcon::None);
        return;
    case plat_ClipboardPicture::Ok: break;
    }
    if (!av_VI_Capture_Still(picture.data(), uint32_t(picture.size())))
        plat_Prompt_Message("data format in clipboard is not supported", plat_PromptIcon::None);
}
