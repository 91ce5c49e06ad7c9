// Call notices: the "Connection Request" window for an incoming call the user is asked about, its
// four answers as connection control receives them, and its cancellation; and pictures of it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "calls/connection.h"
#include "calls/participants.h"
#include "platform/host.h"
#include "tests/ui/windows/window_test.h"
#include "calls/bridge.h"
#include "ui/call_notice.h"
#include "ui/windows.h"

namespace {

// Callers waiting for an answer: each a participant with a connection record in the incoming state.
struct Notices : testing::Test {
    // Participants come from the pool, so it is set up before any test calls Caller().
    Notices() {
        av_CP_PoolInitialize();
        av_UI_Call_Initialize();
    }
    ~Notices() override {
        // Each pass reads the head again instead of following a link, because cancelling takes
        // that notice off the list. The loop ends when the head is null.
        for (av_UI_CallNotice* n = av_UI_Call_Head(); n; n = av_UI_Call_Head()) av_UI_Call_Cancel(n);
        // Lets the event loop finish destroying the cancelled windows before the participant pool
        // is shut down.
        QTest::qWait(5);
        av_CP_PoolShutdown();
    }
    // Builds a waiting caller without any network: the participant and its connection record point
    // at each other, and the state is set by hand to incoming. No notice is up until the test
    // calls av_UI_Call_Notify.
    cP* Caller(const char* name, const char* address) {
        cP* p = av_CP_New();
        EXPECT_NE(p, nullptr);
        // Each record has its own heap allocation, so the raw pointer in cP_CC stays valid when
        // the vector grows with later callers.
        ccs.emplace_back(std::make_unique<CC>());
        CC* cc = ccs.back().get();
        cc->CC_State = av_CC_kIncoming;
        cc->CC_PeerAddr = plat_Net_DottedToAddress(address);
        cc->CC_Participant = p;
        p->cP_CC = cc;
        std::snprintf(p->cP_Name, sizeof p->cP_Name, "%s", name);
        return p;
    }
    // Null when the participant has no notice, either before the first notify or after a close or
    // cancel.
    static CConnectRequestDlg* Dialog(cP* p) { return p->cP_Notice ? p->cP_Notice->dialog : nullptr; }
    // Owns the records for the whole test. Members are destroyed after the destructor body, so
    // cP_CC pointers remain valid through the pool shutdown.
    std::vector<std::unique_ptr<CC>> ccs;
};

TEST(CallNoticeFormat, AddressesAsDottedText) {
    struct Case {
        const char* dotted;
        int length;
    } cases[] = {{"10.0.0.1", 8}, {"192.168.100.200", 15}, {"0.0.0.0", 7}};
    for (const Case& c : cases) {
        char text[16];
        EXPECT_EQ(av_UI_Call_FormatIP(plat_Net_DottedToAddress(c.dotted), text), c.length);
        EXPECT_STREQ(text, c.dotted);
    }
}

TEST_F(Notices, ShowsTheCallerAndItsBookmark) {
    cP* p = Caller("<b>Eve</b>", "10.0.0.1");
    // A null bookmark name is what makes the bookmark field read "Not found" below.
    av_UI_Call_Notify(p, nullptr);
    CConnectRequestDlg* d = Dialog(p);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), "Connection Request");
    EXPECT_EQ(d->CallerField()->text(), "<b>Eve</b>");  // shown literally
    EXPECT_EQ(d->BookmarkField()->text(), "Not found");
    EXPECT_EQ(d->AddressField()->text(), "10.0.0.1");
    EXPECT_TRUE(d->CallerField()->isReadOnly());
    cP* q = Caller("Bob", "192.168.100.200");
    av_UI_Call_Notify(q, "Bobby");
    EXPECT_EQ(Dialog(q)->BookmarkField()->text(), "Bobby");
    EXPECT_EQ(av_UI_Call_Head(), q->cP_Notice);  // the newest is at the head
    d->adjustSize();
    d->grab().save(Test_ScreenshotPath("call_notice"));
}

// Each button reaches connection control as the answer it stands for; the other caller still waits.
TEST_F(Notices, EachAnswerReachesConnectionControl) {
    struct Case {
        const char* how;
        int16_t state;
        const char* reason;
    } cases[] = {{"enter", av_CC_kSentAccept, ""},
                 {"escape", av_CC_kRefused, "Connection refused"},
                 {"deny", av_CC_kRefused, "Connection refused"},
                 {"busy", av_CC_kRefused, "Busy now"},
                 {"blacklist", av_CC_kRefused, "Blacklisted"}};
    // Notified first, so each caller in the loop goes ahead of it at the head; once that caller is
    // answered, the head must be this one again.
    cP* other = Caller("Other", "127.0.0.9");
    av_UI_Call_Notify(other, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        cP* p = Caller("Caller", "127.0.0.3");
        av_UI_Call_Notify(p, nullptr);
        // QPointer turns null when the dialog is destroyed, so the check after the answer never
        // touches a dead window.
        QPointer<CConnectRequestDlg> d = Dialog(p);
        ASSERT_TRUE(d);
        CC* cc = p->cP_CC;  // a refusal lets the participant go
        const std::string how = c.how;
        if (how == "enter")
            QTest::keyClick(d, Qt::Key_Return);
        else if (how == "escape")
            QTest::keyClick(d, Qt::Key_Escape);
        else
            QTest::mouseClick(d->Button(how == "busy"   ? ui_Call_kChoiceBusy
                                        : how == "deny" ? ui_Call_kChoiceDeny
                                                        : ui_Call_kChoiceBlacklist),
                              Qt::LeftButton);
        // The window's destruction may need a turn of the event loop, so this wait comes before
        // the null check on d.
        QTest::qWait(5);
        // Read through the saved cc, not through p: the fixture still owns the record even when
        // the participant has been let go.
        EXPECT_EQ(cc->CC_State, c.state);
        EXPECT_STREQ(cc->CC_ReasonText, c.reason);
        EXPECT_EQ(av_UI_Call_Head(), other->cP_Notice);  // only the other caller still waits
        EXPECT_TRUE(d.isNull());  // the window went
    }
    EXPECT_EQ(other->cP_CC->CC_State, av_CC_kIncoming);
    ASSERT_NE(Dialog(other), nullptr);
    EXPECT_TRUE(Dialog(other)->isVisible());
}

TEST_F(Notices, AcceptCarriesTheShareChoice) {
    for (bool share : {false, true}) {
        cP* p = Caller("Caller", "127.0.0.3");
        av_UI_Call_Notify(p, nullptr);
        CConnectRequestDlg* d = Dialog(p);
        d->ShareBox()->setChecked(share);
        // 7 is neither expected value, so finding 0 or 1 afterwards proves that accepting wrote
        // the field, in the unchecked case too.
        p->cP_CC->CC_Share = 7;
        QTest::mouseClick(d->Button(ui_Call_kChoiceAccept), Qt::LeftButton);
        EXPECT_EQ(p->cP_CC->CC_State, av_CC_kSentAccept);
        EXPECT_EQ(p->cP_CC->CC_Share, share ? 1 : 0);
    }
}

TEST_F(Notices, CloseBoxAndCancelSendNothing) {
    cP* p = Caller("Caller", "127.0.0.3");
    av_UI_Call_Notify(p, nullptr);
    QPointer<CConnectRequestDlg> d = Dialog(p);
    d->close();
    QTest::qWait(5);
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(p->cP_Notice, nullptr);
    EXPECT_EQ(p->cP_CC->CC_State, av_CC_kIncoming);  // left to connection control's deadline

    // The same participant can be notified again because closing the window cleared its cP_Notice;
    // this second notice is ended by the program instead of the user.
    av_UI_Call_Notify(p, nullptr);
    d = Dialog(p);
    av_UI_Call_Cancel(p->cP_Notice);  // the caller gave up
    QTest::qWait(5);
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(p->cP_Notice, nullptr);
    EXPECT_EQ(av_UI_Call_Head(), nullptr);
    EXPECT_EQ(p->cP_CC->CC_State, av_CC_kIncoming);
    // With no notice to cancel, the call just has to return; nothing is checked after it.
    av_UI_Call_Cancel(nullptr);
}

}  // namespace
