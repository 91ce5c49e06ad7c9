/*
 * Paints bitmap buttons, a bitmap indicator and a flat toolbar, and answers the style queries
 * behind the toolbar's gripper and separators. A button's images come in pairs, resting then
 * pressed, so imageIndex_ holds the even number and painting picks the odd partner while the
 * button is down. SetBitmaps must come before SetStateCount, which can lower the image count but
 * not raise it. The toolbar's paintEvent asks its style for the handle; when that is
 * CProgramStyle, the request ends in drawPrimitive here, which shares ui_DrawEdge with the flat
 * buttons.
 */
#include "ui/controls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

#include "ui/resources.h"
#include "ui/windows.h"

namespace {
constexpr int kTipMax = 32;
}

// The second pen also paints over the bottom-left and top-right corners, so those two pixels take
// the colour of the lower and right sides.
void ui_DrawEdge(QPainter& p, const QRect& r, bool raised) {
    const QColor light = ui_SysColor(ui_COLOR_BTNHIGHLIGHT), dark = ui_SysColor(ui_COLOR_BTNSHADOW);
    p.setPen(raised ? light : dark);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(raised ? dark : light);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

// ---- CMyButton ----

CMyButton::CMyButton(QWidget* parent) : QAbstractButton(parent) {
    // Clicking a button never takes the focus from (or activates) the window that has it.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

bool CMyButton::Create(const QString& text, const QRect& rect, QWidget* parent, int id) {
    id_ = id;
    setParent(parent);
    setText(text);
    setGeometry(rect);
    SetTipText("default tip");
    show();
    return true;
}

void CMyButton::SetBitmaps(std::initializer_list<int> ids) {
    imageCount_ = 0;
    for (int id : ids) {
        if (imageCount_ == 10) break;
        bitmapIds_[imageCount_++] = id;
    }
    imageIndex_ = -2;  // SetState(0) must redraw
    SetState(0);
}

// A count of 0 keeps the images and stops clicks from cycling, for buttons whose state is set from
// outside. A count too large for the bitmaps is cut: with 4 images, 5 becomes 2.
void CMyButton::SetStateCount(int n) {
    if (2 * n > imageCount_) n = imageCount_ / 2;
    if (n != 0)
        imageCount_ = 2 * n;
    else
        noCycling_ = true;
    imageIndex_ = -2;
    SetState(0);
}

// State 3 rests on image 6 and shows 7 while pressed. active_ is set before the early return, so
// IsChecked() follows the call even when the picture stays the same.
void CMyButton::SetState(int i) {
    active_ = i != 0;
    if (imageIndex_ == 2 * i) return;
    imageIndex_ = 2 * i;
    if (imageCount_) update();
}

void CMyButton::SetTipText(const QString& text) {
    tip_ = text.left(kTipMax);
    setToolTip(tip_);
}

QSize CMyButton::sizeHint() const {
    QPixmap p;
    if (imageCount_ && ui_LoadBitmap(bitmapIds_[0], &p)) return p.size();
    return {32, 32};
}

void CMyButton::paintEvent(QPaintEvent*) {
    if (imageCount_ == 0) return;
    // OR with 1 turns 4 into 5. An index outside the images paints nothing.
    const int index = (isDown() || highlight_) ? (imageIndex_ | 1) : imageIndex_;
    if (index < 0 || index >= imageCount_) return;
    QPixmap p;
    if (!ui_LoadBitmap(bitmapIds_[index], &p)) return;
    QPainter g(this);
    g.drawPixmap(0, 0, p);  // from the bitmap's origin, not stretched
}

void CMyButton::mousePressEvent(QMouseEvent* e) {
    // The talk handler runs on the press, before the base class marks the button down.
    if (ptt_ && e->button() == Qt::LeftButton) ui_LocalVideo_OnTalkButton();
    QAbstractButton::mousePressEvent(e);
}

void CMyButton::mouseReleaseEvent(QMouseEvent* e) {
    // isDown() has to be read before the base handler runs, since that handler clears it.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && isDown() && !noCycling_) {
        // With 4 images, 0 gives 2, and 2 gives 4, which wraps to 0. active_ keeps the value of
        // the last SetState.
        imageIndex_ = (imageIndex_ | 1) + 1;
        if (imageIndex_ >= imageCount_) imageIndex_ = 0;
        update();
    }
    // The click reaches the parent after the state moved on, so it sees the new state.
    QAbstractButton::mouseReleaseEvent(e);
}

// ---- CMyIndicator ----

CMyIndicator::CMyIndicator(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setToolTip(tip_);
}

bool CMyIndicator::Create(const QRect& rect, QWidget* parent) {
    setParent(parent);
    setGeometry(rect);
    show();
    return true;
}

void CMyIndicator::SetImageIds(int a, int b, int c, int d) {
    ids_[0] = a;
    ids_[1] = b;
    ids_[2] = c;
    ids_[3] = d;
    imageCount_ = 4;
}

bool CMyIndicator::SetImage(int index) {
    clear();
    QPixmap p;
    if (index < 0 || index >= imageCount_ || !ui_LoadBitmap(ids_[index], &p)) return false;
    setPixmap(p);
    // Paints at once instead of waiting for the event loop, so the change shows even if the caller
    // goes on working.
    repaint();
    return true;
}

void CMyIndicator::SetTipText(const QString& text) {
    tip_ = text.left(kTipMax);
    setToolTip(tip_);
}

// ---- Flat toolbar ----

CFlatToolButton::CFlatToolButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setIconSize({32, 32});
    setFocusPolicy(Qt::NoFocus);
}

void CFlatToolButton::paintEvent(QPaintEvent*) {
    QPainter g(this);
    const QRect r = rect();
    g.fillRect(r, ui_SysColor(ui_COLOR_BTNFACE));
    const bool sunken = isDown() || isChecked();
    if (isEnabled() && (sunken || underMouse())) ui_DrawEdge(g, r, !sunken);
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    const QPixmap pm = icon().pixmap(iconSize(), mode);
    QPoint at((r.width() - pm.width()) / 2, (r.height() - pm.height()) / 2);
    if (sunken) at += QPoint(1, 1);
    g.drawPixmap(at, pm);
}

CFlatToolBar::CFlatToolBar(const QString& title, QWidget* parent) : QToolBar(title, parent) {
    setIconSize({32, 32});
    setAllowedAreas(Qt::AllToolBarAreas);
}

// The icon is put on the action, so other widgets showing the action get it too; if the bitmap
// does not load, the action keeps the icon it had.
CFlatToolButton* CFlatToolBar::AddButton(QAction* action, int bitmapId) {
    QPixmap p;
    if (ui_LoadBitmap(bitmapId, &p)) action->setIcon(QIcon(p));
    auto* b = new CFlatToolButton(this);
    b->setDefaultAction(action);
    addWidget(b);
    return b;
}

void CFlatToolBar::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), ui_SysColor(ui_COLOR_BTNFACE));
    // The base paintEvent is not called, so the handle has to be drawn here, and only a docked,
    // movable toolbar gets one.
    if (isFloating() || !isMovable()) return;
    QStyleOptionToolBar opt;
    initStyleOption(&opt);
    const int extent = style()->pixelMetric(QStyle::PM_ToolBarHandleExtent, &opt, this);
    opt.rect = orientation() == Qt::Horizontal ? QRect(0, 0, extent, height()) : QRect(0, 0, width(), extent);
    style()->drawPrimitive(QStyle::PE_IndicatorToolBarHandle, &opt, &g, this);
}

// ---- Style ----

void CProgramStyle::drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const {
    if (pe == PE_IndicatorToolBarHandle) {
        // Two raised bars three pixels thick, four apart, inside the handle shrunk by one.
        const QRect r = opt->rect.adjusted(1, 1, -1, -1);
        const bool horizontal = opt->state & State_Horizontal;
        // On a horizontal toolbar with the handle at 0, the bars cover x 2 to 4 and 6 to 8 of its
        // 12 pixels.
        for (int i = 0; i < 2; i++) {
            const QRect bar = horizontal ? QRect(r.left() + 1 + 4 * i, r.top() + 1, 3, r.height() - 2)
                                         : QRect(r.left() + 1, r.top() + 1 + 4 * i, r.width() - 2, 3);
            ui_DrawEdge(*p, bar, true);
        }
        return;
    }
    if (pe == PE_IndicatorToolBarSeparator) {
        // An etched line two pixels thick across the middle of the separator.
        const QRect r = opt->rect;
        const QColor dark = ui_SysColor(ui_COLOR_BTNSHADOW), light = ui_SysColor(ui_COLOR_BTNHIGHLIGHT);
        if (opt->state & State_Horizontal) {
            // For a separator 8 wide starting at 0 the centre is 3, so dark goes at x 2 and light
            // at 3.
            const int x = r.center().x();
            p->setPen(dark);
            p->drawLine(x - 1, r.top() + 2, x - 1, r.bottom() - 2);
            p->setPen(light);
            p->drawLine(x, r.top() + 2, x, r.bottom() - 2);
        } else {
            const int y = r.center().y();
            p->setPen(dark);
            p->drawLine(r.left() + 2, y - 1, r.right() - 2, y - 1);
            p->setPen(light);
            p->drawLine(r.left() + 2, y, r.right() - 2, y);
        }
        return;
    }
    QProxyStyle::drawPrimitive(pe, opt, p, w);
}

int CProgramStyle::pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const {
    switch (m) {
        case PM_ToolBarHandleExtent:
            return 12;
        case PM_ToolBarSeparatorExtent:
            return 8;
        case PM_ToolBarItemSpacing:
            return 0;
        case PM_ToolBarFrameWidth:
            return 1;
        default:
            return QProxyStyle::pixelMetric(m, opt, w);
    }
}
