// Capture drivers: the camera backend on a machine without cameras, the camera buffer checks, the
// file-fed driver on files ffmpeg makes, and the Y4M reader.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/log_sink.h"
#include "platform/video_driver.h"
#include "platform/video_file.h"
#include "platform/video_internal.h"

namespace {

// The tests drive the capture drivers through their public calls and check what comes back through
// callbacks. plat_Video_Use picks a backend or file, Connect opens it, and each Grab hands a
// picture to Frame and then reports to Done, which fill g_frame and g_grabs. Log lines gather in
// g_log. Two tests skip the driver and call the buffer check and the Y4M parser directly on bytes
// in memory.
std::vector<std::string> g_log;
void Log(const char* line) { g_log.push_back(line); }

std::vector<uint8_t> g_frame;
int g_grabs = 0;
// Copies the picture, so a test can compare it after the grab returned. The next grab overwrites
// it.
void Frame(const uint8_t* data, uint32_t bytes) { g_frame.assign(data, data + bytes); }
void Done() { ++g_grabs; }

class VideoDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_frame.clear();
        g_grabs = 0;
        plat_LogSink_Set(Log);
        plat_Video_SetCallbacks(Frame, Done);
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir_ = std::filesystem::temp_directory_path() / ("tessaly-video-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // Disconnects while the callbacks and the clip files still exist; both go only afterwards.
        plat_Video_Disconnect();
        plat_Video_Use("");
        plat_Video_SetCallbacks(nullptr, nullptr);
        plat_LogSink_Set(nullptr);
        std::filesystem::remove_all(dir_);
    }
    // Runs ffmpeg on the test source; false when it fails.
    bool Ffmpeg(const std::string& args) {
        const std::string cmd = "ffmpeg -loglevel error -y " + args + " >/dev/null 2>&1";
        // Zero means the shell found ffmpeg and it succeeded, so a machine without ffmpeg fails
        // the caller's assertion. Its output is discarded.
        return std::system(cmd.c_str()) == 0;
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Having no camera is an ordinary state: no names, a refused connection and a failed grab, but not
// one log line.
TEST_F(VideoDriverTest, TheCameraBackendFindsNoCameraHereAndSaysNothingWrong) {
    if (std::filesystem::exists("/dev/video0")) GTEST_SKIP() << "this machine has a camera";
    plat_Video_Use("v4l2");
    std::string name;
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(plat_Video_DriverName(i, &name));
    EXPECT_FALSE(plat_Video_Connect(0));
    EXPECT_EQ(plat_Video_Grab(), plat_VideoGrab::Failed);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(VideoDriverTest, CameraBuffersShorterThanTheirFormatAreNotFrames) {
    // 4x2 pictures; strides with and without padding.
    std::vector<uint8_t> yuyv(2 * 12);  // stride 12, of which 8 are pixels
    // Each byte holds its own index, so a value in the output tells which source byte it came
    // from.
    for (size_t i = 0; i < yuyv.size(); ++i) yuyv[i] = uint8_t(i);
    std::vector<uint8_t> out(64);
    struct Case {
        const char* what;
        uint32_t format, stride, bytes;
        uint32_t want;
    } cases[] = {
        {"YUYV, padded rows", V4L2_PIX_FMT_YUYV, 12, 20, 16},
        {"YUYV, one byte short", V4L2_PIX_FMT_YUYV, 12, 19, 0},
        {"YUYV, packed", V4L2_PIX_FMT_YUYV, 8, 16, 16},
        {"YUYV, empty", V4L2_PIX_FMT_YUYV, 8, 0, 0},
        {"24-bit, short", V4L2_PIX_FMT_BGR24, 12, 23, 0},
        {"24-bit", V4L2_PIX_FMT_BGR24, 12, 24, 24},
    };
    // The last row needs its pixels but not its padding: with stride 12 and 8 bytes of YUYV pixels
    // a row, 12 + 8 = 20 bytes are enough and 19 are not. The result is the packed size, 4 x 2 x 2
    // = 16, or 0 for no frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plat_V4L2_TakeFrame(c.format, 4, 2, c.stride, yuyv.data(), c.bytes, out.data(), uint32_t(out.size())),
                  c.want);
    }
    // Padded YUYV rows are packed; 24-bit rows are turned bottom row first.
    plat_V4L2_TakeFrame(V4L2_PIX_FMT_YUYV, 4, 2, 12, yuyv.data(), 24, out.data(), 64);
    // The second packed row starts with source byte 12, so the padding in bytes 8 to 11 was
    // dropped.
    EXPECT_EQ(out[8], 12);
    plat_V4L2_TakeFrame(V4L2_PIX_FMT_BGR24, 4, 2, 12, yuyv.data(), 24, out.data(), 64);
    // Source row 1 (from byte 12) comes first and row 0 follows it.
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(out[12], 0);

    // Compressed pictures have no fixed length to check, so what counts is the JPEG start marker
    // FF D8 and room for the bytes: 6 bytes pass into 64 but not into 5.
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 1};
    const uint8_t notJpeg[] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(plat_V4L2_TakeFrame(V4L2_PIX_FMT_MJPEG, 160, 120, 0, jpeg, 6, out.data(), 64), 6u);
    EXPECT_EQ(plat_V4L2_TakeFrame(V4L2_PIX_FMT_MJPEG, 160, 120, 0, notJpeg, 6, out.data(), 64), 0u);
    EXPECT_EQ(plat_V4L2_TakeFrame(V4L2_PIX_FMT_MJPEG, 160, 120, 0, jpeg, 6, out.data(), 5), 0u);
}

TEST_F(VideoDriverTest, AY4MFileFeedsItsFramesInTurnAndLoops) {
    const std::string y4m = Path("clip.y4m"), rgb = Path("clip.rgb");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=176x144:rate=10 -frames:v 3 -pix_fmt yuv420p " + y4m));
    ASSERT_TRUE(Ffmpeg("-i " + y4m + " -f rawvideo -pix_fmt rgb24 " + rgb));
    const std::vector<uint8_t> reference = ReadFile(rgb);
    // Three frames of 176 x 144 with 3 bytes a pixel. The comparison below indexes into them, so a
    // short file must stop the test here.
    ASSERT_EQ(reference.size(), 176u * 144 * 3 * 3);

    plat_Video_Use("file:" + y4m);
    std::string name;
    ASSERT_TRUE(plat_Video_DriverName(0, &name));
    EXPECT_EQ(name, "File: clip.y4m");
    EXPECT_FALSE(plat_Video_DriverName(1, &name));
    ASSERT_TRUE(plat_Video_Connect(0));
    plat_VideoFormat f;
    ASSERT_TRUE(plat_Video_GetFormat(&f));
    EXPECT_EQ(f.width, 176);
    EXPECT_EQ(f.height, 144);
    EXPECT_EQ(f.bitCount, 24);
    EXPECT_EQ(f.compression, 0u);
    // The file dictates the format, so asking for another size is refused.
    EXPECT_FALSE(plat_Video_SetFormat(plat_VideoFormat{160, 120, 24, 0, 0}));
    // One grab more than the clip has frames, so the last one shows the wrap to the start.
    for (int n = 0; n < 4; ++n) {
        ASSERT_EQ(plat_Video_Grab(), plat_VideoGrab::Done);
        ASSERT_EQ(g_frame.size(), f.imageSize);
        // Against ffmpeg's own conversion of the same frame (chroma upsampling differs at edges).
        const uint8_t* want = reference.data() + size_t(n % 3) * 176 * 144 * 3;
        // The frame is stored bottom row first in blue-green-red, the reference top row first in
        // red-green-blue. Row y is therefore found at 143 - y (528 bytes a row) and channel k at 2
        // - k: the reference's very first byte is compared with frame byte 143 * 528 + 2.
        long diff = 0;
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 176; ++x)
                for (int k = 0; k < 3; ++k)
                    diff += std::abs(int(g_frame[size_t(143 - y) * 528 + size_t(x) * 3 + size_t(2 - k)]) -
                                     int(want[(size_t(y) * 176 + size_t(x)) * 3 + size_t(k)]));
        // The mean difference per byte, out of 255, which leaves room for rounding and chroma
        // edges but not for a wrong frame order or swapped channels.
        EXPECT_LT(double(diff) / (176 * 144 * 3), 6.0) << "frame " << n;
    }
    EXPECT_EQ(g_grabs, 4);
    // Frame 3 is frame 0 again.
    const std::vector<uint8_t> fourth = g_frame;
    // Connecting again starts at the first frame, which gives the picture to compare the fourth
    // grab with.
    plat_Video_Disconnect();
    ASSERT_TRUE(plat_Video_Connect(0));
    plat_Video_Grab();
    EXPECT_EQ(g_frame, fourth);
}

TEST_F(VideoDriverTest, ARawFileNamedWithItsSizeFeedsItsFrames) {
    const std::string raw = Path("clip.rgb");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=10 -frames:v 2 -f rawvideo -pix_fmt rgb24 " + raw));
    const std::vector<uint8_t> bytes = ReadFile(raw);
    plat_Video_Use("file:" + raw + "@160x120");
    ASSERT_TRUE(plat_Video_Connect(0));
    ASSERT_EQ(plat_Video_Grab(), plat_VideoGrab::Done);
    // Top row, first pixel: red-green-blue in the file, blue-green-red bottom-up in the frame.
    EXPECT_EQ(g_frame[119 * 480 + 0], bytes[2]);
    EXPECT_EQ(g_frame[119 * 480 + 2], bytes[0]);
    plat_Video_Disconnect();
    // A size the file does not hold a frame of.
    plat_Video_Use("file:" + raw + "@4000x4000");
    // One such frame would need 48,000,000 bytes and the file has 115,200. The mistake shows at
    // connecting, as does a missing file.
    EXPECT_FALSE(plat_Video_Connect(0));
    plat_Video_Use("file:" + Path("missing.y4m"));
    EXPECT_FALSE(plat_Video_Connect(0));
}

TEST_F(VideoDriverTest, Y4MHeadersAreReadOrRefused) {
    // Builds a file of one frame. Its samples are all 0x80, which is neutral in the chroma planes.
    auto y4m = [](const std::string& header, size_t pixels) {
        std::string s = header + "FRAME\n" + std::string(pixels, '\x80');
        return std::vector<uint8_t>(s.begin(), s.end());
    };
    // Chroma sizes round up: 5 x 3 in 4:2:0 has 15 luma bytes and two planes of 3 x 2, 27 in all.
    // A header without a C tag means 4:2:0, so the 12 bytes of the interlaced case are a full 4 x
    // 2 frame and only its It tag gets it refused.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
        size_t frames;
    } cases[] = {
        {"4:2:0, odd size", y4m("YUV4MPEG2 W5 H3 F25:1 Ip A1:1 C420jpeg\n", 15 + 2 * 3 * 2), true, 1},
        {"4:2:2", y4m("YUV4MPEG2 W4 H2 C422\n", 8 + 2 * 2 * 2), true, 1},
        {"4:4:4", y4m("YUV4MPEG2 W4 H2 C444\n", 24), true, 1},
        {"mono", y4m("YUV4MPEG2 W4 H2 Cmono\n", 8), true, 1},
        {"frame cut short", y4m("YUV4MPEG2 W4 H2 Cmono\n", 7), false, 0},
        {"interlaced", y4m("YUV4MPEG2 W4 H2 It\n", 12), false, 0},
        {"10-bit", y4m("YUV4MPEG2 W4 H2 C420p10\n", 24), false, 0},
        {"no height", y4m("YUV4MPEG2 W4\n", 12), false, 0},
        {"zero width", y4m("YUV4MPEG2 W0 H2\n", 12), false, 0},
        {"too wide", y4m("YUV4MPEG2 W99999 H2\n", 12), false, 0},
        {"header without end", y4m("YUV4MPEG2 W4 H2", 0), false, 0},
        {"not Y4M", y4m("RIFF\n", 10), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat_VideoFile f;
        EXPECT_EQ(plat_Y4M_Parse(c.bytes.data(), c.bytes.size(), &f), c.ok);
        // A refused file must leave no frames behind either, even when its header was readable.
        EXPECT_EQ(f.frames.size(), c.frames);
        if (c.ok) {
            std::vector<uint8_t> out(plat_Video_ImageBytes(f.width, f.height, 24));
            // f only describes where the frames lie; the file's bytes are passed in again beside
            // it and must still be there.
            plat_VideoFile_Frame(f, c.bytes.data(), 0, out.data());
            EXPECT_EQ(out[0], out[1]);  // mid grey
        }
    }
}

}  // namespace
