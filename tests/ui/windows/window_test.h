// Helpers of the window tests.
#pragma once
#include <QColor>
#include <QImage>
#include <QString>

// Where a screenshot of that name goes (the build tree's screenshots folder).
QString Test_ScreenshotPath(const QString& name);

