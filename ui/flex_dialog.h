// The resizable dialog base: each control follows the dialog's size by a horizontal and a vertical
// anchor, and the dialog never becomes smaller than it started. Controls are named by their id
// (the widget's object name is the number).
#pragma once
#include <QDialog>
#include <QRect>

#include <memory>
#include <vector>

// The factors by which a control's leading edge (left or top) and trailing edge (right or bottom)
// follow the dialog's growth. Fixed (0, 0) keeps place and size, moving (1, 1) goes with the far
// edge, stretching (0, 1) grows.
template <class Axis>
class CFlexAnchor {
public:
    CFlexAnchor(float leading, float trailing) : leading(leading), trailing(trailing) {}
    virtual ~CFlexAnchor() = default;
    virtual std::unique_ptr<Axis> Clone() const { return std::make_unique<Axis>(static_cast<const Axis&>(*this)); }
    // Called when the control's place is taken, with the dialog's initial client width or height.
    virtual void Prepare(QWidget*, int) {}
    float leading;
    float trailing;
};

class CFlexHorzAnchor : public CFlexAnchor<CFlexHorzAnchor> {
public:
    using CFlexAnchor::CFlexAnchor;
    static const CFlexHorzAnchor fixed, moving, stretching;
};

class CFlexVertAnchor : public CFlexAnchor<CFlexVertAnchor> {
public:
    using CFlexAnchor::CFlexAnchor;
    static const CFlexVertAnchor fixed, moving, stretching;
};

// The controls of one dialog with their anchors and the places they started at.
class CFlexLayout {
public:
    explicit CFlexLayout(QWidget* dialog) : dialog_(dialog) {}
    virtual ~CFlexLayout() = default;
    void Add(int id, const CFlexHorzAnchor& h, const CFlexVertAnchor& v);
    void SetInitialSize(int width, int height);
    // Takes every control's place; false (and nothing taken) when a control is missing.
    bool Capture();
    // Moves the controls for the dialog's new client size (taking their places first when needed).
    void Resize(int width, int height);
    bool Captured() const { return captured_; }
    // Where a control that started at 'initial' goes when the dialog has grown by dx and dy (each
    // clamped to at least 0): each edge moves by its factor times the growth, truncated toward zero.
    static QRect Place(const QRect& initial, const CFlexHorzAnchor& h, const CFlexVertAnchor& v, int dx, int dy);

private:
    struct Entry {
        int id;
        QRect initial;
        std::unique_ptr<CFlexHorzAnchor> h;
        std::unique_ptr<CFlexVertAnchor> v;
    };
    QWidget* Control(int id) const;
    QWidget* dialog_;
    int initialWidth_ = 0;
    int initialHeight_ = 0;
    std::vector<Entry> entries_;
    bool captured_ = false;
};

// Control 12321 of a derived dialog is its apply button: disabled until something changes.
constexpr int ui_kFlexApplyId = 12321;

class CRZFlexDialog : public QDialog {
public:
    CRZFlexDialog(QWidget* parent, int userValue, Qt::WindowFlags flags = {});
    // Derived constructors name their controls with their anchors.
    void AddControl(int id, const CFlexHorzAnchor& h, const CFlexVertAnchor& v);
    virtual bool Validate(int userValue);
    virtual void SetUserValue(int value) { userValue_ = value; }
    int UserValue() const { return userValue_; }
    const CFlexLayout& Layout() const { return layout_; }
    // OK: the controls read and validated, the dialog ends.
    void accept() override;

protected:
    // After the controls are made and the dialog has its first size: that size becomes the
    // smallest, and the apply button starts disabled.
    void InitFlex();
    // Reads the controls into the dialog's values; false keeps the dialog open.
    virtual bool ReadControls() { return true; }
    // The apply button: the controls read and validated, the button disabled again.
    void OnApply();
    void resizeEvent(QResizeEvent* e) override;

private:
    CFlexLayout layout_;
    int userValue_;
    bool ready_ = false;  // sizes before InitFlex are the dialog being built
};
