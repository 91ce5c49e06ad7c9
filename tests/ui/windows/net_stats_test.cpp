// The network statistics window: its figures and rows in their formats, and, in a real call with a
// headless peer, the peer's row as housekeeping refreshes it, kept as it was once the route is gone.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <string>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "calls/settings.h"
#include "platform/host.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "transport/bandwidth.h"
#include "transport/port.h"
#include "transport/route_stats.h"
#include "transport/routing_db.h"
#include "ui/call_notice.h"
#include "ui/main_frame.h"
#include "ui/net_stats.h"
#include "ui/windows.h"

namespace {

TEST(NetStatsText, FiguresAndRowsTakeTheirFormats) {
    const struct {
        double value;
        const char* text;
    } figures[] = {{123 / 10.0, "12.3 \r\n"}, {15 / 10.0, " 1.5 \r\n"}, {64, "64.0 \r\n"}, {0, " 0.0 \r\n"},
                   {12345 / 10.0, "1234.5 \r\n"}};
    for (const auto& f : figures) EXPECT_EQ(CNetStatsDlg::Figure(f.value), f.text) << f.value;

    av_RFP_DestStats r;
    r.ip = plat_Net_DottedToAddress("127.0.0.3");
    r.sendRateK = 12;
    r.rateK = 40;
    r.forwardedRate = 30;
    r.loss = 53;
    r.avgLoss = 7;
    r.rttAvg = 12345;
    const struct {
        const char* what;
        QString name;
        uint8_t paused;
        uint16_t maxSend;
        int32_t rtt;
        QString row;
    } rows[] = {
        // The cap is the smallest of the neighbour's limit, the forwarding rate and the send maximum.
        {"forwarding rate caps", "Bob", 0, 80, 12345,
         "Bob                   127.0.0.3         12   30    5.3   0.7      1234\r\n"},
        {"send maximum caps", "Bob", 0, 20, 19, "Bob                   127.0.0.3         12   20    5.3   0.7         1\r\n"},
        {"paused: no cap", "Bob", 1, 80, 12345,
         "Bob                   127.0.0.3         12    0    5.3   0.7      1234\r\n"},
        {"20 characters of a name, on one line", "A name much too long\nfor it", 0, 80, 12345,
         "A name much too long  127.0.0.3         12   30    5.3   0.7      1234\r\n"},
        {"a line break is a blank", "Two\nlines", 0, 80, 12345,
         "Two lines             127.0.0.3         12   30    5.3   0.7      1234\r\n"},
    };
    for (const auto& c : rows) {
        r.paused = c.paused;
        r.rttAvg = c.rtt;
        EXPECT_EQ(CNetStatsDlg::Row(c.name, r, c.maxSend), c.row) << c.what;
    }

    // The lower heading names the columns over their last characters.
    const QString row = rows[0].row, heading = CNetStatsDlg::Heading(1);
    EXPECT_EQ(heading.indexOf("Destination"), 0);
    EXPECT_EQ(heading.indexOf("IP address"), row.indexOf("127.0.0.3"));
    EXPECT_EQ(heading.indexOf("Rate") + 4, row.indexOf("12 ") + 2);
    EXPECT_EQ(heading.indexOf("Cap") + 3, row.indexOf("30 ") + 2);
    EXPECT_EQ(heading.indexOf("Recent") + 6, row.indexOf("5.3") + 3);
    EXPECT_EQ(heading.indexOf("msec") + 4, row.indexOf("\r\n"));
}

constexpr const char* kSelf = "127.0.0.2";
constexpr const char* kPeer = "127.0.0.3";

struct NetStats : WindowedProgram {
    CNetStatsDlg* Window() const { return dynamic_cast<CNetStatsDlg*>(ui_Windows.netStats); }
    static CC* PeerRecord() {
        return av_CC_Find(plat_Net_DottedToAddress(kPeer), plat_Net_HostToNet16(av_RFP_kStreamId));
    }
    static int Routes(av_RFP_DestStats* rows = nullptr, int* n = nullptr) {
        av_RFP_DestStats own[av_RFP_kPoolSize];
        int routes = 0;
        const int count = av_RFP_Stats_Get(rows ? rows : own, av_RFP_kPoolSize, &routes);
        if (n) *n = count;
        return routes;
    }
    QString Label(int id) const { return Window()->Label(id)->text(); }
    static QString Shown(const QString& text) { return CNetStatsDlg::Shown(text).chopped(1); }
};

TEST_F(NetStats, ShowsTheCallsRouteInItsFormatsAndKeepsItsLastRowsOnceTheRouteIsGone) {
    frame->OnCommand(ui_ID_NETWORK_STATS);
    QPointer<CNetStatsDlg> w = Window();
    ASSERT_FALSE(w.isNull());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Network Statistics");
    EXPECT_EQ(Label(CNetStatsDlg::kLocalIPId), kSelf) << "filled in from the start";
    frame->OnCommand(ui_ID_NETWORK_STATS);
    EXPECT_EQ(Window(), w.data()) << "one window at a time";

    // The peer calls; the notice is answered with Enter.
    const std::string data = "XDG_DATA_HOME=" + home.Path() + "/peer";
    PeerProcess peer(kPeer, {"--quiet"}, {data});
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(PeerSays(peer, "ready", kTest_PeerStartMs));
    ASSERT_EQ(peer.Command(std::string("call ") + kSelf), std::string("ok call ") + kSelf);
    cP* p = nullptr;
    ASSERT_TRUE(RunUntil([&] {
        for (p = av_CP_Head; p && !(p->cP_CC && p->cP_CC == PeerRecord()); p = p->cP_Next) {}
        return p && p->cP_Notice;
    }, 15000));
    QTest::keyClick(p->cP_Notice->dialog, Qt::Key_Return);
    ASSERT_TRUE(PeerSays(peer, "event connected"));

    // Housekeeping brings the peer's row in once the peer receives from this copy.
    ASSERT_TRUE(RunUntil([&] { return w->Table()->toPlainText().contains(kPeer); }, 20000));
    // Let a report or two arrive, so that the round trip has a value.
    RunUntil([&] {
        av_RFP_DestStats rows[av_RFP_kPoolSize];
        int n = 0;
        Routes(rows, &n);
        return n > 0 && rows[0].rttAvg > 0;
    }, 10000);

    // What one refresh shows, against what the routing database and the bandwidth state hold.
    w->Refresh();
    av_RFP_DestStats rows[av_RFP_kPoolSize];
    int n = 0;
    ASSERT_GT(Routes(rows, &n), 0);
    ASSERT_EQ(n, 1) << "one row: the peer, which receives from this copy";
    const av_RFP_DestStats& r = rows[0];
    EXPECT_EQ(r.ip, plat_Net_DottedToAddress(kPeer));
    uint32_t sent = 0, received = 0;
    av_BW_Rates_Get(&sent, &received);
    EXPECT_EQ(Label(CNetStatsDlg::kLocalIPId), kSelf);
    EXPECT_EQ(Label(CNetStatsDlg::kPerReceiverId), Shown(CNetStatsDlg::Figure(av_Session_WantedRate())));
    EXPECT_EQ(Label(CNetStatsDlg::kPerSourceId), Shown(CNetStatsDlg::Figure(av_Session_MaxRate())));
    EXPECT_EQ(Label(CNetStatsDlg::kIncomingId), Shown(CNetStatsDlg::Figure(received / 10.0)));
    EXPECT_EQ(Label(CNetStatsDlg::kOutgoingId), Shown(CNetStatsDlg::Figure(sent / 10.0)));
    EXPECT_GT(sent, 0u) << "probes and control traffic went out";

    const QString table = w->Table()->toPlainText();
    // Each figure takes at least its width (a loopback rate may take more).
    const QRegularExpression format(
        R"(^(.{20})  (.{15}) ([ \d]{3}\d+) ([ \d]{3}\d+)   ([ \d]\d+\.\d)  ([ \d]\d+\.\d) ([ \d]{8}\d+)$)");
    const QRegularExpressionMatch m = format.match(table.section('\n', 0, 0));
    ASSERT_TRUE(m.hasMatch()) << table.toStdString();
    const CC* cc = PeerRecord();
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(m.captured(1).trimmed(), QString::fromUtf8(cc->CC_PeerName).left(20));
    EXPECT_EQ(m.captured(2).trimmed(), kPeer);
    EXPECT_EQ(m.captured(3).toInt(), r.sendRateK);
    EXPECT_EQ(m.captured(4).toInt(), std::min({int(r.rateK), int(r.forwardedRate), int(av_Session_MaxRate())}));
    EXPECT_GT(m.captured(4).toInt(), 0) << "sending to the peer is not paused";
    EXPECT_EQ(m.captured(5).toDouble(), r.loss / 10.0);
    EXPECT_EQ(m.captured(6).toDouble(), r.avgLoss / 10.0);
    EXPECT_EQ(m.captured(7).toInt(), r.rttAvg / 10);
    QTest::qWait(5);
    w->grab().save(Test_ScreenshotPath("network-statistics"));

    // The peer hangs up. Once no route sends anywhere, refreshes leave the table as it last was.
    ASSERT_EQ(peer.Command(std::string("close ") + kSelf), std::string("ok close ") + kSelf);
    ASSERT_TRUE(RunUntil([] { return Routes() == 0; }, 20000));
    const QString last = w->Table()->toPlainText();
    EXPECT_TRUE(last.contains(kPeer));
    w->Refresh();
    RunFor(1200);
    EXPECT_EQ(w->Table()->toPlainText(), last);

    // Escape ends the window; the command then opens a new one.
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(ui_Windows.netStats, nullptr);
    EXPECT_TRUE(RunUntil([&] { return w.isNull(); }));
    frame->OnCommand(ui_ID_NETWORK_STATS);
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Window()->Table()->toPlainText(), "");
    delete Window();
    EXPECT_EQ(ui_Windows.netStats, nullptr);
}

}  // namespace
