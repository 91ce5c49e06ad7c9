/*
 * Paints the program's small pictures in code and keeps the results in one table keyed by number.
 * A request through ui_LoadBitmap looks in that table first; on a miss, Splash or Draw paints the
 * picture, and it is stored unless it came back null. ui_SetBitmap writes to the same table, so a
 * picture set there takes the place of the painted one. The painters share ui_DrawPerson,
 * ui_FillBackdrop and ui_SysColor, which read the application's palette or draw on the caller's
 * painter. Pixmaps and the palette need a running QApplication, so nothing here may be called
 * before one exists.
 */
#include "ui/resources.h"

#include <QApplication>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace {

// The table is built at the first call rather than at program start, so no pixmap container exists
// before main. It has no lock: use it from the GUI thread, as pixmaps require anyway.
QHash<int, QPixmap>& Bitmaps() {
    static QHash<int, QPixmap> bitmaps;
    return bitmaps;
}

// A new QPixmap has undefined contents, so the fill is needed before painting icons that leave
// parts of their square uncovered.
QPixmap Blank(int w, int h) {
    QPixmap p(w, h);
    p.fill(Qt::transparent);
    return p;
}

// Leaves the painter with no pen and a green brush; a caller that draws on top must set both
// again, as the network variant in Draw does.
void Film(QPainter& g) {
    g.setPen(QPen(QColor(40, 40, 40), 1));
    g.setBrush(QColor(70, 70, 80));
    g.drawRoundedRect(QRectF(4.5, 7.5, 23, 17), 2, 2);
    g.setBrush(QColor(230, 230, 230));
    g.setPen(Qt::NoPen);
    // Holes along both edges, 4.3 apart: the last starts at 6.5 + 4 * 4.3 = 23.7 and ends at 25.7,
    // inside the strip's right edge at 27.5.
    for (int i = 0; i < 5; i++) {
        g.drawRect(QRectF(6.5 + i * 4.3, 9, 2, 2));
        g.drawRect(QRectF(6.5 + i * 4.3, 21, 2, 2));
    }
    QPainterPath play;
    play.moveTo(13, 12.5);
    play.lineTo(20, 16);
    play.lineTo(13, 19.5);
    play.closeSubpath();
    g.setBrush(QColor(90, 200, 90));
    g.drawPath(play);
}

// The access-mode images of the bookmark editor: a face of the button colour with a sign on it,
// raised, or sunken and shifted when pressed.
QPixmap ModeImage(int kind, bool pressed) {
    QPixmap p(32, 32);
    p.fill(ui_SysColor(ui_COLOR_BTNFACE));
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QRect edge(0, 0, 31, 31);
    // Light on the top and left with shadow on the bottom and right looks raised; swapping the two
    // colours makes the same lines look sunken.
    g.setPen(pressed ? ui_SysColor(ui_COLOR_BTNSHADOW) : ui_SysColor(ui_COLOR_BTNHIGHLIGHT));
    g.drawLine(edge.topLeft(), edge.topRight());
    g.drawLine(edge.topLeft(), edge.bottomLeft());
    g.setPen(pressed ? ui_SysColor(ui_COLOR_BTNHIGHLIGHT) : ui_SysColor(ui_COLOR_BTNSHADOW));
    g.drawLine(edge.bottomLeft(), edge.bottomRight());
    g.drawLine(edge.topRight(), edge.bottomRight());
    // Comes after the edge lines so that only the sign moves by a pixel and the frame stays put.
    if (pressed) g.translate(1, 1);
    const QRectF disc(5.5, 5.5, 20, 20);
    switch (kind) {
        case 0:  // auto-accept: a tick
            g.setPen(QPen(QColor(20, 140, 40), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            g.drawPolyline(QPolygonF({QPointF(8, 16), QPointF(14, 22), QPointF(24, 9)}));
            break;
        case 1: {  // caller ID: a question
            g.setPen(QPen(QColor(30, 70, 160), 1.5));
            g.setBrush(QColor(255, 230, 120));
            g.drawEllipse(disc);
            QFont f = QApplication::font();
            f.setBold(true);
            f.setPixelSize(15);
            g.setFont(f);
            g.drawText(disc, Qt::AlignCenter, "?");
            break;
        }
        case 2:  // do not disturb: a bar across a red disc
            g.setPen(Qt::NoPen);
            g.setBrush(QColor(200, 40, 40));
            g.drawEllipse(disc);
            g.setBrush(Qt::white);
            g.drawRect(QRectF(9, 13.5, 13, 4));
            break;
        default:  // blacklisted: a cross
            g.setPen(QPen(QColor(30, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
            g.drawLine(QPointF(9, 9), QPointF(22, 22));
            g.drawLine(QPointF(22, 9), QPointF(9, 22));
            break;
    }
    return p;
}

// Returns a null pixmap for a number it has no picture for, which ui_LoadBitmap takes as "none".
// The mode images are handled first because they fill their own opaque square instead of starting
// from a transparent one.
QPixmap Draw(int id) {
    switch (id) {
        case 1232: return ModeImage(0, false);
        case 1277: return ModeImage(0, true);
        case 1233: return ModeImage(1, false);
        case 1296: return ModeImage(1, true);
        case 1234: return ModeImage(2, false);
        case 1278: return ModeImage(2, true);
        case 1235: return ModeImage(3, false);
        default: break;
    }
    // The program icon is drawn large, since it is also shown large; the others are 32 x 32.
    const int scale = id == ui_kIcoProgram ? 3 : 1;
    // The scale is applied to the painter too, so every case below draws in 32 x 32 coordinates;
    // the program icon comes out at 96 x 96 with smooth edges instead of being enlarged
    // afterwards.
    QPixmap p = Blank(32 * scale, 32 * scale);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.scale(scale, scale);
    switch (id) {
        case ui_kBmpConnect: {
            // Two people and a link between them.
            ui_DrawPerson(g, {10, 17}, 1.0, QColor(70, 130, 200));
            ui_DrawPerson(g, {23, 21}, 1.0, QColor(220, 150, 60));
            g.setPen(QPen(QColor(30, 150, 60), 2.2, Qt::SolidLine, Qt::RoundCap));
            g.drawLine(QPointF(6, 29), QPointF(27, 29));
            g.drawLine(QPointF(23, 26), QPointF(27, 29));
            g.drawLine(QPointF(10, 4), QPointF(27, 4));
            g.drawLine(QPointF(10, 4), QPointF(14, 1.5));
            break;
        }
        case ui_kBmpPlayFile:
            Film(g);
            break;
        case ui_kBmpPlayNetwork: {
            Film(g);
            g.setPen(QPen(QColor(30, 90, 170), 1.6));
            g.setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
            // 0 to 90 * 16 is the upper right quarter.
            g.drawArc(QRectF(19, 0, 12, 12), 0, 90 * 16);
            g.drawArc(QRectF(22, 3, 6, 6), 0, 90 * 16);
            g.drawLine(QPointF(4, 28), QPointF(28, 28));
            g.drawEllipse(QRectF(14, 25.5, 5, 5));
            break;
        }
        case ui_kBmpPreferences: {
            // A gear.
            g.translate(16, 16);
            g.setPen(QPen(QColor(60, 60, 60), 1));
            g.setBrush(QColor(150, 150, 160));
            // Each tooth is drawn at the top and the axes are then turned; eight turns of 45
            // degrees bring them back to the start. The disc must follow, since its radius of 9
            // covers the inner ends of the teeth, which reach in to 7.
            for (int i = 0; i < 8; i++) {
                g.drawRect(QRectF(-2.5, -13, 5, 6));
                g.rotate(45);
            }
            g.drawEllipse(QRectF(-9, -9, 18, 18));
            g.setBrush(QColor(235, 235, 235));
            g.drawEllipse(QRectF(-4, -4, 8, 8));
            break;
        }
        case ui_kBmpDirectory:
        case ui_kIcoDirectory: {
            // An open book of names.
            g.setPen(QPen(QColor(60, 40, 20), 1));
            g.setBrush(QColor(180, 60, 50));
            g.drawRoundedRect(QRectF(5.5, 3.5, 21, 25), 2, 2);
            g.setBrush(QColor(250, 245, 230));
            g.drawRect(QRectF(9.5, 5.5, 15, 21));
            g.setPen(QPen(QColor(90, 90, 110), 1.2));
            for (int i = 0; i < 5; i++) g.drawLine(QPointF(12, 9.5 + i * 4), QPointF(22, 9.5 + i * 4));
            break;
        }
        case ui_kBmpChat:
        case ui_kIcoChat: {
            g.setPen(QPen(QColor(40, 70, 120), 1));
            g.setBrush(QColor(255, 255, 220));
            QPainterPath b;
            b.addRoundedRect(QRectF(2.5, 4.5, 22, 15), 5, 5);
            b.moveTo(8, 19);
            b.lineTo(6, 25);
            b.lineTo(13, 19);
            // Merges the bubble and its tail into one outline; otherwise the border between them
            // would be stroked across the bubble.
            g.drawPath(b.simplified());
            g.setBrush(QColor(200, 230, 255));
            g.drawRoundedRect(QRectF(12.5, 14.5, 17, 12), 4, 4);
            g.setPen(QPen(QColor(80, 80, 80), 1.3));
            g.drawLine(QPointF(7, 10), QPointF(20, 10));
            g.drawLine(QPointF(7, 14), QPointF(14, 14));
            g.drawLine(QPointF(16, 20.5), QPointF(26, 20.5));
            break;
        }
        case ui_kBmpTile: {
            const QColor c[4] = {QColor(90, 140, 210), QColor(230, 160, 70), QColor(110, 180, 110), QColor(200, 90, 110)};
            for (int i = 0; i < 4; i++) {
                // The remainder picks the column and the quotient the row: i = 3 gives column 1,
                // row 1, so a tile at 16.5, 16.5.
                const QRectF r(3.5 + (i % 2) * 13, 4.5 + (i / 2) * 12, 12, 11);
                g.setPen(QPen(QColor(40, 40, 40), 1));
                g.setBrush(c[i]);
                g.drawRect(r);
                g.setBrush(QColor(20, 40, 120));
                g.drawRect(QRectF(r.left(), r.top(), r.width(), 2.5));
            }
            break;
        }
        case ui_kIcoGuests:
            // Three people side by side, the middle one in front.
            ui_DrawPerson(g, QPointF(9, 20), 1.0, QColor(120, 160, 220));
            ui_DrawPerson(g, QPointF(23, 20), 1.0, QColor(120, 190, 130));
            // Must be painted last to overlap the other two.
            ui_DrawPerson(g, QPointF(16, 24), 1.2, QColor(235, 170, 70));
            break;
        case ui_kIcoProgram: {
            // A camera lens over two overlapping tiles.
            g.setPen(Qt::NoPen);
            g.setBrush(QColor(40, 90, 170));
            g.drawRoundedRect(QRectF(2, 6, 20, 18), 3, 3);
            g.setBrush(QColor(240, 150, 40));
            g.drawRoundedRect(QRectF(10, 10, 20, 18), 3, 3);
            g.setBrush(QColor(250, 250, 250));
            g.drawEllipse(QRectF(13, 12, 14, 14));
            g.setBrush(QColor(30, 30, 40));
            g.drawEllipse(QRectF(16, 15, 8, 8));
            break;
        }
        default:
            return {};
    }
    return p;
}

// Needs no transparent fill because the backdrop covers the whole pixmap. The icon comes straight
// from Draw, so one replaced through ui_SetBitmap does not appear here.
QPixmap Splash() {
    QPixmap p(400, 220);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    ui_FillBackdrop(g, p);
    QPixmap icon = Draw(ui_kIcoProgram);
    g.drawPixmap(QRect(30, 60, 96, 96), icon);
    g.setPen(Qt::white);
    QFont f = QApplication::font();
    f.setPointSize(30);
    f.setBold(true);
    g.setFont(f);
    g.drawText(QRect(140, 60, 250, 50), Qt::AlignLeft | Qt::AlignVCenter, "Tessaly");
    f.setPointSize(10);
    f.setBold(false);
    g.setFont(f);
    g.setPen(QColor(200, 215, 240));
    g.drawText(QRect(142, 112, 250, 20), Qt::AlignLeft, "Video conferencing, peer to peer");
    g.drawText(QRect(142, 134, 250, 20), Qt::AlignLeft, "Version 2.1b3");
    g.setPen(QColor(120, 140, 180));
    // An outline is drawn one pixel beyond a QRect's width and height, so the rectangle is
    // shortened by one to keep the right and bottom lines inside the pixmap.
    g.drawRect(p.rect().adjusted(0, 0, -1, -1));
    return p;
}

}  // namespace

// Only the size of p is used; the painting goes through g, which may already be active on that
// same pixmap, as in Splash.
void ui_FillBackdrop(QPainter& g, const QPixmap& p) {
    QLinearGradient grad(0, 0, 0, p.height());
    grad.setColorAt(0, QColor(24, 52, 110));
    grad.setColorAt(1, QColor(10, 22, 50));
    g.fillRect(p.rect(), grad);
}

// The point is at mid-body, not at the feet: with at = (10, 17) and scale 1 the head spans y 8 to
// 15 and the shoulders and body 15 to 23. The painter's pen and brush stay changed afterwards.
void ui_DrawPerson(QPainter& g, QPointF at, qreal scale, const QColor& colour) {
    g.setPen(QPen(colour.darker(160), 1));
    g.setBrush(colour);
    g.drawEllipse(QRectF(at.x() - 3.5 * scale, at.y() - 9 * scale, 7 * scale, 7 * scale));
    QPainterPath body;
    body.moveTo(at.x() - 7 * scale, at.y() + 6 * scale);
    body.quadTo(at.x() - 7 * scale, at.y() - 2 * scale, at.x(), at.y() - 2 * scale);
    body.quadTo(at.x() + 7 * scale, at.y() - 2 * scale, at.x() + 7 * scale, at.y() + 6 * scale);
    body.closeSubpath();
    g.drawPath(body);
}

// A null out just asks whether the number has a picture, painting and storing it if needed.
// Failures are not stored, so a number such as ui_kBmpToolbar, which Draw does not know, is found
// once ui_SetBitmap has supplied it.
bool ui_LoadBitmap(int id, QPixmap* out) {
    auto& bitmaps = Bitmaps();
    auto it = bitmaps.find(id);
    if (it == bitmaps.end()) {
        QPixmap p = id == ui_kBmpSplash ? Splash() : Draw(id);
        if (p.isNull()) return false;
        it = bitmaps.insert(id, p);
    }
    // The copy shares its pixels until one side is painted on, so a caller may draw on its own
    // copy without changing the stored picture.
    if (out) *out = *it;
    return true;
}

// Pixmaps handed out earlier keep the old picture; callers must load again to see the new one.
void ui_SetBitmap(int id, const QPixmap& pixmap) { Bitmaps().insert(id, pixmap); }

// The palette is read at each call, so direct users follow a change of theme, while images already
// stored keep the colours they were painted with.
QColor ui_SysColor(int index) {
    const QPalette pal = QApplication::palette();
    switch (index) {
        case ui_COLOR_MENU:
            return pal.color(QPalette::Window);
        case ui_COLOR_MENUTEXT:
            return pal.color(QPalette::WindowText);
        case ui_COLOR_BTNFACE:
            return pal.color(QPalette::Button);
        case ui_COLOR_BTNSHADOW:
            return pal.color(QPalette::Dark);
        case ui_COLOR_BTNTEXT:
            return pal.color(QPalette::ButtonText);
        case ui_COLOR_BTNHIGHLIGHT:
            return pal.color(QPalette::Light);
        // An unlisted index gets the window background, the same colour as ui_COLOR_MENU, so
        // callers always receive a usable colour.
        default:
            return pal.color(QPalette::Window);
    }
}
