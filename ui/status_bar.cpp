/*
 * Draws a bar of panes that show text, a bitmap or a progress control, and moves the scrolling
 * ones. Two vectors run in parallel, panes_ for layout and text and info_ for colours, content and
 * flags; SetIndicators sizes both together, and the setters ignore an index outside them. Setters
 * change this state and ask for a repaint. paintEvent does the rest: it places each pane with
 * GetItemRect, draws it, advances its scroll offsets and starts or stops the timer, whose ticks
 * only ask for the next repaint.
 */
#include "ui/status_bar.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>

#include "platform/prompts.h"

#include "ui/controls.h"
#include "ui/resources.h"

// PaneInfo does not know which bar it belongs to, so SetFlags takes the parent of a new progress
// control from here. The constructor and SetPaneStyle point it at their bar, and the destructor
// clears it if it still points there.
CMultiPaneStatusBar* ui_CurrentStatusBar = nullptr;

namespace {

// Integer halves of each channel: (240, 240, 241) becomes (120, 120, 120).
QColor Halved(QColor c) { return QColor(c.red() / 2, c.green() / 2, c.blue() / 2); }

// Starts at left and top; each flag replaces the alignment of its own axis only. The later test
// wins, so centre and right together give right.
Qt::Alignment AlignmentOf(uint32_t format) {
    Qt::Alignment a = Qt::AlignLeft | Qt::AlignTop;
    if (format & ui_DT_CENTER) a = (a & ~Qt::AlignHorizontal_Mask) | Qt::AlignHCenter;
    if (format & ui_DT_RIGHT) a = (a & ~Qt::AlignHorizontal_Mask) | Qt::AlignRight;
    if (format & ui_DT_VCENTER) a = (a & ~Qt::AlignVertical_Mask) | Qt::AlignVCenter;
    if (format & ui_DT_BOTTOM) a = (a & ~Qt::AlignVertical_Mask) | Qt::AlignBottom;
    return a;
}

// One step of a marquee offset: tiled ones wrap to 1, the others re-enter from the far edge.
void Step(int* offset, int extent, bool tiled, int paneExtent) {
    (*offset)++;
    // With extent 50, a tiled offset runs up to 50 and then to 1: a shift by 50 looks the same as
    // none, so the movement has no jump. Untiled content in a pane 100 wide goes to -100 instead,
    // which puts its start at the far edge.
    if (*offset > extent) *offset = tiled ? 1 : -paneExtent;
}

// Moves a scrolling pane's content on by one step in each direction it scrolls, shifting r with it.
void Scroll(CMultiPaneStatusBar::PaneInfo& info, QRect& r, int w, int ht, bool tiled) {
    if (info.flags & ui_SBF_HScroll) {
        Step(&info.hScroll, w, tiled, r.width());
        // setLeft keeps the right edge, so the rectangle grows or shrinks and does not move.
        // Tiling loops therefore start outside the pane and still reach its right side; an offset
        // of -100 in a pane 100 wide leaves width 0.
        r.setLeft(r.left() - info.hScroll);
    }
    if (info.flags & ui_SBF_VScroll) {
        Step(&info.vScroll, ht, tiled, r.height());
        r.setTop(r.top() - info.vScroll);
    }
}

}  // namespace

// ---- PaneInfo ----

CMultiPaneStatusBar::PaneInfo::PaneInfo()
    : disabledText(Halved(ui_SysColor(ui_COLOR_MENU))),
      enabledText(ui_SysColor(ui_COLOR_MENUTEXT)),
      disabledBack(ui_SysColor(ui_COLOR_MENU)),
      enabledBack(ui_SysColor(ui_COLOR_MENU)),
      font(QApplication::font()) {}

// The progress control is left out of the copy: the destructor deletes child, so two owners of one
// control would delete it twice.
CMultiPaneStatusBar::PaneInfo::PaneInfo(const PaneInfo& o)
    : disabledText(o.disabledText), enabledText(o.enabledText), disabledBack(o.disabledBack),
      enabledBack(o.enabledBack), disabledString(o.disabledString), enabledString(o.enabledString),
      font(o.font), flags(o.flags), hScroll(o.hScroll), vScroll(o.vScroll) {}

CMultiPaneStatusBar::PaneInfo& CMultiPaneStatusBar::PaneInfo::operator=(const PaneInfo& o) {
    // Without this check, assigning a pane to itself would delete its progress control.
    if (this == &o) return *this;
    // The target gives up its own control and gets none from the source, even if the copied flags
    // ask for progress. SetFlags is what creates one.
    delete child;
    child = nullptr;
    disabledText = o.disabledText;
    enabledText = o.enabledText;
    disabledBack = o.disabledBack;
    enabledBack = o.enabledBack;
    disabledString = o.disabledString;
    enabledString = o.enabledString;
    font = o.font;
    flags = o.flags;
    hScroll = o.hScroll;
    vScroll = o.vScroll;
    return *this;
}

CMultiPaneStatusBar::PaneInfo::~PaneInfo() { delete child; }

void CMultiPaneStatusBar::PaneInfo::SetFlags(uint32_t f) {
    flags = f;
    if (f & ui_SBF_Progress) {
        // A control that exists already is kept, so setting the flags again does not lose its
        // progress value.
        if (!child) {
            child = new QProgressBar(ui_CurrentStatusBar);
            child->setTextVisible(false);
            // The control has no area until paintEvent gives it the pane's rectangle.
            child->setGeometry(QRect());
            // A smooth bar fills continuously; the other draws blocks.
            if (!(f & ui_SBF_Smooth)) child->setStyleSheet("QProgressBar::chunk { width: 8px; margin: 1px; }");
            // A child created after its parent became visible stays hidden until it is shown
            // explicitly.
            child->show();
        }
    } else if (child) {
        delete child;
        child = nullptr;
    }
}

void CMultiPaneStatusBar::PaneInfo::SetTextColors(QColor enabled, QColor disabled) {
    enabledText = enabled;
    // An invalid disabled colour means the default, the same halved menu colour the constructor
    // uses.
    disabledText = disabled.isValid() ? disabled : Halved(ui_SysColor(ui_COLOR_MENU));
}

void CMultiPaneStatusBar::PaneInfo::SetBackColors(QColor enabled, QColor disabled) {
    enabledBack = enabled;
    disabledBack = disabled.isValid() ? disabled : ui_SysColor(ui_COLOR_MENU);
}

// ---- The bar ----

CMultiPaneStatusBar::CMultiPaneStatusBar(QWidget* parent) : QWidget(parent) {
    ui_CurrentStatusBar = this;
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, mouse moves would arrive only while a button is held.
    setMouseTracking(true);
}

CMultiPaneStatusBar::~CMultiPaneStatusBar() {
    timer_.stop();
    info_.clear();  // deletes the progress controls
    if (ui_CurrentStatusBar == this) ui_CurrentStatusBar = nullptr;
}

bool CMultiPaneStatusBar::Create(QWidget* owner, const int* ids, int count, uint32_t pane0Style) {
    owner_ = owner;
    // A parent given to the constructor is kept. setParent hides a widget, which is one reason for
    // the show() below.
    if (owner && !parentWidget()) setParent(owner);
    if (!SetIndicators(ids, count)) {
        plat_Prompt_Message("Unable to create Statusbar.", plat_PromptIcon::Exclamation);
        return false;
    }
    if (!panes_.empty()) panes_[0].style = pane0Style;
    show();
    return true;
}

bool CMultiPaneStatusBar::SetIndicators(const int* ids, int count) {
    // A count of 0 is valid, even with null ids, and leaves the bar without panes.
    if (count < 0 || (count > 0 && !ids)) return false;
    panes_.assign(static_cast<size_t>(count), Pane{});
    for (int i = 0; i < count; i++) panes_[static_cast<size_t>(i)].id = ids[i];
    // Clearing first makes every pane start from default colours and flags and deletes the old
    // progress controls; resize alone would keep the existing entries.
    info_.clear();
    info_.resize(static_cast<size_t>(count));
    update();
    return true;
}

void CMultiPaneStatusBar::SetPaneStyle(int i, uint32_t flags) {
    if (i < 0 || i >= PaneCount()) return;
    // Must come before SetFlags, which may create a progress control as a child of the current
    // bar.
    ui_CurrentStatusBar = this;
    info_[static_cast<size_t>(i)].SetFlags(flags);
    update();
}

void CMultiPaneStatusBar::SetPaneTextColors(int i, QColor enabled, QColor disabled) {
    if (i < 0 || i >= PaneCount()) return;
    info_[static_cast<size_t>(i)].SetTextColors(enabled, disabled);
    update();
}

void CMultiPaneStatusBar::SetPaneBkColors(int i, QColor enabled, QColor disabled) {
    if (i < 0 || i >= PaneCount()) return;
    info_[static_cast<size_t>(i)].SetBackColors(enabled, disabled);
    update();
}

void CMultiPaneStatusBar::SetPaneInfo(int i, int id, uint32_t style, int width) {
    if (i < 0 || i >= PaneCount()) return;
    // Replaces id, style and width but carries the pane's text over.
    panes_[static_cast<size_t>(i)] = Pane{id, style, width, panes_[static_cast<size_t>(i)].text};
    update();
}

void CMultiPaneStatusBar::SetPaneText(int i, const QString& text) {
    // Unchanged text returns early: a repaint costs drawing and also moves scrolling panes on by a
    // step.
    if (i < 0 || i >= PaneCount() || panes_[static_cast<size_t>(i)].text == text) return;
    panes_[static_cast<size_t>(i)].text = text;
    update(GetItemRect(i));
}

QSize CMultiPaneStatusBar::sizeHint() const {
    int width = 0;
    for (const Pane& p : panes_) width += p.width + 2;
    return {width, QFontMetrics(font()).height() + 8};
}

bool CMultiPaneStatusBar::HasGrip() const {
    // Only a window the user can size has the grip: not a maximised one, nor one of fixed size.
    const QWidget* w = window();
    return !(w && (w->isMaximized() || w->minimumSize() == w->maximumSize()));
}

QRect CMultiPaneStatusBar::GetItemRect(int i) const {
    // Panes sit side by side after a top border, two pixels apart; the stretching pane takes what
    // the others leave, and the size grip keeps the right corner free.
    const int top = 3, bottom = height() - 2;
    const int grip = HasGrip() ? 16 : 0;
    int fixed = 0, stretch = -1;
    for (int k = 0; k < PaneCount(); k++) {
        if (panes_[static_cast<size_t>(k)].style & ui_SBPS_STRETCH) {
            if (stretch < 0) stretch = k;
        } else {
            fixed += panes_[static_cast<size_t>(k)].width;
        }
    }
    // For a bar 400 wide with a grip, one stretching pane and two others of 80 and 60, spare is
    // 400 - 4 - 16 - 140 - 4 = 236. With the stretching pane first, the panes start at 2, 240 and
    // 322 and end at 382, just before the margin and the grip. A bar too narrow gives 0, not a
    // negative width.
    const int spare = std::max(0, width() - 4 - grip - fixed - 2 * std::max(0, PaneCount() - 1));
    int x = 2;
    for (int k = 0; k < PaneCount(); k++) {
        const int w = k == stretch ? spare : panes_[static_cast<size_t>(k)].width;
        if (k == i) return QRect(x, top, w, bottom - top);
        x += w + 2;
    }
    return {};
}

void CMultiPaneStatusBar::paintEvent(QPaintEvent*) {
    // All drawing goes to a pixmap that is copied over the whole widget at the end.
    // WA_OpaquePaintEvent requires this full cover, as Qt no longer erases the background.
    QPixmap buffer(size());
    buffer.fill(ui_SysColor(ui_COLOR_BTNFACE));
    QPainter g(&buffer);
    // The top border line.
    g.setPen(ui_SysColor(ui_COLOR_BTNSHADOW));
    g.drawLine(0, 0, width(), 0);
    g.setPen(ui_SysColor(ui_COLOR_BTNHIGHLIGHT));
    g.drawLine(0, 1, width(), 1);

    bool animate = false;
    for (int i = 0; i < PaneCount(); i++) {
        const Pane& pane = panes_[static_cast<size_t>(i)];
        PaneInfo& info = info_[static_cast<size_t>(i)];
        QRect r = GetItemRect(i);
        // Skipped before its animation flag is looked at, so a pane without width does not keep
        // the timer running.
        if (r.width() <= 0) continue;
        if (pane.style & ui_SBPS_POPOUT)
            ui_DrawEdge(g, r, true);
        else if (!(pane.style & ui_SBPS_NOBORDERS))
            ui_DrawEdge(g, r, false);
        const bool enabled = !(pane.style & ui_SBPS_DISABLED);
        r.adjust(1, 1, -1, -1);
        g.fillRect(r, enabled ? info.enabledBack : info.disabledBack);
        // The clip, font and pen set for one pane are undone by restore() before the next one is
        // drawn.
        g.save();
        g.setClipRect(r);
        // One kind of content per pane: text goes before a bitmap, and a bitmap before progress.
        if (info.flags & (ui_SBF_Text | ui_SBF_Text2))
            PaintText(g, info, r, enabled, i);
        else if (info.flags & ui_SBF_Bitmap)
            PaintBitmap(g, info, r, enabled);
        else if ((info.flags & ui_SBF_Progress) && info.child)
            info.child->setGeometry(r.adjusted(-1, -1, 1, 1));
        g.restore();
        if (info.flags & ui_SBF_AnimateMask) animate = true;
    }
    // One step every 100 ms. The isActive test matters because starting a running timer would
    // begin its interval anew at each repaint.
    if (animate && !timer_.isActive()) timer_.start(100, this);
    if (!animate && timer_.isActive()) timer_.stop();

    if (HasGrip()) {
        const int right = width(), bottom = height();
        for (int i = 1; i <= 17; i++) {
            const int m = i % 4;
            if (m == 2) continue;
            g.setPen(m == 1 ? ui_SysColor(ui_COLOR_BTNHIGHLIGHT) : ui_SysColor(ui_COLOR_BTNSHADOW));
            g.drawLine(right - i, bottom, right, bottom - i);
        }
    }
    g.end();
    QPainter(this).drawPixmap(0, 0, buffer);
}

void CMultiPaneStatusBar::PaintText(QPainter& g, PaneInfo& info, QRect r, bool enabled, int pane) {
    QString text = enabled ? info.enabledString : info.disabledString;
    // The pane's plain text stands in when the string for the current state is empty.
    if (text.isEmpty()) text = panes_[static_cast<size_t>(pane)].text;
    if (text.isEmpty()) return;
    g.setFont(info.font);
    g.setPen(enabled ? info.enabledText : info.disabledText);
    uint32_t format = info.flags & ui_SBF_FormatMask;
    const bool h = info.flags & ui_SBF_HScroll, v = info.flags & ui_SBF_VScroll;
    if (h) format &= 0xFFFFC;
    const QFontMetrics fm(info.font);
    if (info.flags & ui_SBF_Tile) {
        text += "  ";
        // The two spaces added above separate the copies. At least 1 for both sizes keeps the
        // loops below advancing.
        const int w = std::max(1, fm.horizontalAdvance(text)), ht = std::max(1, fm.height());
        Scroll(info, r, w, ht, true);
        // Scrolling both ways fills the pane with copies; sideways only draws one row, vertically
        // only one column, and without scrolling a single copy is drawn.
        for (int y = r.top(); y <= r.bottom(); y += ht) {
            for (int x = r.left(); x <= r.right(); x += w) {
                g.drawText(QRect(x, y, w, ht), static_cast<int>(AlignmentOf(format)), text);
                if (!h && v) break;
                if (!h && !v) return;
            }
            if (h && !v) return;
        }
        return;
    }
    const int w = fm.horizontalAdvance(text), ht = fm.height();
    Scroll(info, r, w, ht, false);
    g.drawText(r, static_cast<int>(AlignmentOf(format) | Qt::TextSingleLine), text);
}

void CMultiPaneStatusBar::PaintBitmap(QPainter& g, PaneInfo& info, QRect r, bool enabled) {
    const QString name = enabled ? info.enabledString : info.disabledString;
    bool ok = false;
    // The string holds the bitmap's resource number in decimal, such as "12"; text that is no
    // number, or a number that does not load, draws nothing.
    const int id = name.toInt(&ok);
    QPixmap bmp;
    if (!ok || !ui_LoadBitmap(id, &bmp)) return;
    const int w = bmp.width(), ht = bmp.height();
    const bool h = info.flags & ui_SBF_HScroll, v = info.flags & ui_SBF_VScroll;
    if (info.flags & ui_SBF_Tile) {
        Scroll(info, r, w, ht, true);
        // Unlike text, a tiled bitmap that does not scroll fills the whole pane.
        if (h && !v) {
            for (int x = r.left(); x < r.right(); x += w) g.drawPixmap(x, r.top(), bmp);
        } else if (v && !h) {
            for (int y = r.top(); y < r.bottom(); y += ht) g.drawPixmap(r.left(), y, bmp);
        } else {
            for (int y = r.top(); y < r.bottom(); y += ht)
                for (int x = r.left(); x < r.right(); x += w) g.drawPixmap(x, y, bmp);
        }
        return;
    }
    Scroll(info, r, w, ht, false);
    // Scrolling takes precedence over stretching and alignment; r already carries the shift.
    if (h || v) {
        g.drawPixmap(r.topLeft(), bmp);
        return;
    }
    if (info.flags & ui_SBF_Stretch) {
        g.drawPixmap(r, bmp);
        return;
    }
    const uint32_t f = info.flags & ui_SBF_FormatMask;
    QPoint at = r.topLeft();
    // QRect::right() is the last pixel inside, hence the + 1: with left 10, width 100 and a bitmap
    // 30 wide, right() is 109 and x is 80, so the bitmap covers 80 to 109.
    if (f & ui_DT_RIGHT) at.setX(r.right() + 1 - w);
    if (f & ui_DT_CENTER) at.setX(r.left() + (r.width() - w) / 2);
    if (f & ui_DT_BOTTOM) at.setY(r.bottom() + 1 - ht);
    if (f & ui_DT_VCENTER) at.setY(r.top() + (r.height() - ht) / 2);
    g.drawPixmap(at, bmp, QRect(0, 0, r.right() + 1 - at.x(), r.bottom() + 1 - at.y()));
}

void CMultiPaneStatusBar::timerEvent(QTimerEvent* e) {
    if (e->timerId() == timer_.timerId())
        update();
    else
        QWidget::timerEvent(e);
}

void CMultiPaneStatusBar::Forward(QMouseEvent* e) {
    // The owner gets a copy with the positions unchanged, that is, relative to the bar. The test
    // against this prevents the bar from sending events to itself.
    if (owner_ && owner_ != this) {
        QMouseEvent copy(e->type(), e->position(), e->scenePosition(), e->globalPosition(), e->button(), e->buttons(),
                         e->modifiers());
        QApplication::sendEvent(owner_, &copy);
    }
    // An accepted event is not passed on to the parent by Qt, so an owner that is also the parent
    // does not receive it twice.
    e->accept();
}
