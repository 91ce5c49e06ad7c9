// The program's resources by number: bitmaps drawn once at first use, and the system colours the
// windows draw with (taken from the desktop's palette).
#pragma once
#include <QColor>
#include <QPixmap>

// Bitmap numbers.
enum : int {
    ui_kBmpSplash = 278,
    ui_kBmpToolbar = 312,  // the main frame's toolbar strip, 32 x 32 images in command order
    ui_kIcoChat = 435,
    ui_kIcoProgram = 436,
    ui_kIcoDirectory = 438,
    ui_kIcoGuests = 440,  // the guest list's small icon
    // Images of the toolbar strip, one per button.
    ui_kBmpConnect = 3120,
    ui_kBmpPlayFile,
    ui_kBmpPlayNetwork,
    ui_kBmpPreferences,
    ui_kBmpDirectory,
    ui_kBmpChat,
    ui_kBmpTile,
};

// A small person, head and shoulders, standing on at (scale 1: about 14 pixels wide).
class QPainter;
void ui_DrawPerson(QPainter& g, QPointF at, qreal scale, const QColor& colour);
// The program's night-blue backdrop (splash, wizard), darkening from top to bottom of the pixmap.
void ui_FillBackdrop(QPainter& g, const QPixmap& p);

// Loads the bitmap with that number into *out; false (out untouched) when there is none.
bool ui_LoadBitmap(int id, QPixmap* out);
// Makes (or replaces) a bitmap under a number: for windows that draw their images at start-up
// and for tests.
void ui_SetBitmap(int id, const QPixmap& pixmap);

// System colours by their classic numbers.
enum : int {
    ui_COLOR_MENU = 4,
    ui_COLOR_MENUTEXT = 7,
    ui_COLOR_BTNFACE = 15,
    ui_COLOR_BTNSHADOW = 16,
    ui_COLOR_BTNTEXT = 18,
    ui_COLOR_BTNHIGHLIGHT = 20,
};
QColor ui_SysColor(int index);
