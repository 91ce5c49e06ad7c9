// The window tests run inside the program's own application object on the offscreen platform.
#include <gtest/gtest.h>

#include <QDir>

#include "tests/ui/windows/window_test.h"
#include "ui/app.h"
#include "ui/resources.h"

QString Test_ScreenshotPath(const QString& name) {
    QDir().mkpath(TESSALY_SCREENSHOTS);
    return QString(TESSALY_SCREENSHOTS) + "/" + name + ".png";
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
