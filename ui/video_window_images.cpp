// The images of the video windows' buttons and indicators, drawn once and kept by number.
#include <QPainter>
#include <QPainterPath>

#include "ui/resources.h"
#include "ui/video_window_base.h"

namespace {

// Draws the faces of the video windows' controls with QPainter at run time and stores each one
// through ui_SetBitmap under a fixed number. A Glyph names the symbol and a Look the state it is
// shown in. Face joins the two on a bordered background, Indicator puts a bare symbol on a plain
// one, and both leave the symbol itself to DrawGlyph. ui_VideoImages_Make holds the tables that
// tie numbers to pictures and works through them on its first call, which must come after the
// QGuiApplication exists because pixmaps need it.
enum class Glyph { Close, Menu, Collapse, Expand, Chat, Audio, Video, Private, Info, Ptt, Minus, Plus, Speaker, Mic, Record, Pause };
// How a face looks: raised, pressed (sunken and shifted), lit (switched on), dim (off or unavailable).
enum class Look { Raised, Pressed, Lit, Dim, Crossed };

// Light falls from the top left, so swapping the light and dark pens turns a raised face into a
// sunken one. The bottom and right lines come second and so own the two corners they share with
// the first pair.
void Edge(QPainter& g, const QRect& r, bool raised) {
    g.setPen(raised ? Qt::white : QColor(0x80, 0x80, 0x80));
    g.drawLine(r.topLeft(), r.topRight());
    g.drawLine(r.topLeft(), r.bottomLeft());
    g.setPen(raised ? QColor(0x40, 0x40, 0x40) : Qt::white);
    g.drawLine(r.bottomLeft(), r.bottomRight());
    g.drawLine(r.topRight(), r.bottomRight());
}

// Every coordinate is a fraction of s measured from the centre, so one description serves all face
// sizes. The painter's pen and brush are left changed, so a caller that draws afterwards must set
// its own. A new Glyph draws nothing until it has a case here.
void DrawGlyph(QPainter& g, Glyph glyph, const QRectF& r, const QColor& ink) {
    g.setPen(QPen(ink, 1.2));
    g.setBrush(ink);
    // Half the shorter side keeps the symbol undistorted on wide faces: a 52x16 face passes a
    // 48x12 area, giving s = 6, and the symbol sits in the middle.
    const qreal cx = r.center().x(), cy = r.center().y(), s = qMin(r.width(), r.height()) / 2;
    switch (glyph) {
        case Glyph::Close:
            g.setPen(QPen(ink, 1.6));
            g.drawLine(QPointF(cx - s * 0.6, cy - s * 0.6), QPointF(cx + s * 0.6, cy + s * 0.6));
            g.drawLine(QPointF(cx + s * 0.6, cy - s * 0.6), QPointF(cx - s * 0.6, cy + s * 0.6));
            break;
        case Glyph::Menu:
        // Both share one downward triangle: y grows downwards, so the tip at cy + 0.4s lies below
        // the base.
        case Glyph::Expand: {
            QPainterPath t;
            t.moveTo(cx - s * 0.6, cy - s * 0.3);
            t.lineTo(cx + s * 0.6, cy - s * 0.3);
            t.lineTo(cx, cy + s * 0.4);
            t.closeSubpath();
            g.drawPath(t);
            break;
        }
        case Glyph::Collapse: {
            QPainterPath t;
            t.moveTo(cx - s * 0.6, cy + s * 0.3);
            t.lineTo(cx + s * 0.6, cy + s * 0.3);
            t.lineTo(cx, cy - s * 0.4);
            t.closeSubpath();
            g.drawPath(t);
            break;
        }
        case Glyph::Chat:
            // The balloon must stay hollow, or its fill would swallow the two text lines drawn in
            // the same ink.
            g.setBrush(Qt::NoBrush);
            g.drawRoundedRect(QRectF(cx - s * 0.7, cy - s * 0.55, s * 1.4, s * 0.95), 2, 2);
            g.drawLine(QPointF(cx - s * 0.3, cy + s * 0.4), QPointF(cx - s * 0.5, cy + s * 0.75));
            g.drawLine(QPointF(cx - s * 0.4, cy - s * 0.15), QPointF(cx + s * 0.4, cy - s * 0.15));
            g.drawLine(QPointF(cx - s * 0.4, cy + s * 0.12), QPointF(cx + s * 0.2, cy + s * 0.12));
            break;
        case Glyph::Audio:
        case Glyph::Speaker: {
            QPainterPath t;
            t.moveTo(cx - s * 0.7, cy - s * 0.25);
            t.lineTo(cx - s * 0.35, cy - s * 0.25);
            t.lineTo(cx + s * 0.1, cy - s * 0.65);
            t.lineTo(cx + s * 0.1, cy + s * 0.65);
            t.lineTo(cx - s * 0.35, cy + s * 0.25);
            t.lineTo(cx - s * 0.7, cy + s * 0.25);
            t.closeSubpath();
            g.drawPath(t);
            g.setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
            // this runs from 50 degrees below the horizontal to 50 above, a sound wave on the
            // right.
            g.drawArc(QRectF(cx - s * 0.2, cy - s * 0.45, s * 0.7, s * 0.9), -50 * 16, 100 * 16);
            break;
        }
        case Glyph::Video:
            g.drawRect(QRectF(cx - s * 0.75, cy - s * 0.4, s * 1.0, s * 0.8));
            {
                QPainterPath t;
                t.moveTo(cx + s * 0.3, cy);
                t.lineTo(cx + s * 0.75, cy - s * 0.4);
                t.lineTo(cx + s * 0.75, cy + s * 0.4);
                t.closeSubpath();
                g.drawPath(t);
            }
            break;
        case Glyph::Private:
            g.drawEllipse(QPointF(cx, cy - s * 0.35), s * 0.28, s * 0.28);
            // The chord from 0 to 180 degrees fills only the upper half of its ellipse, so the
            // shoulders reach from cy to cy + 0.5s although the box is s high.
            g.drawChord(QRectF(cx - s * 0.55, cy, s * 1.1, s * 1.0), 0, 180 * 16);
            g.setPen(QPen(ink, 1));
            g.setBrush(Qt::NoBrush);
            g.drawLine(QPointF(cx - s * 0.95, cy - s * 0.2), QPointF(cx - s * 0.7, cy - s * 0.2));
            break;
        case Glyph::Info:
            g.drawEllipse(QPointF(cx, cy - s * 0.5), s * 0.13, s * 0.13);
            g.drawRect(QRectF(cx - s * 0.12, cy - s * 0.2, s * 0.24, s * 0.8));
            break;
        case Glyph::Ptt: {
            g.setBrush(Qt::NoBrush);
            g.drawRoundedRect(QRectF(cx - s * 0.25, cy - s * 0.8, s * 0.5, s * 0.9), s * 0.25, s * 0.25);
            // Starting at 180 degrees and turning another 180 gives the lower half of the ellipse.
            // Its lowest point is cy - 0.45s + 0.8s = cy + 0.35s, exactly where the stem begins;
            // change one and the other must follow.
            g.drawArc(QRectF(cx - s * 0.45, cy - s * 0.45, s * 0.9, s * 0.8), 180 * 16, 180 * 16);
            g.drawLine(QPointF(cx, cy + s * 0.35), QPointF(cx, cy + s * 0.7));
            g.drawLine(QPointF(cx - s * 0.3, cy + s * 0.7), QPointF(cx + s * 0.3, cy + s * 0.7));
            break;
        }
        case Glyph::Minus:
            g.drawRect(QRectF(cx - s * 0.5, cy - s * 0.1, s * 1.0, s * 0.2));
            break;
        case Glyph::Plus:
            g.drawRect(QRectF(cx - s * 0.5, cy - s * 0.1, s * 1.0, s * 0.2));
            g.drawRect(QRectF(cx - s * 0.1, cy - s * 0.5, s * 0.2, s * 1.0));
            break;
        case Glyph::Mic:
            g.drawRoundedRect(QRectF(cx - s * 0.22, cy - s * 0.7, s * 0.44, s * 0.85), s * 0.2, s * 0.2);
            g.setBrush(Qt::NoBrush);
            g.drawArc(QRectF(cx - s * 0.42, cy - s * 0.4, s * 0.84, s * 0.75), 180 * 16, 180 * 16);
            g.drawLine(QPointF(cx, cy + s * 0.35), QPointF(cx, cy + s * 0.7));
            break;
        case Glyph::Record:
            // Without an outline the disc keeps its exact radius of 0.45s.
            g.setPen(Qt::NoPen);
            g.setBrush(ink);
            g.drawEllipse(QPointF(cx, cy), s * 0.45, s * 0.45);
            break;
        case Glyph::Pause:
            g.setPen(Qt::NoPen);
            g.drawRect(QRectF(cx - s * 0.4, cy - s * 0.45, s * 0.25, s * 0.9));
            g.drawRect(QRectF(cx + s * 0.15, cy - s * 0.45, s * 0.25, s * 0.9));
            break;
    }
}

QPixmap Face(int w, int h, Glyph glyph, Look look, const QColor& ink) {
    QPixmap p(w, h);
    // A new pixmap's contents are undefined, so the fill has to precede all other drawing.
    p.fill(ui_SysColor(ui_COLOR_BTNFACE));
    QPainter g(&p);
    const QRect edge(0, 0, w - 1, h - 1);
    // The tint goes down before the border and the symbol, which would otherwise be covered.
    if (look == Look::Lit) g.fillRect(edge.adjusted(1, 1, 0, 0), QColor(255, 255, 225));
    Edge(g, edge, look != Look::Pressed && look != Look::Lit);
    // Smoothing is switched on only after the border, whose one-pixel lines stay crisp that way.
    g.setRenderHint(QPainter::Antialiasing);
    QRectF inner(2, 2, w - 4, h - 4);
    // One pixel down and right makes the symbol appear to sink with the button.
    if (look == Look::Pressed || look == Look::Lit) inner.translate(1, 1);
    // These two looks ignore the ink passed in: number 339 is listed with blue but comes out grey.
    const QColor c = look == Look::Dim || look == Look::Crossed ? QColor(0x90, 0x90, 0x90) : ink;
    DrawGlyph(g, glyph, inner, c);
    if (look == Look::Crossed) {
        g.setPen(QPen(QColor(200, 30, 30), 1.5));
        g.drawLine(QPointF(2, h - 3), QPointF(w - 3, 2));
    }
    return p;
}

// A send indicator: 0 not a receiver (blank), 1 the peer takes it (green), 2 it does not (red),
// 3 not offered (grey and crossed).
QPixmap Indicator(Glyph glyph, int state) {
    // Indexed directly by state, which must be 0 to 3. The first entry only keeps the positions
    // aligned, since state 0 returns before a symbol is drawn.
    static const QColor inks[4] = {QColor(0xB0, 0xB0, 0xB0), QColor(0, 140, 40), QColor(200, 30, 30),
                                   QColor(0x90, 0x90, 0x90)};
    QPixmap p(16, 16);
    p.fill(ui_SysColor(ui_COLOR_BTNFACE));
    if (state == 0) return p;
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    DrawGlyph(g, glyph, QRectF(2, 2, 12, 12), inks[state]);
    if (state == 3) {
        g.setPen(QPen(QColor(120, 120, 120), 1.3));
        g.drawLine(QPointF(2, 14), QPointF(14, 2));
    }
    return p;
}

}  // namespace

void ui_VideoImages_Make() {
    // The pictures take the system face colour as it is on the first call; later calls return at
    // once and do not pick up a changed colour.
    static bool made = false;
    if (made) return;
    made = true;
    const QColor black(0, 0, 0), blue(20, 60, 160), red(200, 30, 30);
    struct Item {
        int id, w, h;
        Glyph glyph;
        Look look;
        QColor ink;
    };
    // Numbers are the keys the pictures are stored under, so each must stay unique. A control's
    // states are separate rows, such as 299 dim, 1302 raised and 1299 lit for Pause.
    const Item items[] = {
        {143, 12, 12, Glyph::Close, Look::Raised, black},
        {412, 14, 14, Glyph::Menu, Look::Raised, black},     {1300, 14, 14, Glyph::Menu, Look::Pressed, black},
        {406, 14, 14, Glyph::Collapse, Look::Raised, black}, {1276, 14, 14, Glyph::Collapse, Look::Pressed, black},
        {405, 14, 14, Glyph::Expand, Look::Raised, black},   {1286, 14, 14, Glyph::Expand, Look::Pressed, black},
        {339, 16, 16, Glyph::Chat, Look::Dim, blue},         {338, 16, 16, Glyph::Chat, Look::Lit, blue},
        {335, 16, 16, Glyph::Audio, Look::Dim, blue},        {334, 16, 16, Glyph::Audio, Look::Lit, blue},
        {337, 16, 16, Glyph::Video, Look::Dim, blue},        {336, 16, 16, Glyph::Video, Look::Lit, blue},
        {219, 52, 16, Glyph::Private, Look::Raised, black},  {220, 52, 16, Glyph::Private, Look::Lit, red},
        {1263, 16, 16, Glyph::Info, Look::Raised, blue},     {1287, 16, 16, Glyph::Info, Look::Pressed, blue},
        {409, 16, 16, Glyph::Info, Look::Lit, blue},         {1285, 16, 16, Glyph::Info, Look::Pressed, blue},
        {200, 36, 32, Glyph::Ptt, Look::Raised, black},      {216, 36, 32, Glyph::Ptt, Look::Lit, red},
        {1243, 16, 16, Glyph::Minus, Look::Raised, black},   {416, 16, 16, Glyph::Minus, Look::Pressed, black},
        {1242, 16, 16, Glyph::Plus, Look::Raised, black},    {415, 16, 16, Glyph::Plus, Look::Pressed, black},
        {197, 16, 16, Glyph::Speaker, Look::Raised, black},  {196, 16, 16, Glyph::Speaker, Look::Crossed, black},
        {199, 16, 16, Glyph::Mic, Look::Raised, black},      {198, 16, 16, Glyph::Mic, Look::Crossed, black},
        {301, 16, 16, Glyph::Record, Look::Raised, red},     {1298, 16, 16, Glyph::Record, Look::Pressed, red},
        {302, 16, 16, Glyph::Record, Look::Lit, red},        {299, 16, 16, Glyph::Pause, Look::Dim, black},
        {1302, 16, 16, Glyph::Pause, Look::Raised, black},   {1299, 16, 16, Glyph::Pause, Look::Lit, black},
    };
    for (const Item& i : items) ui_SetBitmap(i.id, Face(i.w, i.h, i.glyph, i.look, i.ink));
    // The position in ids is the indicator state, and the numbers do not run in sequence: Chat in
    // state 2 is stored as 342, in state 3 as 351.
    const struct {
        Glyph glyph;
        int ids[4];
    } indicators[] = {{Glyph::Chat, {344, 341, 342, 351}}, {Glyph::Video, {346, 343, 345, 352}},
                      {Glyph::Audio, {349, 347, 348, 350}}};
    for (const auto& k : indicators)
        for (int s = 0; s < 4; ++s) ui_SetBitmap(k.ids[s], Indicator(k.glyph, s));
}
