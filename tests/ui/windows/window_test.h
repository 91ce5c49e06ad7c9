// Helpers of the window tests.
#pragma once
#include <QColor>
#include <QImage>
#include <QString>

// Where a screenshot of that name goes (the build tree's screenshots folder).
QString Test_ScreenshotPath(const QString& name);

// Starts the call core in process in start-up's order: the user's settings, the participant pool,
// the network, the routing port, media sessions and connection control.
void Test_StartCallCore();
