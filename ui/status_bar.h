// The status bar that paints its panes itself: per-pane colours, texts, font and flags, marquee
// scrolling, tiling, bitmap and progress panes and a size grip.
#pragma once
#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QWidget>
#include <vector>

// The class library's pane styles.
enum : uint32_t {
    ui_SBPS_NOBORDERS = 0x100,
    ui_SBPS_POPOUT = 0x200,
    ui_SBPS_DISABLED = 0x4000000,
    ui_SBPS_STRETCH = 0x8000000,
};
// Pane flags.
enum : uint32_t {
    ui_SBF_FormatMask = 0x000FFFFF,
    ui_SBF_Text = 0x00100000,
    ui_SBF_Text2 = 0x00200000,
    ui_SBF_Bitmap = 0x00400000,
    ui_SBF_Progress = 0x00800000,
    ui_SBF_HScroll = 0x01000000,
    ui_SBF_VScroll = 0x02000000,
    ui_SBF_Tile = 0x10000000,
    ui_SBF_Stretch = 0x20000000,
    ui_SBF_Smooth = 0x40000000,
    ui_SBF_AnimateMask = 0x0F000000,
};
// Text format bits (as DrawText takes them).
enum : uint32_t { ui_DT_CENTER = 1, ui_DT_RIGHT = 2, ui_DT_VCENTER = 4, ui_DT_BOTTOM = 8 };

class CMultiPaneStatusBar : public QWidget {
public:
    class PaneInfo {
    public:
        PaneInfo();
        PaneInfo(const PaneInfo& other);
        PaneInfo& operator=(const PaneInfo& other);
        ~PaneInfo();
        void SetFlags(uint32_t flags);
        void SetTextColors(QColor enabled, QColor disabled);
        void SetBackColors(QColor enabled, QColor disabled);

        QColor disabledText, enabledText, disabledBack, enabledBack;
        QString disabledString, enabledString;
        QProgressBar* child = nullptr;
        QFont font;
        uint32_t flags = ui_SBF_Text;
        int hScroll = 0;
        int vScroll = 0;
    };

    explicit CMultiPaneStatusBar(QWidget* parent = nullptr);
    ~CMultiPaneStatusBar() override;
    // The owner receives the bar's mouse messages. Answers false (after the message box) when the
    // bar could not be made.
    bool Create(QWidget* owner, const int* ids, int count, uint32_t pane0Style);
    virtual bool SetIndicators(const int* ids, int count);
    PaneInfo& GetPaneInfo(int i) { return info_[static_cast<size_t>(i)]; }
    int PaneCount() const { return static_cast<int>(panes_.size()); }
    void SetPaneStyle(int i, uint32_t flags);
    void SetPaneTextColors(int i, QColor enabled, QColor disabled = QColor());
    void SetPaneBkColors(int i, QColor enabled, QColor disabled = QColor());
    // The class library's side of a pane: its id, style and width, and its text.
    void SetPaneInfo(int i, int id, uint32_t style, int width);
    uint32_t GetPaneStyle(int i) const { return panes_[static_cast<size_t>(i)].style; }
    void SetPaneText(int i, const QString& text);
    QString GetPaneText(int i) const { return panes_[static_cast<size_t>(i)].text; }
    QRect GetItemRect(int i) const;
    bool MarqueeRunning() const { return timer_.isActive(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override { Forward(e); }
    void mouseReleaseEvent(QMouseEvent* e) override { Forward(e); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { Forward(e); }
    void mouseMoveEvent(QMouseEvent* e) override { Forward(e); }

private:
    struct Pane {
        int id = 0;
        uint32_t style = 0;
        int width = 0;
        QString text;
    };
    void Forward(QMouseEvent* e);
    bool HasGrip() const;
    void PaintText(QPainter& g, PaneInfo& info, QRect r, bool enabled, int pane);
    void PaintBitmap(QPainter& g, PaneInfo& info, QRect r, bool enabled);
    std::vector<Pane> panes_;
    std::vector<PaneInfo> info_;
    QBasicTimer timer_;  // the marquee timer, every 100 ms
    QPointer<QWidget> owner_;
};

// The bar being made, parent of progress controls created meanwhile.
extern CMultiPaneStatusBar* ui_CurrentStatusBar;
