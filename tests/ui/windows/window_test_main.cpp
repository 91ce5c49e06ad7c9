// The window tests run inside the program's own application object on the offscreen platform.
#include <gtest/gtest.h>

#include <QDir>

#include "tests/ui/windows/window_test.h"
#include "ui/app.h"
#include "media/video_frame.h"
#include "ui/resources.h"
#include "ui/video_window_base.h"

QString Test_ScreenshotPath(const QString& name) {
    QDir().mkpath(TESSALY_SCREENSHOTS);
    return QString(TESSALY_SCREENSHOTS) + "/" + name + ".png";
}

QImage Test_FrameImage(const av_VI_Frame* f) {
    QImage out(f->width, f->height, QImage::Format_RGB32);
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x) {
            const uint8_t* row = f->bits + y * f->rowBytes;
            if (f->depth == 4) {
                const int v = (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
                out.setPixel(x, y, qRgb(255 - 17 * v, 255 - 17 * v, 255 - 17 * v));
            } else {
                const uint16_t v = uint16_t(row[2 * x] | row[2 * x + 1] << 8);
                out.setPixel(x, y, qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31));
            }
        }
    return out;
}

QImage Test_DrawnPicture(CKelmarVideo* w, const QSize& picture) {
    const QRect pic = w->PanelRect(ui_kPanelPicture).translated(CKelmarVideo::kFrame, CKelmarVideo::kFrame);
    const QImage grabbed = w->grab().toImage().copy(pic).convertToFormat(QImage::Format_RGB32);
    return grabbed.scaled(picture, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    CTessalyApp app(argc, argv);
    // The button colours start-up reads for the windows.
    ui_BtnFace = ui_SysColor(ui_COLOR_BTNFACE);
    ui_BtnText = ui_SysColor(ui_COLOR_BTNTEXT);
    return RUN_ALL_TESTS();
}
