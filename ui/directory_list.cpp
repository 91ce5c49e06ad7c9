// The directory window's owner-drawn list: rows from the row cache, each with its lock or screening
// icon, its own icon, a label in the font its state asks for, and the further columns.
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include "ui/controls.h"
#include "ui/directory_window.h"

namespace {

constexpr int kFrame = 2;  // the sunken edge around the rows
constexpr int kIcon = 16;

// The icon drawn as selected: tinted with the highlight colour.
QPixmap Tinted(const QPixmap& icon, const QColor& highlight) {
    // The copy shares its pixels with icon until the painter opens on it; then it gets its own, so
    // the caller's image stays untinted.
    QPixmap p = icon;
    QPainter g(&p);
    // Colours just the icon's own pixels: where it is transparent, the tint leaves it so.
    g.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    QColor tint = highlight;
    tint.setAlpha(110);
    g.fillRect(p.rect(), tint);
    return p;
}

// The lock or screening icon a row's state asks for, or -1.
int StateIcon(uint32_t state) {
    // The order sets the priority: a row with several of these bits shows the icon of the first
    // match.
    if (state & ui_kDirRowLocked) return 1;
    if (state & ui_kDirRowAccept) return 11;
    if (state & ui_kDirRowAsk) return 10;
    if (state & ui_kDirRowBusy) return 9;
    if (state & ui_kDirRowBlacklisted) return 12;
    return -1;
}

}  // namespace

CDirListCtrl::CDirListCtrl(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f("MS Sans Serif");
    f.setPointSize(8);
    setFont(f);
    bold_ = f;
    bold_.setBold(true);
    italic_ = f;
    italic_.setItalic(true);
}

void CDirListCtrl::SetColumns(const std::vector<Column>& columns) {
    columns_ = columns;
    update();
}

void CDirListCtrl::DeleteAllItems() {
    // Clears the whole cache, not just the rows in use, because RowAt can raise count_ over rows
    // that have not been filled since.
    for (Row& r : rows_) r = Row{};
    count_ = 0;
    selected_ = -1;
    update();
}

// Asking for a row makes it part of the list: RowAt(3) on an empty list raises count_ to 4. Check
// the index against RowCount() first when that is not wanted. Out-of-range indexes are pulled to
// the first or last cache row.
CDirListCtrl::Row& CDirListCtrl::RowAt(int i) {
    if (i < 0) i = 0;
    if (i >= kCacheRows) i = kCacheRows - 1;
    if (i >= count_) count_ = i + 1;
    return rows_[static_cast<size_t>(i)];
}

int CDirListCtrl::RowHeight() const { return std::max(kIcon, fontMetrics().height()) + 2; }

QRect CDirListCtrl::RowRect(int i) const {
    const int h = RowHeight();
    return QRect(kFrame, kFrame + i * h, width() - 2 * kFrame, h);
}

// Counts whole rows: 100 pixels high with rows of 18 gives 96 / 18 = 5.
int CDirListCtrl::CountPerPage() const {
    const int inner = height() - 2 * kFrame;
    return inner > 0 ? inner / RowHeight() : 0;
}

int CDirListCtrl::HitTest(QPoint at, bool* iconClick) const {
    // Written before the range tests, so the caller gets a value even when the result is -1. The
    // first 16 pixels are the place of the lock or screening icon.
    if (iconClick) *iconClick = at.x() - kFrame < kIcon;
    const int y = at.y() - kFrame;
    // Negative y has to be caught before the division, which would round -5 / 18 to 0 and hit the
    // first row.
    if (y < 0 || at.x() < kFrame || at.x() >= width() - kFrame) return -1;
    const int row = y / RowHeight();
    return row < count_ ? row : -1;
}

void CDirListCtrl::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), palette().color(QPalette::Base));
    for (int i = 0; i < count_; i++) {
        const QRect r = RowRect(i);
        // A last row that fits only in part is still drawn, and DrawItem clips it.
        if (r.top() >= height() - kFrame) break;
        DrawItem(g, i, r);
    }
    g.setClipping(false);
    ui_DrawEdge(g, rect().adjusted(0, 0, -1, -1), false);
    ui_DrawEdge(g, rect().adjusted(1, 1, -2, -2), false);
}

void CDirListCtrl::DrawItem(QPainter& g, int index, const QRect& r) {
    const Row& row = rows_[static_cast<size_t>(index)];
    const bool empty = row.state & ui_kDirRowEmpty;
    // The selection is always shown.
    const bool highlighted = index == selected_ && !empty;
    const QColor highlight = palette().color(QPalette::Highlight);
    g.setClipRect(r.intersected(rect().adjusted(kFrame, kFrame, -kFrame, -kFrame)));
    g.fillRect(r, highlighted ? highlight : palette().color(QPalette::Base));
    const QColor ink = highlighted ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Text);
    const int spaceWidth = fontMetrics().horizontalAdvance(' ');
    const int col0 = columns_.empty() ? r.width() : columns_[0].width;
    int x = r.left();
    if (!empty) {
        const int top = r.top() + (r.height() - kIcon) / 2;
        const int stateIcon = StateIcon(row.state);
        if (stateIcon >= 0)
            g.drawPixmap(x, top, highlighted ? Tinted(Icon(stateIcon), highlight) : Icon(stateIcon));
        if (row.icon >= 0)
            g.drawPixmap(x + kIcon, top, highlighted ? Tinted(Icon(row.icon), highlight) : Icon(row.icon));
        // Advances past both icon places even if one was not drawn, so the labels line up.
        x += 2 * kIcon;
    }
    x += spaceWidth;
    const QFont& labelFont = (row.state & ui_kDirRowConnected) ? bold_ : (row.state & ui_kDirRowBlacklistedUser) ? italic_ : font();
    g.setFont(labelFont);
    g.setPen(ink);
    // An empty row's message may run across the full width, past the first column.
    const int labelWidth = r.left() + (empty ? r.width() : col0) - x;
    if (labelWidth > 0) {
        // Measured in the label's own font, since bold text can be wider than the widget's regular
        // font.
        const QString label = QFontMetrics(labelFont).elidedText(row.label, Qt::ElideRight, labelWidth);
        g.drawText(QRect(x, r.top(), labelWidth, r.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, label);
    }
    g.setFont(font());
    int left = r.left() + col0;
    const QString* texts[2] = {&row.text1, &row.text2};
    for (size_t c = 1; !empty && c < columns_.size() && c <= 2; c++) {
        const int inset = 2 * spaceWidth;
        const QRect cell(left + inset, r.top(), columns_[c].width - 2 * inset, r.height());
        // Moved on before the width test, so a column too narrow to draw still takes its space.
        left += columns_[c].width;
        if (cell.width() <= 0) continue;
        const QString text = fontMetrics().elidedText(*texts[c - 1], Qt::ElideRight, cell.width());
        g.drawText(cell, columns_[c].align | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    if (highlighted && hasFocus()) {
        QStyleOptionFocusRect o;
        o.initFrom(this);
        o.rect = r;
        o.backgroundColor = highlight;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &g, this);
    }
    g.setClipping(false);
}

void CDirListCtrl::mousePressEvent(QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    if (e->button() != Qt::LeftButton) return;
    const int row = HitTest(e->position().toPoint(), &iconClick_);
    if (row >= 0 && onClick) onClick(row, iconClick_);
    iconClick_ = false;
}

// The first press of a double click has already gone through mousePressEvent, so onClick runs
// before onDoubleClick; the second press comes here instead.
void CDirListCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const int row = HitTest(e->position().toPoint(), nullptr);
    if (row >= 0 && onDoubleClick) onDoubleClick(row);
}
