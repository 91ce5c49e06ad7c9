// Helpers of the window tests.
#pragma once
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

class QObject;
struct av_VI_Frame;
class CKelmarVideo;

// Where a screenshot of that name goes (the build tree's screenshots folder).
QString Test_ScreenshotPath(const QString& name);

// The decoded picture as a window must draw it, one pixel per picture pixel, worked out from the
// frame's own pixels (4-bit grey, 0 white to 15 black, or RGB555).
QImage Test_FrameImage(const av_VI_Frame* f);
// A video window's picture panel as grabbed, scaled back to one pixel per picture pixel.
QImage Test_DrawnPicture(CKelmarVideo* w, const QSize& picture);

// The parent of timers that answer dialogs as they come up: those still waiting when a test ends
// go with it, so that they never answer a dialog of the next test. Every dialog a test leaves open
// is closed when it ends, and a modal one that nothing answers for long fails the test and is
// closed, so that a failing test ends instead of hanging.
QObject* Test_Answerers();
