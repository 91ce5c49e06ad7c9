// The pictures of the preference pages, the setup wizard and the font button, drawn once at first
// use under their bitmap numbers.
#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/controls.h"
#include "ui/preferences.h"
#include "ui/resources.h"

namespace {

// A 48 x 48 picture drawn on a clear ground.
QPixmap Icon(void (*draw)(QPainter&)) {
    QPixmap p(48, 48);
    // A pixmap made by size alone has undefined content, so it is cleared before the painter opens
    // on it; the part a picture leaves undrawn then stays see-through.
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    draw(g);
    return p;
}

// The program's person, drawn larger (its own is 14 wide at scale 1).
void Person(QPainter& g, QPointF at, qreal s, const QColor& colour) { ui_DrawPerson(g, at, s * 10 / 7, colour); }

// A card with a person on it: the user's own information.
void PersonalCard(QPainter& g) {
    // The half-pixel offset of the card (2.5, 8.5) puts its one-wide outline on whole pixels,
    // which keeps the antialiased edge sharp.
    g.setPen(QPen(QColor(90, 90, 110), 1));
    g.setBrush(QColor(250, 248, 235));
    g.drawRoundedRect(QRectF(2.5, 8.5, 43, 31), 3, 3);
    Person(g, {15, 29}, 0.9, QColor(70, 130, 200));
    g.setPen(QPen(QColor(120, 120, 140), 2));
    // Three text lines, six apart and each three shorter at the right: y 17 to x 41, y 23 to x 38,
    // y 29 to x 35.
    for (int i = 0; i < 3; i++) g.drawLine(QPointF(27, 17 + i * 6), QPointF(41 - i * 3, 17 + i * 6));
}

// A globe: the directory server.
void Globe(QPainter& g) {
    const QRectF r(6, 6, 36, 36);
    // The gradient runs from y 6 to y 42, the top and bottom of the circle, so both end colours
    // are reached exactly at its rim.
    QLinearGradient sea(0, 6, 0, 42);
    sea.setColorAt(0, QColor(120, 180, 240));
    sea.setColorAt(1, QColor(40, 90, 170));
    g.setPen(QPen(QColor(30, 60, 120), 1.2));
    g.setBrush(sea);
    g.drawEllipse(r);
    g.setBrush(Qt::NoBrush);
    g.setPen(QPen(QColor(230, 240, 255), 1));
    g.drawEllipse(QRectF(16, 6, 16, 36));
    g.drawLine(QPointF(24, 6), QPointF(24, 42));
    g.drawLine(QPointF(6, 24), QPointF(42, 24));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. Start
    // 0 with a span of 180 gives the upper half of its ellipse, and start 180 below gives the
    // lower half, so the two parallels bend away from the equator.
    g.drawArc(QRectF(8, 12, 32, 8), 0, 180 * 16);
    g.drawArc(QRectF(8, 28, 32, 8), 180 * 16, 180 * 16);
}

// Two screens joined: the connections.
void Connections(QPainter& g) {
    for (int i = 0; i < 2; i++) {
        // The second screen is the first moved by (24, 14): the corners fall at (2.5, 8.5) and
        // (26.5, 22.5), and the far edge at x 46.5 still fits in the 48 of the picture.
        const QRectF screen(2.5 + i * 24, 8.5 + i * 14, 20, 15);
        g.setPen(QPen(QColor(50, 50, 60), 1));
        g.setBrush(QColor(70, 70, 80));
        g.drawRoundedRect(screen, 2, 2);
        g.setBrush(i ? QColor(240, 170, 70) : QColor(90, 160, 230));
        g.drawRect(screen.adjusted(2.5, 2.5, -2.5, -2.5));
    }
    g.setPen(QPen(QColor(30, 150, 60), 2.2, Qt::DashLine, Qt::RoundCap));
    // The cable leaves the first screen near its right edge (22.5), runs to x 38 and drops to y
    // 21, just short of the second screen's top at 22.5.
    g.drawLine(QPointF(22, 16), QPointF(38, 16));
    g.drawLine(QPointF(38, 16), QPointF(38, 21));
}

// The holder is the lower half of an ellipse whose bottom is at y 36, which is where the stem
// starts; moving one means moving the other.
void Microphone(QPainter& g) {
    g.setPen(QPen(QColor(40, 40, 50), 1.2));
    g.setBrush(QColor(150, 150, 165));
    g.drawRoundedRect(QRectF(17, 4, 14, 24), 7, 7);
    g.setBrush(Qt::NoBrush);
    g.setPen(QPen(QColor(40, 40, 50), 2.4, Qt::SolidLine, Qt::RoundCap));
    g.drawArc(QRectF(11, 12, 26, 24), 180 * 16, 180 * 16);
    g.drawLine(QPointF(24, 36), QPointF(24, 43));
    g.drawLine(QPointF(16, 44), QPointF(32, 44));
}

// The cone is a closed outline, so the brush fills it. The brush is then taken off and the two
// sound waves are drawn as arcs from 50 degrees below to 50 above three o'clock.
void Speaker(QPainter& g) {
    QPainterPath cone;
    cone.moveTo(6, 18);
    cone.lineTo(14, 18);
    cone.lineTo(25, 8);
    cone.lineTo(25, 40);
    cone.lineTo(14, 30);
    cone.lineTo(6, 30);
    cone.closeSubpath();
    g.setPen(QPen(QColor(40, 40, 50), 1.2));
    g.setBrush(QColor(150, 150, 165));
    g.drawPath(cone);
    g.setBrush(Qt::NoBrush);
    g.setPen(QPen(QColor(40, 90, 170), 2.2, Qt::SolidLine, Qt::RoundCap));
    g.drawArc(QRectF(20, 16, 14, 16), -50 * 16, 100 * 16);
    g.drawArc(QRectF(18, 10, 24, 28), -50 * 16, 100 * 16);
}

// Drawn from back to front: body, lens hood, white ring, blue glass, red lamp. The hood takes over
// the body's brush, and the pen is dropped only for the lamp, so that must stay last.
void Camera(QPainter& g) {
    g.setPen(QPen(QColor(40, 40, 50), 1.2));
    g.setBrush(QColor(70, 70, 85));
    g.drawRoundedRect(QRectF(4, 12, 30, 24), 4, 4);
    QPainterPath lens;
    lens.moveTo(34, 20);
    lens.lineTo(44, 14);
    lens.lineTo(44, 34);
    lens.lineTo(34, 28);
    lens.closeSubpath();
    g.drawPath(lens);
    g.setBrush(QColor(250, 250, 250));
    g.drawEllipse(QRectF(11, 16, 16, 16));
    g.setBrush(QColor(40, 90, 170));
    g.drawEllipse(QRectF(15, 20, 8, 8));
    g.setBrush(QColor(220, 50, 40));
    g.setPen(Qt::NoPen);
    g.drawEllipse(QRectF(7, 14, 4, 4));
}

// The wizard's picture down the left side of every page.
QPixmap WizardBanner() {
    QPixmap p(140, 300);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    ui_FillBackdrop(g, p);
    const QColor tiles[4] = {QColor(90, 140, 210), QColor(230, 160, 70), QColor(110, 180, 110), QColor(200, 90, 110)};
    for (int i = 0; i < 4; i++) {
        // The tiles fill two by two: i = 3 gives column 1, row 1 and so the corner (72, 114). The
        // right column ends at 118, leaving the same 22 at both sides of the 140.
        const QRectF r(22 + (i % 2) * 50, 70 + (i / 2) * 44, 46, 40);
        g.setPen(QPen(QColor(15, 25, 50), 1));
        g.setBrush(tiles[i]);
        g.drawRoundedRect(r, 4, 4);
        Person(g, r.center() + QPointF(0, 8), 0.9, tiles[i].lighter(150));
    }
    QFont f = QApplication::font();
    f.setBold(true);
    f.setPointSize(16);
    g.setFont(f);
    g.setPen(Qt::white);
    g.drawText(QRect(0, 190, 140, 30), Qt::AlignCenter, "Tessaly");
    f.setBold(false);
    f.setPointSize(8);
    // The painter keeps its own copy of a font, so the changed size and weight count only after it
    // is set again.
    g.setFont(f);
    g.setPen(QColor(200, 215, 240));
    g.drawText(QRect(0, 220, 140, 20), Qt::AlignCenter, "Setup");
    return p;
}

// The "Select Font" button, raised or pressed.
QPixmap FontButton(bool pressed) {
    QPixmap p(96, 26);
    p.fill(ui_SysColor(ui_COLOR_BTNFACE));
    QPainter g(&p);
    // The edge is drawn before antialiasing is turned on and before the shift below, so its lines
    // stay crisp and the frame stays put while only the letter and the label move by a pixel when
    // pressed.
    ui_DrawEdge(g, QRect(0, 0, 95, 25), !pressed);
    if (pressed) g.translate(1, 1);
    g.setRenderHint(QPainter::Antialiasing);
    QFont serif("DejaVu Serif");
    // Sizes in pixels keep the text within the fixed 26-high picture whatever the screen's
    // resolution.
    serif.setPixelSize(17);
    serif.setBold(true);
    g.setFont(serif);
    g.setPen(QColor(40, 70, 150));
    g.drawText(QRect(4, 2, 20, 22), Qt::AlignCenter, "A");
    QFont f = QApplication::font();
    f.setPixelSize(12);
    g.setFont(f);
    g.setPen(ui_SysColor(ui_COLOR_BTNTEXT));
    g.drawText(QRect(24, 2, 70, 22), Qt::AlignVCenter | Qt::AlignLeft, "Select Font");
    return p;
}

}  // namespace

// Needs the QApplication to exist, since pixmaps and the application font are used. The flag makes
// later calls return at once, so a page or wizard can call this without knowing who came first.
void ui_Pref_LoadBitmaps() {
    static bool made = false;
    if (made) return;
    made = true;
    ui_SetBitmap(ui_kBmpPrefPersonal, Icon(PersonalCard));
    ui_SetBitmap(ui_kBmpPrefDirectory, Icon(Globe));
    ui_SetBitmap(ui_kBmpPrefConnections, Icon(Connections));
    ui_SetBitmap(ui_kBmpPrefMicrophone, Icon(Microphone));
    ui_SetBitmap(ui_kBmpPrefSpeaker, Icon(Speaker));
    ui_SetBitmap(ui_kBmpPrefVideo, Icon(Camera));
    ui_SetBitmap(ui_kBmpWizard, WizardBanner());
    ui_SetBitmap(ui_kBmpSelectFont, FontButton(false));
    ui_SetBitmap(ui_kBmpSelectFontDown, FontButton(true));
}
