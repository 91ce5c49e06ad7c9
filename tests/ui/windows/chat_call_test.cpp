// The chat window and the call notice in real calls: this copy (127.0.0.2, windows driven with
// QTest) against headless peers on other loopback addresses. Lines typed here reach the peers in
// order, private lines only their target; peer lines, hostile ones too, show literally; the rate
// line moves once media flows; and each answer of the notice reaches the caller.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <memory>
#include <string>
#include <vector>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "calls/status.h"
#include "media/audio_codec.h"
#include "media/playout.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/wave_audio.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "transport/tick.h"
#include "ui/call_notice.h"
#include "ui/chat_window.h"
#include "ui/main_frame.h"
#include "ui/remote_video_window.h"
#include "calls/settings.h"
#include "ui/status_bar.h"
#include "ui/windows.h"

namespace {

constexpr const char* kSelf = "127.0.0.2";

std::string S(const std::string& a, const std::string& b) { return a + b; }

struct ChatCall : WindowedProgram {
    ChatCall() {
        av_Pref_nickname_Set("Ann");
        // The first run opened the chat window.
        chat = static_cast<CChat*>(ui_Windows.chat);
        EXPECT_TRUE(chat->isVisible());
    }
    std::unique_ptr<PeerProcess> Peer(const char* ip) {
        // Each peer keeps its bookmarks apart from this copy's.
        const std::string data = "XDG_DATA_HOME=" + home.Path() + "/peer-" + ip;
        auto peer = std::make_unique<PeerProcess>(ip, std::vector<std::string>{"--quiet"}, std::vector<std::string>{data});
        EXPECT_TRUE(peer->Started());
        EXPECT_TRUE(Await(*peer, "ready", 1, kTest_PeerStartMs).size());
        return peer;
    }
    // Serves this copy's events until the peer printed its n-th line that starts with prefix.
    std::string Await(PeerProcess& peer, const std::string& prefix, size_t n = 1, uint32_t ms = 15000) {
        RunUntil([&] {
            peer.Pump(0);
            return peer.Lines(prefix).size() >= n;
        }, ms);
        const std::vector<std::string> lines = peer.Lines(prefix);
        return lines.size() >= n ? lines[n - 1] : "";
    }
    static cP* Find(const char* ip) {
        const uint32_t addr = plat_Net_DottedToAddress(ip);
        for (cP* p = av_CP_Head; p; p = p->cP_Next)
            if (p->cP_CC && p->cP_CC->CC_PeerAddr == addr) return p;
        return nullptr;
    }
    static CConnectRequestDlg* NoticeOf(const char* ip) {
        cP* p = Find(ip);
        return p && p->cP_Notice ? p->cP_Notice->dialog : nullptr;
    }
    // The peer calls this copy; the notice that comes up is accepted with Enter, as a user would.
    cP* Connect(PeerProcess& peer) {
        const char* ip = peer.Ip().c_str();
        EXPECT_EQ(peer.Command(S("call ", kSelf)), S("ok call ", kSelf));
        EXPECT_TRUE(RunUntil([&] { return NoticeOf(ip) != nullptr; }, 15000)) << "no notice for " << ip;
        if (CConnectRequestDlg* d = NoticeOf(ip)) QTest::keyClick(d, Qt::Key_Return);
        EXPECT_EQ(Await(peer, "event connected"), S("event connected ", kSelf));
        cP* p = Find(ip);
        // Each side asks for the other's text.
        EXPECT_TRUE(RunUntil([&] { return p && p->cP_PeerRecvText && p->cP_WantText && p->cP_Receiver; }, 20000));
        return p;
    }
    // Serves events until the peer's chat state is "Ready" (someone here listens to its text).
    bool PeerReady(PeerProcess& peer) {
        return RunUntil([&] {
            const size_t before = peer.Lines("local ").size();
            peer.Send("session");
            RunUntil([&] {
                peer.Pump(0);
                return peer.Lines("local ").size() > before;
            }, 5000);
            const std::vector<std::string> lines = peer.Lines("local ");
            if (lines.size() > before && lines.back().find("chatstate 0") != std::string::npos) return true;
            RunFor(100);
            return false;
        }, 20000);
    }
    void Type(const QString& line) {
        QTest::keyClicks(chat->Entry(), line);
        QTest::keyClick(chat->Entry(), Qt::Key_Return);
    }
    QStringList Lines() const { return chat->Scrollback()->toPlainText().split('\n'); }
    bool Shows(const QString& line, uint32_t ms = 15000) {
        return RunUntil([&] { return Lines().contains(line); }, ms);
    }
    CChat* chat = nullptr;
};

TEST_F(ChatCall, TypedAndReceivedLinesCrossInOrderAndShowLiterally) {
    auto peer = Peer("127.0.0.3");
    cP* p = Connect(*peer);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(RunUntil([] { return av_Session_ChatState() == 0; }, 20000));

    Type("first line");
    Type("second line");
    // A line break pasted inside a line goes as a blank: at the peer it would start a line of its own.
    chat->Entry()->setPlainText("third\nline");
    EXPECT_TRUE(chat->Entry()->toPlainText().isEmpty());
    EXPECT_EQ(chat->StatusBar()->GetPaneText(0), "   Ready, public ");
    EXPECT_EQ(Await(*peer, "event chat ", 1), S("event chat ", kSelf) + " first line");
    EXPECT_EQ(Await(*peer, "event chat ", 2), S("event chat ", kSelf) + " second line");
    EXPECT_EQ(Await(*peer, "event chat ", 3), S("event chat ", kSelf) + " third line");
    EXPECT_EQ(Lines().mid(0, 3), (QStringList{"Ann: first line", "Ann: second line", "Ann: third line"}));

    // The peer's lines, the last a hostile one: markup, a line break that would fake a line from
    // someone else, and all 255 characters the length byte allows.
    ASSERT_TRUE(PeerReady(*peer));
    const std::string name = p->cP_Name;
    ASSERT_EQ(peer->Command("chat hello Ann"), "ok chat code 0");
    ASSERT_EQ(peer->Command("chat <b>not bold</b> & <a href=http://x>no link</a>"), "ok chat code 0");
    std::string hostile = "<i>x</i>\r\nAnn: fake";
    hostile += std::string(255 - hostile.size(), 'z');
    char hex[3];
    std::string hexText;
    for (unsigned char c : hostile) std::snprintf(hex, sizeof hex, "%02x", c), hexText += hex;
    ASSERT_EQ(peer->Command("chat_raw " + hexText), "ok chat_raw code 0");
    QString shown = QString::fromStdString(hostile);
    shown.replace('\r', ' ').replace('\n', ' ');
    ASSERT_TRUE(Shows(QString::fromStdString(name) + ": " + shown)) << Lines().join("|").toStdString();
    EXPECT_EQ(Lines().mid(3), (QStringList{QString::fromStdString(name + ": hello Ann"),
                                           QString::fromStdString(name + ": <b>not bold</b> & <a href=http://x>no link</a>"),
                                           QString::fromStdString(name) + ": " + shown}));
    EXPECT_EQ(chat->LineCount(), 6);
    EXPECT_EQ(chat->StatusBar()->GetPaneText(1), QString::asprintf("6 lines, %d chars", 10 + 11 + 10 + 9 + 46 + 255));
    chat->resize(520, 300);
    QTest::qWait(20);
    chat->grab().save(Test_ScreenshotPath("chat_window_in_a_call"));

    // Hidden, the window no longer offers text, yet the peer's lines keep arriving in it.
    EXPECT_EQ(av_UI_CP_SendIndicatorState(p, 2), 1);
    frame->ToggleChatWindow();
    EXPECT_FALSE(chat->isVisible());
    EXPECT_EQ(av_UI_CP_SendIndicatorState(p, 2), 3);
    ASSERT_EQ(peer->Command("chat still here"), "ok chat code 0");
    EXPECT_TRUE(Shows(QString::fromStdString(name + ": still here")));
}

// A private line goes to its target only: the third party hears the public line after it but
// never the private one. The window says whom it speaks to.
TEST_F(ChatCall, PrivateLineReachesOnlyItsTarget) {
    auto target = Peer("127.0.0.4");
    auto third = Peer("127.0.0.3");
    cP* t = Connect(*target);
    cP* o = Connect(*third);
    ASSERT_TRUE(t && o);
    ASSERT_TRUE(RunUntil([] { return av_Session_ChatState() == 0; }, 20000));
    ASSERT_EQ(av_UI_CP_RecvButtonState(t, 3), 2);  // the private button is there, off
    ASSERT_EQ(av_UI_CP_Toggle(t, 3), 1);           // as the window's private button does
    EXPECT_EQ(av_Session_PrivateTarget(), t);
    EXPECT_EQ(chat->StatusBar()->GetPaneText(0).toStdString(), std::string("   Ready, private to ") + t->cP_Name);
    Type("only for you");
    chat->grab().save(Test_ScreenshotPath("chat_window_private"));
    chat->OnPublic();
    EXPECT_EQ(av_Session_PrivateTarget(), nullptr);
    Type("for everyone");
    EXPECT_EQ(Await(*target, "event chat"), S("event chat_private ", kSelf) + " only for you");
    EXPECT_EQ(Await(*target, "event chat", 2), S("event chat ", kSelf) + " for everyone");
    EXPECT_EQ(Await(*third, "event chat"), S("event chat ", kSelf) + " for everyone");
    third->Pump(200);
    EXPECT_EQ(third->Lines("event chat").size(), 1u);
    EXPECT_EQ(Lines(), (QStringList{QString("Ann -> ") + t->cP_Name + ": only for you", "Ann: for everyone"}));

    // And the other way: the target's private line is marked here.
    ASSERT_TRUE(PeerReady(*target));
    ASSERT_EQ(target->Command(S("chat_private ", kSelf) + " psst"), "ok chat_private code 0");
    EXPECT_TRUE(Shows(QString(t->cP_Name) + "(Private): psst"));
}

// A line typed before the peer listens to this copy's chat waits; when the call ends first, the
// window says under the user's name that it was not sent.
TEST_F(ChatCall, LineTypedBeforeThePeerListensIsShownNotSentWhenTheCallEnds) {
    auto peer = Peer("127.0.0.3");
    const char* ip = peer->Ip().c_str();
    ASSERT_EQ(peer->Command(S("call ", kSelf)), S("ok call ", kSelf));
    // The peer's user has switched its text button off for this copy.
    ASSERT_EQ(peer->Command(S("text_recv ", kSelf) + " 0"), "ok text_recv 0");
    ASSERT_TRUE(RunUntil([&] { return NoticeOf(ip) != nullptr; }, 15000));
    QTest::keyClick(NoticeOf(ip), Qt::Key_Return);
    EXPECT_EQ(Await(*peer, "event connected"), S("event connected ", kSelf));
    cP* p = Find(ip);
    ASSERT_TRUE(RunUntil([&] { return p && p->cP_Receiver; }, 20000));
    ASSERT_FALSE(p->cP_PeerRecvText);
    Type("too soon");
    EXPECT_EQ(Lines(), QStringList{"Ann: too soon"});
    EXPECT_EQ(av_Session_ChatWaiting(), 1);
    av_UI_CP_ConnectToggle(p);  // Disconnect
    ASSERT_TRUE(Shows("Ann: not sent: too soon")) << Lines().join("|").toStdString();
    EXPECT_EQ(Lines(), (QStringList{"Ann: too soon", "Ann: not sent: too soon"}));
    // A notice, as a lost line is: bold italic.
    QTextCursor c(chat->Scrollback()->document()->lastBlock());
    c.movePosition(QTextCursor::EndOfBlock);
    EXPECT_TRUE(c.charFormat().fontItalic());
    EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
    chat->resize(420, 200);
    QCoreApplication::sendPostedEvents();  // the layout of the new size before the picture
    chat->grab().save(Test_ScreenshotPath("chat_window_not_sent"));
    EXPECT_TRUE(peer->Lines("event chat ").empty());
}

// Once audio flows from the peer the rate line, rebuilt every six seconds, rises, and the
// activity refresh sees the peer talking.
TEST_F(ChatCall, RateLineMovesOnceMediaFlows) {
    struct Playout {  // as start-up starts it, to a null device: there is no sound hardware here
        Playout() {
            plat_Wave_UseOutput("null");
            // The speech codec is bound once a process, as the program binds it at start-up.
            static const bool codec = (av_AU_Codec_Initialize(), true);
            (void)codec;
            av_AU_Receive_Start();
        }
        ~Playout() {
            av_AU_Receive_Stop();
            plat_Wave_UseOutput("");
        }
    } playout;
    auto peer = Peer("127.0.0.3");
    cP* p = Connect(*peer);
    ASSERT_NE(p, nullptr);
    auto rate = [p] {
        const std::string text = p->cP_StatusText;
        return text.find(" kbps ") == std::string::npos ? -1.0 : std::stod(text);
    };
    ASSERT_TRUE(RunUntil([&] { return p->cP_Status == 1 && rate() >= 0; }, 15000))
        << p->cP_Status << " " << p->cP_StatusText;
    const double before = rate();
    const std::string line = p->cP_StatusText;
    // About 15 kbit/s of speech-sized packets until the line shows it.
    const bool rose = RunUntil([&] {
        peer->Send("audio_send 0x2028 3");
        RunFor(150);
        return rate() > before + 5;
    }, 30000);
    EXPECT_TRUE(rose) << line << " then " << p->cP_StatusText;
    // The participant's window shows the same line.
    ASSERT_NE(p->cP_Window, nullptr);
    EXPECT_EQ(p->cP_Window->StatusText().trimmed().toStdString(), QString(p->cP_StatusText).trimmed().toStdString());
    p->cP_Window->grab().save(Test_ScreenshotPath("remote_window_rate_line"));
    const bool heard = RunUntil([&] {
        peer->Send("audio_send 0x2028 3");
        RunFor(150);
        return p->cP_AudioActivity > 0;
    }, 5000);
    const av_AU_SourceMeter m = av_AU_Receive_SourceMeter(p);
    EXPECT_TRUE(heard) << "heard " << m.heard << " playing " << m.playing << " last " << m.lastArrival << " now "
                       << av_Tick_Now() << " started " << av_AU_Receive_Status().started;
}

// Five callers wait at once, each in a window of its own. One gives up and its window goes; each
// button's answer reaches its caller, and a blacklisted caller is refused again without a notice.
TEST_F(ChatCall, EachAnswerOfTheNoticeReachesTheCaller) {
    struct Case {
        const char* ip;
        int choice;
        const char* result;  // what the caller sees
    } cases[] = {{"127.0.0.3", ui_Call_kChoiceAccept, "event connected 127.0.0.2"},
                 {"127.0.0.4", ui_Call_kChoiceDeny, "event status 127.0.0.2 6 Connection refused"},
                 {"127.0.0.5", ui_Call_kChoiceBusy, "event status 127.0.0.2 6 Busy now"},
                 {"127.0.0.6", ui_Call_kChoiceBlacklist, "event status 127.0.0.2 6 Blacklisted"}};
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (const Case& c : cases) peers.push_back(Peer(c.ip));
    auto quitter = Peer("127.0.0.7");  // gives up before anyone answers
    for (auto& peer : peers) ASSERT_EQ(peer->Command(S("call ", kSelf)), S("ok call ", kSelf));
    ASSERT_EQ(quitter->Command(S("call ", kSelf)), S("ok call ", kSelf));
    ASSERT_TRUE(RunUntil([&] {
        for (const Case& c : cases)
            if (!NoticeOf(c.ip)) return false;
        return NoticeOf("127.0.0.7") != nullptr;
    }, 20000));
    QPointer<CConnectRequestDlg> abandoned = NoticeOf("127.0.0.7");
    ASSERT_EQ(quitter->Command(S("close ", kSelf)), S("ok close ", kSelf));
    EXPECT_TRUE(RunUntil([&] { return abandoned.isNull(); }, 10000));
    CConnectRequestDlg* first = NoticeOf(cases[0].ip);
    EXPECT_EQ(first->AddressField()->text(), "127.0.0.3");
    first->adjustSize();
    QTest::qWait(20);
    first->grab().save(Test_ScreenshotPath("call_notice_in_a_call"));

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.ip);
        QPointer<CConnectRequestDlg> d = NoticeOf(c.ip);
        ASSERT_TRUE(d);
        QTest::mouseClick(d->Button(c.choice), Qt::LeftButton);
        const std::string prefix = c.choice == ui_Call_kChoiceAccept ? "event connected" : "event status 127.0.0.2 6";
        EXPECT_EQ(Await(*peers[i], prefix), c.result);
        EXPECT_TRUE(RunUntil([&] { return d.isNull(); }, 2000));
        for (size_t j = i + 1; j < std::size(cases); ++j) EXPECT_NE(NoticeOf(cases[j].ip), nullptr);  // still waiting
    }

    // The blacklist answer went to the bookmark store: the caller is filed there and its next call
    // is refused at once, without a notice.
    plat_FileWriter_Wait();  // call events are written behind
    const QDir blacklist(QString::fromStdString(home.Path() + "/data/Tessaly/Tessaly Bookmarks/Blacklist"));
    EXPECT_EQ(blacklist.entryList(QDir::Files).size(), 1) << blacklist.path().toStdString();
    PeerProcess& banned = *peers[3];
    ASSERT_EQ(banned.Command(S("call ", kSelf)), S("ok call ", kSelf));
    EXPECT_EQ(Await(banned, "event status 127.0.0.2 6", 2), "event status 127.0.0.2 6 Blacklisted");
    EXPECT_EQ(av_UI_Call_Head(), nullptr);
    EXPECT_TRUE(quitter->Lines("event connected").empty());
}

}  // namespace
