/*
 * Shows the network rates and a line for each peer in a call, in a dialog of fixed size. The
 * constructor lays out labels named by their numeric ids and the table, then calls Refresh for the
 * first figures. Refresh fetches the current values, has Figure and Row format them, and passes
 * the text through Shown on its way to the widgets. Later updates come in through
 * av_UI_NetStats_Refresh, which finds the dialog by ui_Windows.netStats, so that pointer is
 * cleared as soon as the dialog closes.
 */
#include "ui/net_stats.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "calls/bridge.h"
#include "calls/connection.h"
#include "calls/session.h"
#include "platform/host.h"
#include "transport/bandwidth.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/route_stats.h"
#include "transport/routing_db.h"
#include "ui/text.h"
#include "ui/windows.h"

namespace {

QString Dotted(uint32_t ip) {
    char dotted[32];
    plat_Net_AddressToDotted(ip, dotted, sizeof dotted);
    return QString::fromLatin1(dotted);
}

// A line of blanks with each text at its column.
QString Columns(std::initializer_list<std::pair<int, const char*>> texts) {
    QString line;
    for (const auto& [column, text] : texts) {
        // Padding lengthens the line but never cuts it, so the texts must come in rising column
        // order, and one that is too long pushes the next to the right.
        line = line.leftJustified(column, QLatin1Char(' '));
        line += QLatin1String(text);
    }
    return line;
}

}  // namespace

QString CNetStatsDlg::Figure(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%4.1f \r\n", value);
    return QString::fromLatin1(text);
}

QString CNetStatsDlg::Row(const QString& name, const av_RFP_DestStats& row, uint16_t maxSendRate) {
    // The cap is 0 for a paused route and otherwise the smallest of the three limits: 300, 256 and
    // 400 give 256.
    const int cap = row.paused ? 0 : std::min({int(row.rateK), int(row.forwardedRate), int(maxSendRate)});
    char figures[96];
    // Losses are held in tenths of a percent, so 25 prints as 2.5, and a round trip of 1230 prints
    // as 123. The widths must agree with the columns in Heading: 20 characters of name and two
    // blanks put the address at column 22 and the rate at 38.
    std::snprintf(figures, sizeof figures, "  %-15s %4d %4d   %4.1f  %4.1f %9d\r\n", Dotted(row.ip).toLatin1().constData(),
                  int(row.sendRateK), cap, row.loss / 10.0, row.avgLoss / 10.0, int(row.rttAvg / 10));
    // The name is made one line, cut to 20 characters and padded to the same width, so no name can
    // shift the figures.
    return ui_Text_OneLine(name).left(20).leftJustified(20, QLatin1Char(' ')) + QString::fromLatin1(figures);
}

// Above the columns of Row: rate and cap in kbit/s, recent and average loss in percent, the
// round trip in ms.
QString CNetStatsDlg::Heading(int line) {
    if (line == 0) return Columns({{40, "Kbps"}, {51, "Loss %"}, {67, "RTT"}});
    return Columns({{0, "Destination"}, {22, "IP address"}, {38, "Rate"}, {44, "Cap"}, {48, "Recent"}, {55, "Average"},
                    {66, "msec"}});
}

QString CNetStatsDlg::Shown(const QString& text) {
    QString s = text;
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return s;
}

CNetStatsDlg::CNetStatsDlg(QWidget* parent) : QDialog(parent) {
    // Closing destroys the dialog, so the code that opens it does not have to delete it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Network Statistics");
    auto* figures = new QGridLayout;
    const struct {
        int id;
        const char* caption;
        int row, column;
    } places[] = {{kLocalIPId, "Local IP address:", 0, 0},    {kIncomingId, "Total Incoming kbps:", 1, 0},
                  {kOutgoingId, "Total Outgoing Kbps:", 2, 0}, {kPerReceiverId, "Per receiver kbps limit:", 1, 2},
                  {kPerSourceId, "Per source kbps limit:", 2, 2}};
    for (const auto& p : places) {
        figures->addWidget(new QLabel(p.caption, this), p.row, p.column);
        figures->addWidget(AddFigure(p.id), p.row, p.column + 1);
    }
    figures->setColumnMinimumWidth(1, 110);
    figures->setColumnStretch(1, 1);
    figures->setColumnStretch(3, 1);

    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(11);
    table_ = new QPlainTextEdit(this);
    table_->setObjectName(QString::number(kTableId));
    table_->setReadOnly(true);
    table_->setLineWrapMode(QPlainTextEdit::NoWrap);
    table_->setFont(fixed);
    const QFontMetrics m(fixed);
    // A row takes 70 characters when its figures fit their widths, so 74 leaves a little to spare.
    table_->setMinimumSize(m.horizontalAdvance(QString(74, QLatin1Char('0'))), m.lineSpacing() * 8);
    auto* box = new QVBoxLayout(this);
    box->addLayout(figures);
    box->addSpacing(8);
    // The headings start where the table's text starts, so that each stands over its column.
    const int indent = table_->frameWidth() + int(table_->document()->documentMargin());
    for (int line = 0; line < 2; line++) {
        auto* heading = new QLabel(Heading(line), this);
        heading->setFont(fixed);
        heading->setContentsMargins(indent, 0, 0, 0);
        box->addWidget(heading);
    }
    box->addWidget(table_, 1);
    // The size is fixed only after all widgets are in the layout, since the hint is computed from
    // them.
    setFixedSize(sizeHint());
    // Must be set before the call below, because Refresh returns at once without it.
    initialised_ = true;
    // The figures are there from the start; housekeeping renews them from then on.
    Refresh();
}

CNetStatsDlg::~CNetStatsDlg() {
    if (ui_Windows.netStats == this) ui_Windows.netStats = nullptr;
}

QLabel* CNetStatsDlg::AddFigure(int id) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::number(id));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Finds a label by the object name that AddFigure gave it. An id that was never added yields null.
QLabel* CNetStatsDlg::Label(int id) const { return findChild<QLabel*>(QString::number(id)); }

void CNetStatsDlg::Refresh() {
    if (!initialised_) return;
    const auto show = [this](int id, const QString& text) {
        QString s = Shown(text);
        // Figure ends its text with a line break, which would make the label two lines high. The
        // address has none, hence the test.
        if (s.endsWith(QLatin1Char('\n'))) s.chop(1);
        Label(id)->setText(s);
    };
    show(kLocalIPId, Dotted(av_Net_LocalIP));
    show(kPerReceiverId, Figure(av_Session_WantedRate()));
    const uint16_t maxSend = av_Session_MaxRate();
    show(kPerSourceId, Figure(maxSend));
    uint32_t sent = 0, received = 0;
    av_BW_Rates_Get(&sent, &received);
    // Both totals come in tenths: 1234 is shown as 123.4.
    show(kIncomingId, Figure(received / 10.0));
    show(kOutgoingId, Figure(sent / 10.0));

    // Rows only for the peers a call is open with; while no route sends anywhere the table keeps
    // what it showed last.
    av_RFP_DestStats rows[av_RFP_kPoolSize];
    int routes = 0;
    const int n = av_RFP_Stats_Get(rows, av_RFP_kPoolSize, &routes);
    QString table;
    for (int i = 0; i < n; i++) {
        // The lookup takes the stream id in network byte order. A route whose peer has no
        // connection gets no row.
        const CC* cc = av_CC_Find(rows[i].ip, plat_Net_HostToNet16(av_RFP_kStreamId));
        if (!cc) continue;
        table += Row(ui_Text_Decode(cc->CC_PeerName, av_CC_kNameSize), rows[i], maxSend);
    }
    // With routes present but no matching call the text is empty, and the table is cleared.
    if (routes > 0) table_->setPlainText(Shown(table));
}

// Escape reaches a dialog as reject, which by default hides it without a close event. Going
// through close() makes closeEvent run then too.
void CNetStatsDlg::reject() { close(); }

void CNetStatsDlg::closeEvent(QCloseEvent* e) {
    // Qt deletes the dialog only later, so the pointer is cleared here already and not left to the
    // destructor. A refresh in between then finds no window.
    if (ui_Windows.netStats == this) ui_Windows.netStats = nullptr;
    e->accept();
}

QWidget* ui_NetStats_Create(QWidget* parent) { return new CNetStatsDlg(parent); }

void av_UI_NetStats_Refresh() {
    // The cast of a null pointer gives null, so this does nothing while no dialog is open.
    if (auto* w = dynamic_cast<CNetStatsDlg*>(ui_Windows.netStats)) w->Refresh();
}
