// Pasting a still picture from the system clipboard (the offscreen platform's), with the label
// drawn in the program's font.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <cstdlib>
#include <string>
#include <vector>

#include "media/video_capture.h"
#include "media/video_frame.h"
#include "platform/prompts.h"
#include "platform/video_clipboard.h"
#include "platform/video_driver.h"
#include "tests/support/config_home.h"

namespace {

// Each test puts something on the clipboard, calls av_VI_Capture_PasteFromClipboard and then looks
// in two places: the texts Prompt collected in g_messages, and single pixels of the capture
// module's grey picture read through GreyAt. Pasting works only while capture is paused, so SetUp
// starts capture with no driver at all. The Qt application and its clipboard are shared by the
// tests of the process, which is why SetUp empties both the clipboard and g_messages.
std::vector<std::string> g_messages;
// Answers OK at once, so a refused paste returns to the test instead of waiting for a user.
int Prompt(const char* text, plat_PromptIcon, plat_PromptButtons) {
    g_messages.push_back(text);
    return plat_IDOK;
}

// Two pixels share a byte, the even column in the high four bits: x = 5 reads byte 2 of the row
// and takes its low half. The scale runs backwards, 0 being white and 15 black.
int GreyAt(const av_VI_Frame* f, int x, int y) {
    const uint8_t b = f->bits[y * f->rowBytes + x / 2];
    return (x & 1) ? b & 15 : b >> 4;
}

class VideoClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt allows one application object per process, so the first test makes it and later ones
        // find it. It is never deleted. Qt keeps referring to argc and argv, hence the statics.
        if (!QCoreApplication::instance()) {
            // The last argument 0 leaves a platform already set in the environment in force.
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
            static int argc = 1;
            static char name[] = "tessaly_platform_tests";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
        // A plain QCoreApplication has no clipboard and cannot be replaced by a second
        // application.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "another test of this process made a non-graphical application";
        g_messages.clear();
        plat_Prompt_SetHandler(Prompt);
        plat_Video_UseTestDrivers({});
        av_VI_Capture_Initialize();  // no driver: paused, as pasting wants
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override {
        av_VI_Capture_Shutdown();
        plat_Prompt_SetHandler(nullptr);
    }
    // Pastes the image and answers whether the picture changed to it.
    void Paste(const QImage& image) {
        // Gives no result itself: callers read g_messages and the grey picture afterwards.
        QGuiApplication::clipboard()->setImage(image);
        av_VI_Capture_PasteFromClipboard();
    }
    // As a member it is built before SetUp and destroyed after TearDown, so it is there for both
    // the start and the shutdown of capture.
    TestConfigHome home_;
};

// A picture whose left half is black and right half white, top rows mid grey.
QImage Halves(int w, int h, QImage::Format format) {
    // Drawn in RGB32 first because setPixel takes a palette index, not a colour, in the indexed
    // and one-bit formats.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, y < 10 ? qRgb(128, 128, 128) : x < w / 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image.convertToFormat(format);
}

// Row 50 lies below the ten grey rows and above the label in the bottom corner. In the 101 wide
// image white starts at column 50, so column 90 serves. In the 1001 wide one it starts at 500,
// outside the pasted corner, so there is no white column to look at (-1).
TEST_F(VideoClipboardTest, PicturesOfAnyDepthAndSizeArePastedAsTheirTopLeftCorner) {
    struct Case {
        const char* what;
        QImage image;
        int blackX, whiteX;  // columns that must come out black and white
    } cases[] = {
        {"24-bit", Halves(160, 120, QImage::Format_RGB888), 10, 150},
        {"8-bit with palette", Halves(160, 120, QImage::Format_Indexed8), 10, 150},
        {"grey 8-bit", Halves(160, 120, QImage::Format_Grayscale8), 10, 150},
        {"odd width", Halves(101, 77, QImage::Format_RGB888), 10, 90},
        {"with transparency", Halves(160, 120, QImage::Format_ARGB32), 10, 150},
        {"larger than the picture", Halves(1001, 700, QImage::Format_RGB888), 10, -1},
        {"one-bit", Halves(160, 120, QImage::Format_Mono), 10, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_messages.clear();
        Paste(c.image);
        EXPECT_TRUE(g_messages.empty());
        const av_VI_Frame* g = av_VI_Capture_GreyPicture();
        EXPECT_EQ(GreyAt(g, c.blackX, 50), 15);
        if (c.whiteX >= 0) EXPECT_EQ(GreyAt(g, c.whiteX, 50), 0);
        // Grey 128 comes out as 7 on the inverted scale of 15. A one-bit image has no mid grey to
        // keep.
        if (c.image.format() != QImage::Format_Mono) EXPECT_EQ(GreyAt(g, 20, 5), 7);  // top rows: mid grey
    }
}

TEST_F(VideoClipboardTest, ATopDownBitmapOfferedAsBytesIsPastedUpright) {
    // A 2x2 bitmap file with a negative height: first row (the top) white, second black.
    std::vector<uint8_t> bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  //
                                40, 0, 0, 0, 2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 24, 0, 0, 0, 0, 0,
                                16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A row is 2 pixels of 3 bytes plus 2 bytes of padding to a multiple of four, 8 in all. Two
    // rows make the 16 bytes the header declares, and with its 54 bytes the file size of 70.
    for (int i = 0; i < 6; ++i) bmp.push_back(255);
    bmp.insert(bmp.end(), {0, 0});
    for (int i = 0; i < 6; ++i) bmp.push_back(0);
    bmp.insert(bmp.end(), {0, 0});
    auto* data = new QMimeData;
    data->setData("image/bmp", QByteArray(reinterpret_cast<const char*>(bmp.data()), int(bmp.size())));
    // The clipboard takes ownership of data, so the test does not delete it.
    QGuiApplication::clipboard()->setMimeData(data);
    av_VI_Capture_PasteFromClipboard();
    EXPECT_TRUE(g_messages.empty());
    EXPECT_EQ(GreyAt(av_VI_Capture_GreyPicture(), 0, 0), 0);
    EXPECT_EQ(GreyAt(av_VI_Capture_GreyPicture(), 0, 1), 15);
}

TEST_F(VideoClipboardTest, PastingIsRefusedWithAMessageWhenItCannotBeDone) {
    // Nothing on the clipboard.
    av_VI_Capture_PasteFromClipboard();
    // A picture that cannot be read.
    auto* bad = new QMimeData;
    bad->setData("image/png", QByteArray("not a picture"));
    QGuiApplication::clipboard()->setMimeData(bad);
    av_VI_Capture_PasteFromClipboard();
    // A null image.
    auto* null = new QMimeData;
    null->setImageData(QImage());
    QGuiApplication::clipboard()->setMimeData(null);
    av_VI_Capture_PasteFromClipboard();
    // Too large to copy.
    Paste(QImage(5000, 5000, QImage::Format_RGB888));
    // One message for each paste above, in order. Only the empty clipboard counts as an
    // unsupported format; the other three offer a picture that then cannot be had.
    EXPECT_EQ(g_messages, (std::vector<std::string>{"data format in clipboard is not supported",
                                                    "Failed to get clipboard data", "Failed to get clipboard data",
                                                    "Failed to get clipboard data"}));
    // Not paused.
    av_VI_Capture_Shutdown();
    plat_VideoTestDriver d;
    d.name = "s";
    d.format = plat_VideoFormat{160, 120, 24, 0, 160 * 120 * 3};
    plat_Video_UseTestDrivers({d});
    av_VI_Capture_Initialize();
    // Made to run whichever state initialising with a driver leaves, since a paused capture would
    // accept the paste.
    if (av_VI_Capture_IsPaused()) av_VI_Capture_TogglePause();
    g_messages.clear();
    Paste(Halves(160, 120, QImage::Format_RGB888));
    EXPECT_EQ(g_messages, std::vector<std::string>{"Can only load from clipboard when paused"});
}

TEST_F(VideoClipboardTest, TheStillIsLabelledAtTheBottomRight) {
    QImage black(160, 120, QImage::Format_RGB888);
    black.fill(Qt::black);
    Paste(black);
    ASSERT_TRUE(g_messages.empty());
    const av_VI_Frame* g = av_VI_Capture_GreyPicture();
    // The bounds start at the far corner and shrink towards the label's top left pixel. The pasted
    // image is all black, so each white pixel belongs to the label.
    int white = 0, left = 159, top = 119;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            if (GreyAt(g, x, y) == 0) {
                ++white;
                left = std::min(left, x);
                top = std::min(top, y);
            }
    EXPECT_GT(white, 40);
    EXPECT_GT(left, 100);  // a short word in the corner
    EXPECT_GT(top, 95);
    EXPECT_EQ(GreyAt(g, 159, 119) == 0 || GreyAt(g, 159, 119) == 15, true);
    if (const char* dir = std::getenv("TESSALY_SCREENSHOTS")) {
        QImage shot(160, 120, QImage::Format_Grayscale8);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) shot.setPixel(x, y, qRgb(255 - 17 * GreyAt(g, x, y), 0, 0));
        shot.save(QString::fromUtf8(dir) + "/still_label.png");
    }
}

}  // namespace
