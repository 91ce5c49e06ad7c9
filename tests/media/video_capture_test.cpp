// Video capture: what each driver format becomes in the working pictures, the pause, driver,
// colour and format changes, the decompressors, and the still picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/video_capture.h"
#include "media/video_frame.h"
#include "platform/prompts.h"
#include "platform/video_decompress.h"
#include "platform/video_driver.h"
#include "tests/support/config_home.h"
#include "calls/settings.h"

namespace {

// Prompt texts in the order they came. Tests compare the whole list, so an extra or repeated
// prompt fails them as well as a missing one.
std::vector<std::string> g_messages;
// Answers OK at once, so a prompt raised by the code under test is recorded and does not wait for
// a user.
int Prompt(const char* text, plat_PromptIcon, plat_PromptButtons) {
    g_messages.push_back(text);
    return plat_IDOK;
}

// What the format dialog answers next (none: cancel).
std::vector<plat_VideoFormat> g_formatAnswers;
// Hands out the queued formats front first, each one once. A source dialog or an empty queue
// returns false and leaves *format as it was.
bool Dialog(plat_VideoDialog kind, const std::vector<plat_VideoFormat>&, plat_VideoFormat* format) {
    if (kind != plat_VideoDialog::Format || g_formatAnswers.empty()) return false;
    *format = g_formatAnswers.front();
    g_formatAnswers.erase(g_formatAnswers.begin());
    return true;
}

// Works out the image size for uncompressed formats only. With a compression code the size stays
// 0, and the caller sets d.format.imageSize itself.
plat_VideoFormat Format(int w, int h, int bits, uint32_t compression = 0) {
    plat_VideoFormat f{w, h, uint16_t(bits), compression, 0};
    if (!compression) f.imageSize = plat_Video_ImageBytes(w, h, bits);
    return f;
}

// Leaves the frame callback unset, so the driver delivers its own generated frames;
// plat_Video_SyntheticPixel tells the tests which colour each pixel of frame n has.
plat_VideoTestDriver Synthetic(const std::string& name, plat_VideoFormat format) {
    plat_VideoTestDriver d;
    d.name = name;
    d.format = format;
    return d;
}

// A driver handing over the same bytes every time (pixels bottom row first).
plat_VideoTestDriver Fixed(const std::string& name, plat_VideoFormat format, std::vector<uint8_t> bytes) {
    plat_VideoTestDriver d;
    d.name = name;
    d.format = format;
    // The bytes are captured by value, because the driver keeps the callback after this function
    // has returned. The callback returns the number of bytes delivered.
    d.frame = [bytes](uint32_t, const plat_VideoFormat&, std::vector<uint8_t>& out) {
        out = bytes;
        return uint32_t(out.size());
    };
    return d;
}

// Two pixels share a byte, the even x in the high four bits: x = 5 is the low half of byte 2. Grey
// runs from 0 for white to 15 for black.
int GreyAt(const av_VI_Frame* f, int x, int y) {
    const uint8_t b = f->bits[y * f->rowBytes + x / 2];
    return (x & 1) ? b & 15 : b >> 4;
}
// A colour pixel is two bytes, low byte first, and row 0 is the top of the picture.
uint16_t ColourAt(const av_VI_Frame* f, int x, int y) {
    const uint8_t* p = f->bits + y * f->rowBytes + 2 * x;
    return uint16_t(p[0] | p[1] << 8);
}
// Each channel is cut to 5 bits before weighting, as in a 15-bit pixel, and the result is inverted
// and truncated. Pure red (255, 0, 0) gives 15 * (1 - 0.299) = 10.5, so 10.
int ExpectedGrey(int r, int g, int b) {
    const double v = 15.0 * (1.0 - (0.299 * (r >> 3) / 31 + 0.587 * (g >> 3) / 31 + 0.114 * (b >> 3) / 31));
    return int(v);
}
// Red sits in bits 10 to 14, green in 5 to 9, blue in 0 to 4. For example (240, 230, 128) becomes
// 30, 28 and 16, which is 0x7B90.
uint16_t RGB555(int r, int g, int b) { return uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)); }

// Rows of the label box are at the bottom right; everything checked stays out of it.
bool OutsideLabel(int x, int y) { return y < 100 || x < 90; }

// Each test runs against made-up drivers with prompts and dialogs answered by the functions above.
// Capture state is global, so a test that starts capture more than once calls
// av_VI_Capture_Shutdown in between.
class VideoCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_messages.clear();
        g_formatAnswers.clear();
        plat_Prompt_SetHandler(Prompt);
        plat_Video_SetDialogHandler(Dialog);
    }
    void TearDown() override {
        // Shutdown comes first, while the test's drivers and decompressor are still installed,
        // because it closes the decompressor in use.
        av_VI_Capture_Shutdown();
        plat_Video_UseTestDrivers({});
        plat_VideoDecompressor_Install(nullptr);
        plat_Prompt_SetHandler(nullptr);
        plat_Video_SetDialogHandler(nullptr);
    }
    // Starts capture on the drivers, unpaused and in colour when wanted.
    void Start(std::vector<plat_VideoTestDriver> drivers, bool colour = false, bool unpause = true) {
        // The drivers have to be in place before initialization, which connects to one of them.
        plat_Video_UseTestDrivers(std::move(drivers));
        av_VI_Capture_Initialize();  // colour wanted, as the frame manager starts
        if (!colour) av_VI_Capture_Connect(false);
        // The toggle works both ways, so it is called only when video is paused; otherwise it
        // would pause running video.
        if (unpause && av_VI_Capture_IsPaused()) av_VI_Capture_TogglePause();
    }
    // As a member it is built before SetUp and destroyed after TearDown, so it is there for the
    // whole test, the final shutdown included.
    TestConfigHome home_;
};

// Covers each depth at the working size and at twice that size. The larger frame is cropped, not
// scaled: pixel (x, y) of the frame is expected at (x, y) of the picture.
TEST_F(VideoCaptureTest, SyntheticFramesAtEveryDepthAndSizeBecomeTheTopLeftOfTheGreyPicture) {
    for (int bits : {4, 8, 16, 24, 32})
        for (auto [w, h] : {std::pair{160, 120}, {320, 240}}) {
            SCOPED_TRACE(std::to_string(bits) + " bits " + std::to_string(w) + "x" + std::to_string(h));
            av_Pref_capindex_Set(0);
            Start({Synthetic("synthetic", Format(w, h, bits))});
            ASSERT_TRUE(av_VI_Capture_IsRunning());
            av_VI_Capture_Grab();  // frame 0
            // The comparison below uses frame 1, so a picture left over from frame 0 would be
            // noticed.
            av_VI_Capture_Grab();  // frame 1
            ASSERT_TRUE(av_VI_Capture_IsIdle());
            const av_VI_Frame* g = av_VI_Capture_GreyPicture();
            int wrong = 0;
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x) {
                    uint8_t c[3];
                    plat_Video_SyntheticPixel(1, x, y, c);
                    int want;
                    // Up to 8 bits the grey comes from full 8-bit channels, deeper formats go
                    // through 5-bit ones, and the results can differ. Pure red gives 255 * 299 /
                    // 1000 = 76 and (255 - 76) >> 4 = 11 here, but 10 from ExpectedGrey.
                    if (bits <= 8)
                        want = (255 - (c[0] * 299 + c[1] * 587 + c[2] * 114) / 1000) >> 4;
                    else
                        want = ExpectedGrey(c[0], c[1], c[2]);
                    // Mismatches are counted and checked once, so a broken conversion gives one
                    // failure for each format, not up to 19200.
                    wrong += GreyAt(g, x, y) != want;
                }
            EXPECT_EQ(wrong, 0);
            av_VI_Capture_Shutdown();
        }
}

// Colour is requested at each depth, but 8-bit capture stays grey. From 16 bits up the frame is
// compared pixel by pixel after reduction to 5 bits a channel.
TEST_F(VideoCaptureTest, ColourCaptureFillsTheColourPictureFrom16BitsUp) {
    for (int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        av_Pref_capindex_Set(0);
        Start({Synthetic("synthetic", Format(320, 240, bits))}, true);
        EXPECT_EQ(av_VI_Capture_IsColour(), bits > 15);
        av_VI_Capture_Grab();
        if (bits > 15) {
            const av_VI_Frame* c = av_VI_Capture_ColourPicture();
            int wrong = 0;
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x) {
                    uint8_t p[3];
                    // Only one frame has been grabbed in this pass, so the expected pixels are
                    // those of frame 0.
                    plat_Video_SyntheticPixel(0, x, y, p);
                    wrong += ColourAt(c, x, y) != RGB555(p[0], p[1], p[2]);
                }
            EXPECT_EQ(wrong, 0);
        }
        av_VI_Capture_Shutdown();
    }
}

TEST_F(VideoCaptureTest, GreyLevelsOfRGB555AndOf8BitDriversByName) {
    // 16-bit white, black and pure red; one row, repeated.
    std::vector<uint8_t> rgb(plat_Video_ImageBytes(160, 120, 16));
    // One channel takes 5 bits, with red at the top. White becomes grey 0, black 15 and red 10, as
    // ExpectedGrey works out.
    const uint16_t pixels[3] = {0x7FFF, 0x0000, 0x7C00};
    // The colour follows the column, i % 160, and not i alone: 160 is not a multiple of 3, so i %
    // 3 would shift the pattern from row to row. With equal rows the bottom-up order has no effect
    // on the checks.
    for (size_t i = 0; i < rgb.size() / 2; ++i) {
        rgb[2 * i] = uint8_t(pixels[(i % 160) % 3]);
        rgb[2 * i + 1] = uint8_t(pixels[(i % 160) % 3] >> 8);
    }
    av_Pref_capindex_Set(0);
    Start({Fixed("any", Format(160, 120, 16), rgb)});
    av_VI_Capture_Grab();
    const av_VI_Frame* g = av_VI_Capture_GreyPicture();
    EXPECT_EQ(GreyAt(g, 0, 0), 0);
    EXPECT_EQ(GreyAt(g, 1, 0), 15);
    EXPECT_EQ(GreyAt(g, 2, 0), 10);
    av_VI_Capture_Shutdown();

    const std::vector<uint8_t> bytes(plat_Video_ImageBytes(160, 120, 8), 0xB4);  // 1011 0100
    struct Case {
        const char* name;
        // The same byte gives different greys by driver name. The first two names take bits 2 to
        // 5: 0xB4 >> 2 is 0x2D, whose low half is 0xD. The last two take the top four bits, 0xB.
        // The third name shows that the beginning of the first is not enough to match.
        int grey;
    } cases[] = {{"quickcam.dll", 0xD}, {"QuickCam video capture driver", 0xD}, {"quickcam", 0xB}, {"Camera", 0xB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        av_Pref_capindex_Set(0);
        Start({Fixed(c.name, Format(160, 120, 8), bytes)});
        av_VI_Capture_Grab();
        EXPECT_EQ(GreyAt(av_VI_Capture_GreyPicture(), 5, 5), c.grey);
        av_VI_Capture_Shutdown();
    }
}

TEST_F(VideoCaptureTest, FourBitFramesAreRemappedAfterTheRowsAreTurned) {
    // Every pixel of row y (from the top) holds driver index y % 16 + 1, which is grey y % 16; the
    // format is 320 wide so that the converted region is not the first 9600 bytes of the frame.
    const plat_VideoFormat f = Format(320, 240, 4);
    // The buffer is stored bottom row first, and each row has 320 / 2 = 160 bytes.
    std::vector<uint8_t> bytes(f.imageSize);
    const uint32_t row = plat_Video_RowBytes(320, 4);
    for (int y = 0; y < 240; ++y) {
        // The mask makes the index wrap: for y % 16 = 15 it is 16 & 15 = 0, so driver index 0
        // stands for grey 15, black.
        const uint8_t v = uint8_t((y % 16 + 1) & 15);
        // Row y from the top goes to row 239 - y of the buffer. Both halves of each byte hold the
        // same index, for example 0x44 for y = 3, so the order of pixels within a byte does not
        // matter.
        std::memset(bytes.data() + (239 - y) * row, v << 4 | v, row);
    }
    av_Pref_capindex_Set(0);
    Start({Fixed("four", f, bytes)});
    av_VI_Capture_Grab();
    // Steps of 7 visit 18 rows, and as 7 and 16 share no factor, these include all 16 grey levels.
    for (int y = 0; y < 120; y += 7) EXPECT_EQ(GreyAt(av_VI_Capture_GreyPicture(), 10, y), y % 16) << y;
}

TEST_F(VideoCaptureTest, AFrameShorterThanItsFormatIsDropped) {
    const plat_VideoFormat f = Format(160, 120, 24);
    // Frame 0 is complete and white. Later frames lack one byte and are black, so converting one
    // by mistake would turn the checked pixel from 0 to 15.
    std::vector<uint8_t> frames[2] = {std::vector<uint8_t>(f.imageSize, 0xFF), std::vector<uint8_t>(f.imageSize - 1, 0)};
    plat_VideoTestDriver d;
    d.name = "short";
    d.format = f;
    d.frame = [frames](uint32_t n, const plat_VideoFormat&, std::vector<uint8_t>& out) {
        out = frames[n ? 1 : 0];
        return uint32_t(out.size());
    };
    av_Pref_capindex_Set(0);
    Start({d});
    av_VI_Capture_Grab();
    av_VI_Capture_Grab();
    // A dropped frame still ends its grab, so capture is idle again afterwards.
    EXPECT_TRUE(av_VI_Capture_IsIdle());
    EXPECT_EQ(GreyAt(av_VI_Capture_GreyPicture(), 40, 40), 0);  // still the white frame
}

TEST_F(VideoCaptureTest, WithoutAnyDriverVideoStaysPausedAndNothingIsGrabbed) {
    // Start is not used here, because the test looks at the state that initialization alone leaves
    // behind.
    plat_Video_UseTestDrivers({});
    av_VI_Capture_Initialize();
    EXPECT_FALSE(av_VI_Capture_IsConnected());
    EXPECT_FALSE(av_VI_Capture_IsRunning());
    EXPECT_TRUE(av_VI_Capture_IsPaused());
    av_VI_Capture_TogglePause();  // no driver: no change
    EXPECT_TRUE(av_VI_Capture_IsPaused());
    av_VI_Capture_Grab();
    EXPECT_TRUE(av_VI_Capture_IsIdle());
    // The codec index reads -1 here, as it also does when a driver is connected but its
    // decompressor cannot be opened.
    EXPECT_EQ(av_Pref_codecindex_Get(), -1);
}

TEST_F(VideoCaptureTest, TheSearchTakesTheFirstDriverThatConnectsAndStoresIt) {
    // No driver index is set beforehand, unlike in the tests that name their driver, so a driver
    // has to be searched for. The first one refuses, and the stored index becomes 1, counted from
    // 0.
    plat_VideoTestDriver refuses = Synthetic("busy camera", Format(160, 120, 24));
    refuses.refuseConnect = true;
    Start({refuses, Synthetic("second", Format(320, 240, 24))});
    EXPECT_TRUE(av_VI_Capture_IsConnected());
    EXPECT_EQ(av_Pref_capindex_Get(), 1);
    EXPECT_EQ(av_Pref_capname_Get(), "second");
    EXPECT_EQ(av_Pref_fps_Get(), 20);
    // The format is written back at 160x120.
    EXPECT_EQ(av_Pref_width_Get(), 160);
    EXPECT_EQ(av_Pref_height_Get(), 120);
    // Only the size is changed from the driver's 320x240; the depth stays as the driver gave it.
    EXPECT_EQ(av_Pref_bpp_Get(), 24);
}

TEST_F(VideoCaptureTest, PauseTable) {
    av_Pref_capindex_Set(0);
    Start({Synthetic("a", Format(160, 120, 24)), Synthetic("b", Format(160, 120, 16))});
    av_VI_Capture_SetFrameRate(15);
    EXPECT_EQ(av_Pref_fps_Get(), 15);

    // Toggling twice restores the rate in force before.
    av_VI_Capture_TogglePause();
    EXPECT_TRUE(av_VI_Capture_IsPaused());
    // While paused the rate in force is 2, but the setting keeps the user's own rate, so the two
    // differ until the pause ends.
    EXPECT_EQ(av_VI_Capture_GetFrameRate(), 2);
    EXPECT_EQ(av_Pref_fps_Get(), 15);  // the pause rate is not stored
    av_VI_Capture_TogglePause();
    EXPECT_FALSE(av_VI_Capture_IsPaused());
    EXPECT_EQ(av_VI_Capture_GetFrameRate(), 15);

    // Pausing twice keeps the rate to come back to.
    av_VI_Capture_Pause();
    // If this second call saved the rate in force, 2 would replace 15 and the toggle below would
    // come back to the wrong rate.
    av_VI_Capture_Pause();
    av_VI_Capture_TogglePause();
    EXPECT_EQ(av_VI_Capture_GetFrameRate(), 15);

    // Colour, driver and format changes leave the pause as the user had it.
    g_formatAnswers = {Format(320, 240, 24), Format(320, 240, 24)};
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        if (av_VI_Capture_IsPaused() != paused) av_VI_Capture_TogglePause();
        av_VI_Capture_SetColour(true);
        EXPECT_EQ(av_VI_Capture_IsPaused(), paused);
        av_VI_Capture_SelectDriver(1);
        EXPECT_EQ(av_VI_Capture_IsPaused(), paused);
        // Back to driver 0, so that the format dialog works on the same driver in both passes.
        av_VI_Capture_SelectDriver(0);
        av_VI_Capture_FormatDialog();
        EXPECT_EQ(av_VI_Capture_IsPaused(), paused);
        EXPECT_EQ(av_VI_Capture_GetFrameRate(), paused ? 2 : 15);
    }
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(VideoCaptureTest, ADriverThatFailsToConnectLeavesThePreviousOne) {
    plat_VideoTestDriver refuses = Synthetic("busy", Format(160, 120, 24));
    refuses.refuseConnect = true;
    av_Pref_capindex_Set(0);
    Start({Synthetic("good", Format(160, 120, 24)), refuses, Synthetic("other", Format(160, 120, 8))});
    av_VI_Capture_SelectDriver(1);
    // The failure is reported once, and the earlier driver ends up connected and running again
    // with its name still in the settings.
    EXPECT_EQ(g_messages, std::vector<std::string>{"Unable to connect"});
    EXPECT_TRUE(av_VI_Capture_IsConnected());
    EXPECT_TRUE(av_VI_Capture_IsRunning());
    EXPECT_FALSE(av_VI_Capture_IsPaused());
    EXPECT_EQ(av_Pref_capname_Get(), "good");
    // A working driver change connects the new driver.
    av_VI_Capture_SelectDriver(2);
    EXPECT_EQ(av_Pref_capname_Get(), "other");
    EXPECT_EQ(av_Pref_bpp_Get(), 8);
}

TEST_F(VideoCaptureTest, FormatsBelow160x120AreRefusedAndTheOldOneKept) {
    av_Pref_capindex_Set(0);
    Start({Synthetic("s", Format(320, 240, 24))});
    // Smaller than the 160x120 working picture, which such a frame could not fill.
    g_formatAnswers = {Format(128, 96, 24)};
    av_VI_Capture_FormatDialog();
    EXPECT_EQ(g_messages, std::vector<std::string>{"Video mode not supported"});
    // The width is still the driver's own 320: when the stored index picks the driver, its size is
    // kept, whereas the search writes back 160x120.
    EXPECT_EQ(av_Pref_width_Get(), 320);
    EXPECT_FALSE(av_VI_Capture_IsPaused());
    av_VI_Capture_Grab();
    EXPECT_TRUE(av_VI_Capture_IsIdle());

    av_VI_Capture_Shutdown();
    // The refusal above is still in the list, and the comparison below covers the whole list.
    g_messages.clear();
    plat_Video_UseTestDrivers({});
    av_VI_Capture_Initialize();
    av_VI_Capture_FormatDialog();
    av_VI_Capture_SourceDialog();
    // The two dialogs word the message differently, and the order follows the calls: format first,
    // then source.
    EXPECT_EQ(g_messages, (std::vector<std::string>{"Not connected to any video driver", "Not connected to a video driver"}));
}

// ---- Compressed formats ----

// A 160x120 picture, top-down red-green-blue, that the decoded grey can be compared with.
std::vector<uint8_t> TestPicture() {
    // Red changes between left and right, green between top and bottom, and blue is constant, so a
    // mirrored or flipped picture or swapped channels would show up in at least one quadrant.
    std::vector<uint8_t> rgb(160 * 120 * 3);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            uint8_t* p = &rgb[(y * 160 + x) * 3];
            p[0] = uint8_t(x < 80 ? 240 : 20);
            p[1] = uint8_t(y < 60 ? 230 : 30);
            p[2] = 128;
        }
    return rgb;
}

TEST_F(VideoCaptureTest, MJPEGFramesAreDecodedAndBadOnesDropped) {
    const std::vector<uint8_t> rgb = TestPicture();
    const std::vector<uint8_t> jpeg = plat_Video_EncodeJPEG(rgb.data(), 160, 120, 95);
    ASSERT_FALSE(jpeg.empty());
    std::vector<uint8_t> bad = jpeg;
    bad.resize(bad.size() / 3);
    // Frame 0 is good, frame 1 stops after a third of its data, and frame 2 is not a JPEG at all.
    const std::vector<uint8_t> frames[3] = {jpeg, bad, std::vector<uint8_t>{1, 2, 3}};
    plat_VideoTestDriver d;
    d.name = "jpeg camera";
    d.format = Format(160, 120, 24, plat_kVideoMJPG);
    // Format leaves the size at 0 for a compressed format, so it is given here.
    d.format.imageSize = 160 * 120 * 3;
    d.frame = [frames](uint32_t n, const plat_VideoFormat&, std::vector<uint8_t>& out) {
        out = frames[n % 3];
        return uint32_t(out.size());
    };
    av_Pref_capindex_Set(0);
    Start({d}, true);
    ASSERT_TRUE(av_VI_Capture_IsRunning());
    EXPECT_TRUE(av_VI_Capture_IsColour());
    // The same picture is expected after each grab: the first pass checks decoding, the other two
    // that a bad frame leaves the last good one in place.
    for (int i = 0; i < 3; ++i) {
        av_VI_Capture_Grab();
        const av_VI_Frame* c = av_VI_Capture_ColourPicture();
        // Quadrant centres, away from the compressed edges.
        for (auto [x, y] : {std::pair{40, 30}, {120, 30}, {40, 90}, {120, 90}}) {
            const uint8_t* p = &rgb[(y * 160 + x) * 3];
            const uint16_t v = ColourAt(c, x, y);
            // JPEG is lossy, so each 5-bit channel may be one step off. In the top left quadrant
            // 240 >> 3 = 30, so 29 to 31 passes.
            EXPECT_NEAR((v >> 10) & 31, p[0] >> 3, 1) << x << "," << y << " frame " << i;
            EXPECT_NEAR((v >> 5) & 31, p[1] >> 3, 1);
            EXPECT_NEAR(v & 31, p[2] >> 3, 1);
        }
    }
}

TEST_F(VideoCaptureTest, YUYVFramesAreConverted) {
    // Grey levels: Y 235 white on the left, 16 black on the right, no colour.
    std::vector<uint8_t> yuyv(160 * 120 * 2);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; x += 2) {
            uint8_t* p = &yuyv[(y * 160 + x) * 2];
            // Four bytes describe two pixels, which is why x advances by 2. Bytes 0 and 2 are
            // their brightness, and bytes 1 and 3 the colour they share, where 128 means none.
            p[0] = p[2] = x < 80 ? 235 : 16;
            p[1] = p[3] = 128;
        }
    plat_VideoTestDriver d = Fixed("yuyv camera", Format(160, 120, 16, plat_kVideoYUYV), yuyv);
    d.format.imageSize = uint32_t(yuyv.size());
    av_Pref_capindex_Set(0);
    Start({d});
    av_VI_Capture_Grab();
    EXPECT_EQ(GreyAt(av_VI_Capture_GreyPicture(), 10, 10), 0);
    EXPECT_EQ(GreyAt(av_VI_Capture_GreyPicture(), 150, 10), 15);
}

// Accepts a format when asked but then fails to open, so the failure arises at the second step.
// Nothing gets opened, so there is no close function.
const plat_VideoDecompressorOps kRefusing = {
    [](const plat_VideoFormat&, const plat_VideoFormat&) { return true; },
    [](const plat_VideoFormat&, const plat_VideoFormat&) { return false; },
    [](const uint8_t*, uint32_t, uint8_t*, uint32_t) { return false; },
    nullptr,
};

// A decompressor for one made-up code that turns any frame into mid grey, counting opens and closes.
const uint32_t kGreyCode = plat_VideoFourCC('G', 'R', 'E', 'Y');
// The difference g_open - g_closed is the number of decompressors open at the moment.
int g_open = 0, g_closed = 0;
// Takes only kGreyCode, so the plain driver's format is not claimed. The open function uses the
// comma operator to count the call and then report success.
const plat_VideoDecompressorOps kCounting = {
    [](const plat_VideoFormat& in, const plat_VideoFormat&) { return in.compression == kGreyCode; },
    [](const plat_VideoFormat&, const plat_VideoFormat&) { return ++g_open, true; },
    [](const uint8_t*, uint32_t, uint8_t* out, uint32_t outBytes) { return std::memset(out, 0x80, outBytes), true; },
    [] { ++g_closed; },
};

TEST_F(VideoCaptureTest, TheDecompressorInUseIsClosedOnReconnectDriverChangeAndShutdown) {
    plat_VideoDecompressor_Install(&kCounting);
    g_open = g_closed = 0;
    plat_VideoTestDriver d = Synthetic("grey codec", Format(160, 120, 24, kGreyCode));
    // The decompressor above ignores its input, so the size need not match real data.
    d.format.imageSize = 1000;
    av_Pref_capindex_Set(0);
    Start({d, Synthetic("plain", Format(160, 120, 24))}, true);
    ASSERT_TRUE(av_VI_Capture_IsRunning());
    EXPECT_EQ(g_open - g_closed, 1);
    av_VI_Capture_SetColour(false);
    EXPECT_EQ(g_open - g_closed, 1);
    // The difference stays 1 whether the decompressor was reopened or never touched. The count of
    // opens shows that the colour change did close and reopen it.
    EXPECT_GE(g_open, 2);
    av_VI_Capture_SelectDriver(1);
    // The plain driver is uncompressed and needs no decompressor, so the old one has to be closed
    // with nothing opened in its place.
    EXPECT_EQ(g_open - g_closed, 0);
    av_VI_Capture_SelectDriver(0);
    EXPECT_EQ(g_open - g_closed, 1);
    av_VI_Capture_Shutdown();
    EXPECT_EQ(g_open - g_closed, 0);
}

TEST_F(VideoCaptureTest, ACompressedFormatWithoutAWorkingDecompressorPausesVideo) {
    plat_VideoDecompressor_Install(&kRefusing);
    plat_VideoTestDriver d = Synthetic("odd codec", Format(160, 120, 16, plat_VideoFourCC('X', 'Y', 'Z', 'W')));
    d.format.imageSize = 160 * 120 * 2;
    av_Pref_capindex_Set(0);
    // The last argument keeps Start from toggling the pause, so the checks see the state
    // initialization left.
    Start({d}, true, false);
    EXPECT_EQ(g_messages, std::vector<std::string>{"Unable to locate video codec for this setting"});
    EXPECT_TRUE(av_VI_Capture_IsConnected());
    // Connected but not running: the driver itself was accepted, and only its format cannot be
    // used.
    EXPECT_FALSE(av_VI_Capture_IsRunning());
    EXPECT_TRUE(av_VI_Capture_IsPaused());
    EXPECT_EQ(av_VI_Capture_GetFrameRate(), 2);
    EXPECT_EQ(av_Pref_codecindex_Get(), -1);
    av_VI_Capture_Grab();
    EXPECT_TRUE(av_VI_Capture_IsIdle());
}

// ---- Still pictures ----

// A packed bitmap: header, table and rows as given (the caller pads them).
std::vector<uint8_t> Packed(int w, int h, int bits, const std::vector<uint32_t>& table, const std::vector<uint8_t>& pixels) {
    // A 40-byte header is followed by 4 bytes for each table entry; the pixels are appended after
    // both.
    std::vector<uint8_t> b(40 + 4 * table.size());
    // Bitmap fields are little-endian: put32(4, 3) writes the bytes 3, 0, 0, 0 at offset 4.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, uint32_t(w));
    put32(8, uint32_t(h));
    b[12] = 1;
    b[14] = uint8_t(bits);
    // The number of colours used, which tells the reader where the table ends and the pixels
    // begin.
    put32(32, uint32_t(table.size()));
    for (size_t i = 0; i < table.size(); ++i) put32(40 + 4 * i, table[i]);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST_F(VideoCaptureTest, StillPicturesOfEveryKindFillTheWorkingPicture) {
    av_Pref_capindex_Set(0);
    Start({Synthetic("s", Format(160, 120, 24))});
    // Not paused: nothing happens.
    const std::vector<uint8_t> black24 = Packed(2, 2, 24, {}, std::vector<uint8_t>(16, 0));
    // The picture is well formed, as each 6-byte row is padded to 8 and two rows make 16 bytes, so
    // it is refused only because video is running.
    EXPECT_FALSE(av_VI_Capture_Still(black24.data(), uint32_t(black24.size())));
    av_VI_Capture_TogglePause();

    // A 3x2 picture, top row white-black-white, bottom row black-white-black, in several forms.
    struct Case {
        const char* what;
        std::vector<uint8_t> picture;
    };
    const uint32_t W = 0xFFFFFF, B = 0;
    // Each row is 3 * 3 = 9 bytes, padded to 12 because bitmap rows are multiples of 4 bytes.
    std::vector<uint8_t> rows24 = {0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0,             // bottom
                                   255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0};     // top
    // Swaps the two 12-byte rows. The negative height set below says that the top row comes first,
    // so the result is the same picture.
    std::vector<uint8_t> topDown24(rows24.begin() + 12, rows24.end());
    topDown24.insert(topDown24.end(), rows24.begin(), rows24.begin() + 12);
    std::vector<uint8_t> td = Packed(3, 2, 24, {}, topDown24);
    td[8] = 0xFE, td[9] = td[10] = td[11] = 0xFF;  // height -2
    // The forms differ in bytes but not in picture. In the 4-bit one the table starts with white,
    // so the bottom row 0x10 0x10 reads 1, 0, 1: black, white, black. In the 1-bit one the table
    // starts with black, and 0x40 is 0, 1, 0, the same row.
    const Case cases[] = {
        {"24-bit, odd width", Packed(3, 2, 24, {}, rows24)},
        {"24-bit, top-down", td},
        {"8-bit with palette", Packed(3, 2, 8, {B, W}, {0, 1, 0, 0, 1, 0, 1, 0})},
        {"4-bit with palette", Packed(3, 2, 4, {W, B}, {0x10, 0x10, 0, 0, 0x01, 0x00, 0, 0})},
        {"1-bit", Packed(3, 2, 1, {B, W}, {0x40, 0, 0, 0, 0xA0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(av_VI_Capture_Still(c.picture.data(), uint32_t(c.picture.size())));
        const av_VI_Frame* g = av_VI_Capture_GreyPicture();
        EXPECT_EQ(GreyAt(g, 0, 0), 0);
        EXPECT_EQ(GreyAt(g, 1, 0), 15);
        EXPECT_EQ(GreyAt(g, 2, 0), 0);
        EXPECT_EQ(GreyAt(g, 0, 1), 15);
        EXPECT_EQ(GreyAt(g, 1, 1), 0);
        EXPECT_EQ(GreyAt(g, 2, 1), 15);
    }
    // Malformed pictures are refused and leave the picture alone.
    std::vector<uint8_t> shortRows = Packed(3, 2, 24, {}, rows24);
    // The byte removed is only padding of the last row, so rows have to be present at their full
    // padded length.
    shortRows.pop_back();
    std::vector<uint8_t> bigTable = Packed(3, 2, 8, {B, W}, {1, 0, 1, 0, 0, 1, 0, 0});
    // Such a table would take 65535 * 4 = 262140 bytes, far past the end of the buffer.
    bigTable[32] = 0xFF, bigTable[33] = 0xFF;  // 65535 colours used
    std::vector<uint8_t> rle = Packed(3, 2, 8, {B, W}, {1, 0, 1, 0, 0, 1, 0, 0});
    // Offset 16 is the compression field, and 1 means run-length encoding.
    rle[16] = 1;
    std::vector<uint8_t> huge = Packed(3, 2, 24, {}, rows24);
    huge[4] = huge[5] = huge[6] = 0xFF, huge[7] = 0x7F;  // width 2^31 - 1
    // A row of 2^31 - 1 pixels at 2 bytes each is 2^32 - 2 bytes, padded to 2^32. Kept in 32 bits
    // that is 0, and nine rows of 0 bytes would seem to fit the 80 given, so the size has to be
    // worked out in a wider type.
    std::vector<uint8_t> huge16 = Packed(3, 9, 16, {}, std::vector<uint8_t>(80, 0));
    huge16[4] = huge16[5] = huge16[6] = 0xFF, huge16[7] = 0x7F;  // rows of 2^32 bytes and more
    for (const std::vector<uint8_t>* p : {&shortRows, &bigTable, &rle, &huge, &huge16})
        EXPECT_FALSE(av_VI_Capture_Still(p->data(), uint32_t(p->size())));
    // A length of 10 is less than the 40-byte header, so the header fields cannot be read.
    EXPECT_FALSE(av_VI_Capture_Still(rows24.data(), 10));
    EXPECT_EQ(GreyAt(av_VI_Capture_GreyPicture(), 1, 0), 15);
}

// With no driver at all, a still accepted during the pause takes the place of a camera: video then
// counts as connected and running.
TEST_F(VideoCaptureTest, AStillWithoutADriverIsSentAsRunningVideo) {
    plat_Video_UseTestDrivers({});
    av_VI_Capture_Initialize();
    ASSERT_TRUE(av_VI_Capture_IsPaused());
    // Rows are 200 * 3 = 600 bytes, already a multiple of 4, so no padding is needed. The picture
    // is larger than 160x120 and all black.
    std::vector<uint8_t> picture = Packed(200, 150, 24, {}, std::vector<uint8_t>(200 * 3 * 150, 0));
    ASSERT_TRUE(av_VI_Capture_Still(picture.data(), uint32_t(picture.size())));
    EXPECT_TRUE(av_VI_Capture_IsRunning());
    EXPECT_TRUE(av_VI_Capture_IsConnected());
    const av_VI_Frame* g = av_VI_Capture_GreyPicture();
    EXPECT_EQ(GreyAt(g, 10, 10), 15);
    // The label: a white box with black text at the bottom right.
    int white = 0, black = 0;
    for (int y = 100; y < 120; ++y)
        for (int x = 120; x < 160; ++x) (GreyAt(g, x, y) == 0 ? white : black)++;
    // The still is black everywhere, so white pixels here can only come from the label.
    EXPECT_GT(white, 0);
    EXPECT_GT(black, 0);
}

}  // namespace
