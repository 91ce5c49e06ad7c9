// Owner-drawn controls: the multi-state bitmap button, the bitmap indicator and the flat toolbar.
#pragma once
#include <QAbstractButton>
#include <QLabel>
#include <QProxyStyle>
#include <QToolBar>
#include <QToolButton>
#include <initializer_list>

class CMyButton : public QAbstractButton {
public:
    explicit CMyButton(QWidget* parent = nullptr);
    // Places the button and turns its tooltip on ("default tip").
    virtual bool Create(const QString& text, const QRect& rect, QWidget* parent, int id);
    // 1, 2, 4, 5, 6, 8 or 10 bitmap numbers in image order: state 0 normal, state 0 pressed, ...
    void SetBitmaps(std::initializer_list<int> ids);
    void SetStateCount(int n);
    void SetState(int i);
    int GetState() const { return imageIndex_ / 2; }
    bool IsChecked() const { return active_; }
    void SetPttMode(bool on) { ptt_ = on; }
    void SetHighlight(bool on) { highlight_ = on; }
    void SetTipText(const QString& text);
    QString TipText() const { return tip_; }
    int Id() const { return id_; }
    int ImageCount() const { return imageCount_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    int id_ = 0;
    int imageIndex_ = 0;
    int imageCount_ = 0;
    int bitmapIds_[10] = {};
    bool ptt_ = false;
    bool noCycling_ = false;
    bool highlight_ = false;
    QString tip_ = "NeedTip";
    bool active_ = true;
};

class CMyIndicator : public QLabel {
public:
    explicit CMyIndicator(QWidget* parent = nullptr);
    bool Create(const QRect& rect, QWidget* parent);
    void SetImageIds(int a, int b, int c, int d);
    // Shows image 'index'; false (and nothing shown) when it does not load or is out of range.
    bool SetImage(int index);
    void SetTipText(const QString& text);
    QString TipText() const { return tip_; }

private:
    QString tip_ = "NeedTip";
    int imageCount_ = 0;
    int ids_[4] = {};
};

// A toolbar button that draws itself in the flat style: its image on the face, a thin raised edge
// while the mouse is over it and a sunken one while it is pressed or checked.
class CFlatToolButton : public QToolButton {
public:
    explicit CFlatToolButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {39, 38}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

class CFlatToolBar : public QToolBar {
public:
    explicit CFlatToolBar(const QString& title, QWidget* parent = nullptr);
    // Adds a button for the action, drawing the bitmap with that number.
    CFlatToolButton* AddButton(QAction* action, int bitmapId);
    void SetFlatStyle() { flat_ = true; }
    bool IsFlat() const { return flat_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool flat_ = false;
};

// The program's look on top of the platform style: the flat toolbar's gripper (two raised bars)
// and its etched separators.
class CProgramStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const override;
    int pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const override;
};

// Drawing helpers shared by the controls and the status bar.
void ui_DrawEdge(QPainter& p, const QRect& r, bool raised);
