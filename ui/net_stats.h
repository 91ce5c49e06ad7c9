// The network statistics window: the local address, the total and allowed rates, and one row per
// peer this node sends to with its rate, cap, loss and round trip. Housekeeping refreshes it once a
// second while it is open; the main frame's "Network Stats" opens it (ui_NetStats_Create, ui/windows.h).
#pragma once
#include <QDialog>
#include <QString>

#include <cstdint>

struct av_RFP_DestStats;
class QLabel;
class QPlainTextEdit;

class CNetStatsDlg : public QDialog {
public:
    static constexpr int kLocalIPId = 1197;
    static constexpr int kIncomingId = 1198;
    static constexpr int kOutgoingId = 1199;
    static constexpr int kPerSourceId = 1267;
    static constexpr int kPerReceiverId = 1269;
    static constexpr int kTableId = 1044;

    explicit CNetStatsDlg(QWidget* parent);
    ~CNetStatsDlg() override;
    // Updates every figure and, while some route sends to a peer, the table.
    void Refresh();
    QLabel* Label(int id) const;
    QPlainTextEdit* Table() const { return table_; }

    // The texts as the window builds them, line ends as CR LF.
    // A rate: "%4.1f " and a line end.
    static QString Figure(double value);
    // A table row: the peer's name (at most 20 characters), its address, the neighbour's rate and
    // the cap, the loss of the last report and the average in percent, the round trip in ms.
    static QString Row(const QString& name, const av_RFP_DestStats& row, uint16_t maxSendRate);
    // The two heading lines above the table.
    static QString Heading(int line);
    // How a text of CR LF line ends shows in a window.
    static QString Shown(const QString& text);

protected:
    void reject() override;
    void closeEvent(QCloseEvent* e) override;

private:
    QLabel* AddFigure(int id);
    QPlainTextEdit* table_;
    bool initialised_ = false;
};

