/*
 * Moves and stretches a dialog's controls as it is resized, working from their starting places
 * each time, so rounding does not add up over many resizes. A derived dialog lists its controls
 * with AddControl and then calls InitFlex, which records the starting size and lets resizeEvent
 * pass sizes on to CFlexLayout. The layout takes the controls' places on the first Resize that
 * finds them. OK and apply share one path: ReadControls, then Validate with the user value.
 */
#include "ui/flex_dialog.h"

#include <QAbstractButton>
#include <QResizeEvent>

#include <algorithm>

const CFlexHorzAnchor CFlexHorzAnchor::fixed{0, 0};
const CFlexHorzAnchor CFlexHorzAnchor::moving{1, 1};
const CFlexHorzAnchor CFlexHorzAnchor::stretching{0, 1};
const CFlexVertAnchor CFlexVertAnchor::fixed{0, 0};
const CFlexVertAnchor CFlexVertAnchor::moving{1, 1};
const CFlexVertAnchor CFlexVertAnchor::stretching{0, 1};

// ---- Layout ----

void CFlexLayout::Add(int id, const CFlexHorzAnchor& h, const CFlexVertAnchor& v) {
    entries_.push_back(Entry{id, QRect(), h.Clone(), v.Clone()});
}

void CFlexLayout::SetInitialSize(int width, int height) {
    initialWidth_ = width;
    initialHeight_ = height;
}

QWidget* CFlexLayout::Control(int id) const {
    return dialog_->findChild<QWidget*>(QString::number(id));
}

bool CFlexLayout::Capture() {
    // Places are gathered aside first, so a missing control leaves the entries untouched and the
    // next Resize tries again.
    std::vector<QRect> places;
    for (const Entry& e : entries_) {
        const QWidget* c = Control(e.id);
        if (!c) return false;
        places.emplace_back(c->mapTo(dialog_, QPoint(0, 0)), c->size());
    }
    for (size_t i = 0; i < entries_.size(); i++) {
        entries_[i].initial = places[i];
        entries_[i].h->Prepare(dialog_, initialWidth_);
        entries_[i].v->Prepare(dialog_, initialHeight_);
    }
    captured_ = true;
    return true;
}

QRect CFlexLayout::Place(const QRect& initial, const CFlexHorzAnchor& h, const CFlexVertAnchor& v, int dx, int dy) {
    dx = std::max(dx, 0);
    dy = std::max(dy, 0);
    // Edges as the dialog coordinates give them: right and bottom one past the control.
    const int left = initial.x() + static_cast<int>(h.leading * static_cast<float>(dx));
    const int right = initial.x() + initial.width() + static_cast<int>(h.trailing * static_cast<float>(dx));
    const int top = initial.y() + static_cast<int>(v.leading * static_cast<float>(dy));
    const int bottom = initial.y() + initial.height() + static_cast<int>(v.trailing * static_cast<float>(dy));
    return QRect(left, top, std::max(right - left, 0), std::max(bottom - top, 0));
}

void CFlexLayout::Resize(int width, int height) {
    if (entries_.empty()) return;
    if (!captured_ && !Capture()) return;
    const int dx = width - initialWidth_;
    const int dy = height - initialHeight_;
    // Entries are handled in the order added, and a container must come before the controls inside
    // it: the translation below uses the parent's current position, so a parent moved later would
    // carry its children along a second time.
    for (const Entry& e : entries_) {
        QWidget* c = Control(e.id);
        if (!c) continue;
        QRect r = Place(e.initial, *e.h, *e.v, dx, dy);
        if (QWidget* parent = c->parentWidget(); parent && parent != dialog_)
            r.translate(-parent->mapTo(dialog_, QPoint(0, 0)));
        c->setGeometry(r);
        c->update();
    }
    dialog_->update();
}

// ---- Dialog ----

CRZFlexDialog::CRZFlexDialog(QWidget* parent, int userValue, Qt::WindowFlags flags)
    : QDialog(parent, flags), layout_(this), userValue_(userValue) {}

void CRZFlexDialog::AddControl(int id, const CFlexHorzAnchor& h, const CFlexVertAnchor& v) { layout_.Add(id, h, v); }

bool CRZFlexDialog::Validate(int) { return true; }

void CRZFlexDialog::InitFlex() {
    setMinimumSize(size());
    layout_.SetInitialSize(width(), height());
    ready_ = true;
    if (auto* apply = findChild<QWidget*>(QString::number(ui_kFlexApplyId))) {
        apply->setEnabled(false);
        if (auto* button = qobject_cast<QAbstractButton*>(apply))
            connect(button, &QAbstractButton::clicked, this, &CRZFlexDialog::OnApply);
    }
}

void CRZFlexDialog::accept() {
    if (ReadControls() && Validate(userValue_)) QDialog::accept();
}

void CRZFlexDialog::OnApply() {
    // A failed read or check leaves the button enabled, so the user can correct the entry and
    // apply again.
    if (!ReadControls() || !Validate(userValue_)) return;
    if (auto* apply = findChild<QWidget*>(QString::number(ui_kFlexApplyId))) apply->setEnabled(false);
}

void CRZFlexDialog::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    if (!ready_ || isMinimized()) return;
    layout_.Resize(e->size().width(), e->size().height());
}
