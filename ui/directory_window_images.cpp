// The directory window's pictures: the state images of its buttons (kept by number for the
// owner-drawn buttons) and the 13 icons of its list, drawn once.
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "calls/directory_browser.h"
#include "ui/directory_window.h"
#include "ui/controls.h"
#include "ui/resources.h"

namespace {

// + operation x 10 + image index: a range of numbers no other window's pictures use.
constexpr int kImageBase = 14100;
// Stays above the operation numbers that CUserDir's 14-entry button array can hold (0 to 13), so
// the toggle's pictures get a block of ten of their own, starting at 14100 + 150 = 14250.
constexpr int kToggle = 15;  // the search bar's toggle, beside the operations

// Pictures as shapes, independent of image numbers. Looks() ties them to button states and Icon()
// to list indexes, so the order here carries no meaning.
enum class Glyph {
    None, Up, Down, Refresh, Back, Bookmark, Plus, Cross, JoinGroup, JoinRoom, LeaveGroup, LeaveRoom, Phone,
    HangUp, Info, Help, Accept, Ask, Busy, Expand, Collapse, Folder, Lock, Person, Group, Room,
};

// The program's person, at the size the glyphs use.
void Person(QPainter& g, QPointF at, qreal s, const QColor& c) { ui_DrawPerson(g, at, s * 0.63, c); }

// Draws the shaft, then two strokes running back from the tip: 3.5 along the shaft and 3 to either
// side, whatever the shaft's length. For Up in a 15 pixel square the shaft goes from (7.5, 13) to
// (7.5, 2), and the head strokes end at (10.5, 5.5) and (4.5, 5.5). The pen set here stays on the
// painter afterwards.
void Arrow(QPainter& g, QPointF from, QPointF to, const QColor& c, qreal width = 1.8) {
    g.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.drawLine(from, to);
    const QPointF d = to - from;
    const qreal len = std::hypot(d.x(), d.y());
    // With both ends on the same point there is no direction, and the unit vector below would
    // divide by zero.
    if (len <= 0) return;
    // u points along the shaft; n is u turned a quarter, which places the two halves of the head
    // symmetrically.
    const QPointF u = d / len, n(-u.y(), u.x());
    g.drawLine(to, to - u * 3.5 + n * 3);
    g.drawLine(to, to - u * 3.5 - n * 3);
}

// A glyph drawn in a square of side s at the origin (s is 16 for the icons, ~14 for buttons).
void DrawGlyph(QPainter& g, Glyph glyph, qreal s, bool enabled) {
    const QColor grey(0x90, 0x90, 0x90);
    // Swaps the given colour for grey when the glyph is off. Folder, Lock, Group and Room don't go
    // through it and look the same either way; Person reads the enabled flag as a choice between
    // two colours instead.
    auto ink = [&](const QColor& c) { return enabled ? c : grey; };
    const qreal c = s / 2;
    g.setRenderHint(QPainter::Antialiasing);
    switch (glyph) {
        case Glyph::None: break;
        case Glyph::Up: Arrow(g, QPointF(c, s - 2), QPointF(c, 2), ink(QColor(20, 60, 160))); break;
        case Glyph::Down: Arrow(g, QPointF(c, 2), QPointF(c, s - 2), ink(QColor(20, 60, 160))); break;
        case Glyph::Back: Arrow(g, QPointF(s - 2, c), QPointF(2, c), ink(QColor(20, 60, 160))); break;
        case Glyph::Refresh: {
            g.setPen(QPen(ink(QColor(20, 120, 60)), 1.8, Qt::SolidLine, Qt::RoundCap));
            g.setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
            // The arc starts at 60 degrees and sweeps 280, leaving an 80 degree gap at the right;
            // the short arrow below puts a head at its starting end.
            g.drawArc(QRectF(2.5, 2.5, s - 5, s - 5), 60 * 16, 280 * 16);
            Arrow(g, QPointF(c + 2, 2.5), QPointF(c + 4.5, 3.2), ink(QColor(20, 120, 60)));
            break;
        }
        case Glyph::Bookmark: {
            QPainterPath p;
            p.moveTo(3.5, 1.5);
            p.lineTo(s - 3.5, 1.5);
            p.lineTo(s - 3.5, s - 1.5);
            // The bottom edge rises to s - 5 in the middle, which cuts the ribbon's notch.
            p.lineTo(c, s - 5);
            p.lineTo(3.5, s - 1.5);
            p.closeSubpath();
            g.setPen(QPen(ink(QColor(120, 30, 30)), 1));
            g.setBrush(ink(QColor(210, 60, 50)));
            g.drawPath(p);
            break;
        }
        case Glyph::Plus:
            g.setPen(QPen(ink(QColor(20, 130, 40)), 2.4, Qt::SolidLine, Qt::RoundCap));
            g.drawLine(QPointF(c, 3), QPointF(c, s - 3));
            g.drawLine(QPointF(3, c), QPointF(s - 3, c));
            break;
        case Glyph::Cross:
            g.setPen(QPen(ink(QColor(200, 30, 30)), 2.4, Qt::SolidLine, Qt::RoundCap));
            g.drawLine(QPointF(3.5, 3.5), QPointF(s - 3.5, s - 3.5));
            g.drawLine(QPointF(s - 3.5, 3.5), QPointF(3.5, s - 3.5));
            break;
        case Glyph::JoinGroup:
        case Glyph::LeaveGroup:
            Person(g, QPointF(s * 0.62, s * 0.62), s / 16, ink(QColor(80, 120, 200)));
            // Join and leave share one picture with the arrow's ends swapped: green towards the
            // figure for join, red away from it for leave. The room pair below works the same way
            // with a door.
            Arrow(g, glyph == Glyph::JoinGroup ? QPointF(1, c) : QPointF(s * 0.45, c),
                  glyph == Glyph::JoinGroup ? QPointF(s * 0.45, c) : QPointF(1, c),
                  ink(glyph == Glyph::JoinGroup ? QColor(20, 130, 40) : QColor(200, 30, 30)), 1.6);
            break;
        case Glyph::JoinRoom:
        case Glyph::LeaveRoom:
            g.setPen(QPen(ink(QColor(100, 60, 20)), 1));
            g.setBrush(ink(QColor(170, 110, 50)));
            g.drawRect(QRectF(s * 0.55, 1.5, s * 0.38, s - 3));
            Arrow(g, glyph == Glyph::JoinRoom ? QPointF(1, c) : QPointF(s * 0.5, c),
                  glyph == Glyph::JoinRoom ? QPointF(s * 0.5, c) : QPointF(1, c),
                  ink(glyph == Glyph::JoinRoom ? QColor(20, 130, 40) : QColor(200, 30, 30)), 1.6);
            break;
        case Glyph::Phone:
        // Both cases use one handset path; hanging up differs by its red colour and a half turn.
        case Glyph::HangUp: {
            QPainterPath p;
            p.moveTo(2, c + 1);
            p.quadTo(c, c - 5, s - 2, c + 1);
            p.lineTo(s - 4, c + 4);
            p.lineTo(s - 6, c + 2);
            p.quadTo(c, c - 1, 6, c + 2);
            p.lineTo(4, c + 4);
            p.closeSubpath();
            const QColor colour = glyph == Glyph::Phone ? QColor(20, 140, 40) : QColor(200, 30, 30);
            g.setPen(QPen(ink(colour).darker(140), 0.8));
            g.setBrush(ink(colour));
            if (glyph == Glyph::HangUp) {
                // Moves the origin to the centre of the square, turns, and moves it back, so the
                // handset rotates in place. Without the two shifts it would swing round the corner
                // and land outside the square.
                g.translate(c, c);
                g.rotate(180);
                g.translate(-c, -c);
            }
            g.drawPath(p);
            // Clears the whole transform, including the offset Face() set to centre the glyph, and
            // does so for Phone as well. Anything drawn on the same painter after this glyph
            // starts again from the pixmap's corner.
            g.resetTransform();
            break;
        }
        case Glyph::Info:
        case Glyph::Help:
        case Glyph::Ask: {
            const bool ask = glyph == Glyph::Ask;
            g.setPen(QPen(ink(ask ? QColor(30, 70, 160) : QColor(20, 60, 160)), 1));
            // An off button gets a paler grey than ink() gives, because the letter is drawn in the
            // outline's grey and would vanish on a fill of the same shade.
            g.setBrush(!enabled ? QColor(0xE0, 0xE0, 0xE0) : ask ? QColor(255, 230, 120) : QColor(235, 240, 255));
            g.drawEllipse(QRectF(1.5, 1.5, s - 3, s - 3));
            QFont f("Sans Serif");
            f.setBold(true);
            f.setPixelSize(static_cast<int>(s * 0.7));
            g.setFont(f);
            g.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, glyph == Glyph::Info ? "i" : "?");
            break;
        }
        case Glyph::Accept:
            g.setPen(QPen(ink(QColor(20, 140, 40)), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            g.drawPolyline(QPolygonF({QPointF(3, c + 1), QPointF(c - 1, s - 3.5), QPointF(s - 2.5, 3)}));
            break;
        case Glyph::Busy:
            g.setPen(Qt::NoPen);
            g.setBrush(ink(QColor(200, 40, 40)));
            g.drawEllipse(QRectF(1.5, 1.5, s - 3, s - 3));
            g.setBrush(Qt::white);
            g.drawRect(QRectF(3.5, c - 1.5, s - 7, 3));
            break;
        case Glyph::Expand:
        case Glyph::Collapse: {
            QPainterPath t;
            // Expand points down and Collapse up: the flat side and the tip trade places around
            // the centre line.
            const bool down = glyph == Glyph::Expand;
            t.moveTo(3, down ? c - 2 : c + 2);
            t.lineTo(s - 3, down ? c - 2 : c + 2);
            t.lineTo(c, down ? c + 3 : c - 3);
            t.closeSubpath();
            g.setPen(Qt::NoPen);
            g.setBrush(ink(QColor(30, 30, 30)));
            g.drawPath(t);
            break;
        }
        case Glyph::Folder: {
            g.setPen(QPen(QColor(150, 110, 20), 0.8));
            g.setBrush(QColor(240, 200, 80));
            QPainterPath p;
            p.moveTo(1.5, 3.5);
            p.lineTo(6, 3.5);
            p.lineTo(7.5, 5);
            p.lineTo(s - 1.5, 5);
            p.lineTo(s - 1.5, s - 2.5);
            p.lineTo(1.5, s - 2.5);
            p.closeSubpath();
            g.drawPath(p);
            break;
        }
        case Glyph::Lock:
            g.setPen(QPen(QColor(90, 90, 90), 1.6));
            g.setBrush(Qt::NoBrush);
            // The half circle ends at y = 5.5, where the two straight legs take over down to the
            // body at 7.5. These coordinates are fixed rather than derived from s, so the lock
            // fits the 16 pixel icon square and doesn't scale.
            g.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
            g.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
            g.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
            g.setPen(QPen(QColor(120, 90, 10), 0.8));
            g.setBrush(QColor(230, 180, 40));
            g.drawRect(QRectF(3, 7.5, 10, 7));
            break;
        case Glyph::Person: Person(g, QPointF(c, c + 1.5), 1.0, enabled ? QColor(40, 170, 60) : QColor(90, 120, 190)); break;
        case Glyph::Group:
            Person(g, QPointF(5.5, c + 1.5), 0.8, QColor(150, 120, 200));
            Person(g, QPointF(10.5, c + 2.5), 0.9, QColor(110, 80, 180));
            break;
        case Glyph::Room:
            g.setPen(QPen(QColor(100, 70, 30), 0.8));
            g.setBrush(QColor(190, 140, 80));
            g.drawEllipse(QRectF(3, c + 1, s - 6, 5));
            Person(g, QPointF(4, c), 0.6, QColor(80, 140, 200));
            Person(g, QPointF(c, c - 2), 0.6, QColor(200, 120, 80));
            Person(g, QPointF(s - 4, c), 0.6, QColor(90, 170, 90));
            break;
    }
}

// A button face w x h with the glyph, raised or pressed; state 0 of a button that can be off
// draws its glyph grey.
QPixmap Face(int w, int h, Glyph glyph, bool pressed, bool enabled) {
    QPixmap p(w, h);
    p.fill(ui_SysColor(ui_COLOR_BTNFACE));
    QPainter g(&p);
    ui_DrawEdge(g, QRect(0, 0, w - 1, h - 1), !pressed);
    // Leaves room for the edge around the glyph: a 25 x 20 face gives a side of 15, placed at (5,
    // 2.5).
    const qreal side = std::min(w, h) - 5;
    // A pressed face shifts its glyph one pixel right and down, so the button seems to sink.
    g.translate((w - side) / 2 + (pressed ? 1 : 0), (h - side) / 2 + (pressed ? 1 : 0));
    DrawGlyph(g, glyph, side, enabled);
    return p;
}

// One button's pictures. A state takes two image numbers and an operation has ten, so five states,
// as join/leave has, is the most that fits before the numbers run into the next operation's.
struct ButtonLook {
    int operation;
    int w, h;
    std::vector<Glyph> states;  // the glyph of each state; state 0 is drawn off unless noted
    bool firstOn;
};

// The one table that both drawing and number lookup read, so the two agree on how many images a
// button has. Where the first two glyphs are equal, they are the off and on versions of the same
// picture. The access mode and toggle entries set firstOn because their state 0 is a real choice
// and not a disabled button.
const std::vector<ButtonLook>& Looks() {
    static const std::vector<ButtonLook> looks = {
        {av_UI_Dir_kPageUp, 20, 20, {Glyph::Up, Glyph::Up}, false},
        {av_UI_Dir_kPageDown, 20, 20, {Glyph::Down, Glyph::Down}, false},
        {av_UI_Dir_kRefresh, 20, 20, {Glyph::Refresh, Glyph::Refresh}, false},
        {av_UI_Dir_kBack, 20, 20, {Glyph::Back, Glyph::Back}, false},
        {av_UI_Dir_kBookmark, 25, 20, {Glyph::Bookmark, Glyph::Bookmark}, false},
        {av_UI_Dir_kCommandInfo, 25, 20, {Glyph::Info, Glyph::Info}, false},
        {av_UI_Dir_kHelp, 25, 20, {Glyph::Help, Glyph::Help}, false},
        {av_UI_Dir_kCreateDelete, 25, 20, {Glyph::Plus, Glyph::Plus, Glyph::Cross}, false},
        {av_UI_Dir_kConnect, 25, 20, {Glyph::Phone, Glyph::Phone, Glyph::HangUp}, false},
        {av_UI_Dir_kAccessMode, 20, 20, {Glyph::Accept, Glyph::Ask, Glyph::Busy}, true},
        {av_UI_Dir_kJoinLeave, 25, 20,
         {Glyph::JoinGroup, Glyph::JoinGroup, Glyph::JoinRoom, Glyph::LeaveGroup, Glyph::LeaveRoom}, false},
        {kToggle, 18, 18, {Glyph::Expand, Glyph::Collapse}, true},
    };
    return looks;
}

}  // namespace

// Fills the numbers that ui_DirImages_For() hands out; later calls return at once. It creates
// pixmaps, so the Qt application object must exist first.
void ui_DirImages_Make() {
    static bool made = false;
    if (made) return;
    made = true;
    for (const ButtonLook& b : Looks())
        for (size_t s = 0; s < b.states.size(); s++) {
            const bool enabled = s > 0 || b.firstOn;
            // Normal faces take the even offsets and pressed ones the odd. The toggle's state 1
            // gets 14100 + 150 + 2 = 14252, and its pressed face 14253.
            const int id = kImageBase + b.operation * 10 + static_cast<int>(2 * s);
            ui_SetBitmap(id, Face(b.w, b.h, b.states[s], false, enabled));
            ui_SetBitmap(id + 1, Face(b.w, b.h, b.states[s], true, enabled));
        }
}

// Computes numbers without drawing anything, so they refer to pictures only once
// ui_DirImages_Make() has run. An operation that has no entry in the table yields an empty list.
std::vector<int> ui_DirImages_For(int operation) {
    // The toggle's own number is private to this source, so callers ask for it with any negative
    // value and get 14250 to 14253.
    if (operation < 0) operation = kToggle;
    for (const ButtonLook& b : Looks())
        if (b.operation == operation) {
            std::vector<int> ids;
            for (size_t i = 0; i < 2 * b.states.size(); i++) ids.push_back(kImageBase + operation * 10 + static_cast<int>(i));
            return ids;
        }
    return {};
}

// Draws all the icons on the first call, which needs a running Qt application. The vector doesn't
// grow after that, so returned references stay valid.
const QPixmap& CDirListCtrl::Icon(int index) {
    static std::vector<QPixmap> icons;
    if (icons.empty()) {
        // The position in this array is the icon index stored in a row, so inserting an entry
        // would change the pictures of those after it. The None entries give blank transparent
        // images, not null ones.
        const Glyph glyphs[13] = {Glyph::Folder, Glyph::Lock,   Glyph::None, Glyph::Person, Glyph::None,
                                  Glyph::Group,  Glyph::Room,   Glyph::None, Glyph::Person, Glyph::Busy,
                                  Glyph::Ask,    Glyph::Accept, Glyph::Cross};
        for (int i = 0; i < 13; i++) {
            QPixmap p(16, 16);
            // A new pixmap's contents are undefined until filled; transparency lets the row's
            // background show around the glyph.
            p.fill(Qt::transparent);
            QPainter g(&p);
            // Icon 3 is the callable (green) person, icon 8 the plain (blue) one.
            DrawGlyph(g, glyphs[i], 16, i != 8);
            icons.push_back(p);
        }
    }
    static const QPixmap none;
    // An index outside 0 to 12, such as a row's default of -1, gives a null pixmap.
    return index >= 0 && index < 13 ? icons[static_cast<size_t>(index)] : none;
}
