// The window tests run inside the program's own application object on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QTimer>

#include <chrono>

#include "tests/ui/windows/window_test.h"
#include "ui/app.h"
#include "media/video_frame.h"
#include "ui/resources.h"
#include "ui/video_window_base.h"

// Runs the window tests: main starts the application offscreen, then a listener clears up after
// each test while a repeating timer watches for a modal window nobody answers. The image helpers
// turn a decoded frame and a grabbed picture panel into RGB32 images, so that a test can compare
// them pixel by pixel.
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
                // Two pixels share a byte, the left in the high nibble: 0x3C gives 3, then 12.
                const int v = (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
                out.setPixel(x, y, qRgb(255 - 17 * v, 255 - 17 * v, 255 - 17 * v));
            } else {
                const uint16_t v = uint16_t(row[2 * x] | row[2 * x + 1] << 8);
                // Scales each 5-bit channel to 8 bits: 31 becomes 255, 16 becomes 131.
                out.setPixel(x, y, qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31));
            }
        }
    return out;
}

QImage Test_DrawnPicture(CKelmarVideo* w, const QSize& picture) {
    const QRect pic = w->PanelRect(ui_kPanelPicture).translated(CKelmarVideo::kFrame, CKelmarVideo::kFrame);
    const QImage grabbed = w->grab().toImage().copy(pic).convertToFormat(QImage::Format_RGB32);
    // Fast transformation picks existing pixels instead of blending them, so no new colours
    // appear.
    return grabbed.scaled(picture, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QObject* Test_Answerers() {
    static QObject* answerers = new QObject;
    return answerers;
}

namespace {

// Long beyond any wait of a test, even on a loaded machine under a sanitizer.
constexpr auto kUnansweredModal = std::chrono::seconds(120);

void Close(QWidget* w) {
    if (auto* d = qobject_cast<QDialog*>(w))
        d->done(QDialog::Rejected);
    else
        w->close();
}

// A modal window that stays up with nothing answering it.
void WatchModal() {
    // Becomes null when the window is destroyed, so a later window at the same address counts as
    // new.
    static QPointer<QWidget> modal;
    static std::chrono::steady_clock::time_point since;
    QWidget* now = QApplication::activeModalWidget();
    // A change of modal window, or its going away, restarts the clock.
    if (now != modal) {
        modal = now;
        since = std::chrono::steady_clock::now();
        return;
    }
    if (!modal || std::chrono::steady_clock::now() - since < kUnansweredModal) return;
    ADD_FAILURE() << "the modal window \"" << modal->windowTitle().toStdString() << "\" stayed open unanswered";
    Close(modal);
    modal = nullptr;
}

class LeftOpen : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        // Waiting timers go first, so none can fire at a dialog being closed.
        qDeleteAll(Test_Answerers()->children());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w) && w->isVisible()) Close(w);
        // Carries out pending deleteLater() calls now, before the next test starts.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Must precede the application object, which loads the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    CTessalyApp app(argc, argv);
    // The button colours start-up reads for the windows.
    ui_BtnFace = ui_SysColor(ui_COLOR_BTNFACE);
    ui_BtnText = ui_SysColor(ui_COLOR_BTNTEXT);
    // The listener list takes ownership.
    testing::UnitTest::GetInstance()->listeners().Append(new LeftOpen);
    QTimer watch;
    // Fires inside a modal dialog's nested event loop too, while the test itself is blocked.
    QObject::connect(&watch, &QTimer::timeout, WatchModal);
    watch.start(250);
    return RUN_ALL_TESTS();
}
