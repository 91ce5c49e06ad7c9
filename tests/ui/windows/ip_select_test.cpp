// Local address selection on a machine with several addresses: the test's own network holds two
// virtual network cards (a veth pair) besides loopback. One usable address is taken without
// asking; several bring up "Select IP Address", whose "&Save choice" decides whether the pick is
// used at the next start; Escape keeps the selection made so far; a stored index outside the list
// falls back to 0.0.0.0. Pictures of the dialog go to the build tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "calls/settings.h"
#include "platform/host.h"
#include "tests/support/config_home.h"
#include "tests/ui/windows/window_test.h"
#include "ui/ip_select.h"
#include "ui/main_frame.h"
#include "ui/windows.h"

namespace {

uint32_t IP(const char* text) { return plat_Net_DottedToAddress(text); }

// Gives the test's network these addresses besides 127.0.0.1: loopback ones on lo, the others on
// two virtual cards.
void HaveAddresses(const std::vector<std::string>& addresses) {
    ASSERT_EQ(std::system("ip link add tv0 type veth peer name tv1 && ip link set tv0 up && ip link set tv1 up"), 0);
    int n = 0;
    for (const std::string& a : addresses) {
        const std::string dev = a.rfind("127.", 0) == 0 ? "lo" : (n++ % 2 ? "tv1" : "tv0");
        ASSERT_EQ(std::system(("ip addr add " + a + "/32 dev " + dev).c_str()), 0) << a;
    }
}

// Answers the next "Select IP Address" dialog with 'answer' once it runs; counts the dialogs seen.
struct DialogAnswer {
    explicit DialogAnswer(std::function<void(CIPSelectDlg*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* d = dynamic_cast<CIPSelectDlg*>(QApplication::activeModalWidget());
            // Dialogs made in turn at one place may share an address: each is marked once answered.
            if (!d || d->property("answered").toBool()) return;
            d->setProperty("answered", true);
            seen++;
            answer_(d);
        });
        timer_.start();
    }
    int seen = 0;

private:
    std::function<void(CIPSelectDlg*)> answer_;
    QTimer timer_;
};

std::vector<std::string> Listed(CIPSelectDlg* d) {
    std::vector<std::string> out;
    for (int i = 0; i < d->List()->count(); i++) out.push_back(d->List()->item(i)->text().toStdString());
    return out;
}

void Pick(CIPSelectDlg* d, int row) {
    QListWidget* list = d->List();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

struct IPSelect : testing::Test {
    TestConfigHome home;
};

TEST(IPSelectFilter, OnlyTheThreeAddressesNoPeerCanUseAreLeftOut) {
    CIPSelector s;
    ASSERT_TRUE(s.FilterAddresses({IP("0.0.0.0"), IP("10.0.0.2"), IP("127.0.0.1"), IP("127.0.0.2"), IP("255.255.255.255")}));
    ASSERT_EQ(s.GetCount(), 2);
    EXPECT_EQ(s.DottedAt(0), "10.0.0.2");
    EXPECT_EQ(s.DottedAt(1), "127.0.0.2");
    EXPECT_EQ(s.DottedAt(2), "0.0.0.0");
    EXPECT_EQ(s.AddressAt(-1), 0u);
    CIPSelector none;
    EXPECT_FALSE(none.FilterAddresses({}));
    // Loopback alone is found but leaves nothing to choose.
    CIPSelector loopback;
    EXPECT_TRUE(loopback.FilterAddresses({IP("127.0.0.1")}));
    EXPECT_EQ(loopback.GetCount(), 0);
    EXPECT_FALSE(loopback.Choose(nullptr));
}

TEST_F(IPSelect, OneUsableAddressIsTakenWithoutAsking) {
    ASSERT_NO_FATAL_FAILURE(HaveAddresses({"192.168.1.5"}));
    DialogAnswer never([](CIPSelectDlg* d) { d->done(CIPSelectDlg::kOK); });
    // The main frame chooses as it is created; the datagram layer takes its address.
    auto* frame = new CMainFrame;
    ui_Windows.mainFrame = frame;
    ASSERT_TRUE(frame->Create());
    EXPECT_EQ(frame->Selector().GetCount(), 1);
    EXPECT_EQ(frame->LocalIP(), IP("192.168.1.5"));
    EXPECT_EQ(never.seen, 0);
    EXPECT_EQ(av_Pref_IPSelectIndex_Get(), -1);
    delete frame;
}

TEST_F(IPSelect, SeveralAddressesAskAndASavedChoiceIsUsedAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(HaveAddresses({"192.168.1.5", "10.0.0.2", "127.0.0.2"}));
    std::vector<std::string> listed;
    int selectedAtOpen = -1;
    DialogAnswer answer([&](CIPSelectDlg* d) {
        listed = Listed(d);
        selectedAtOpen = d->List()->currentRow();
        d->List()->setFocus();
        Pick(d, 2);
        QTest::mouseClick(d->SaveBox(), Qt::LeftButton, {}, QPoint(4, d->SaveBox()->height() / 2));
        QTest::qWait(20);
        d->grab().save(Test_ScreenshotPath("ip-select-saved"));
        QTest::keyClick(d, Qt::Key_Return);
    });
    CIPSelector first;
    ASSERT_TRUE(first.Init());
    ASSERT_TRUE(first.Choose(nullptr));
    EXPECT_EQ(answer.seen, 1);
    // Ascending, 127.0.0.1 left out and 127.0.0.2 kept; the first is selected as it opens.
    EXPECT_EQ(listed, (std::vector<std::string>{"10.0.0.2", "127.0.0.2", "192.168.1.5"}));
    EXPECT_EQ(selectedAtOpen, 0);
    EXPECT_EQ(first.Address(), IP("192.168.1.5"));
    EXPECT_EQ(av_Pref_IPSelectIndex_Get(), 2);

    CIPSelector next;
    ASSERT_TRUE(next.Init());
    ASSERT_TRUE(next.Choose(nullptr));
    EXPECT_EQ(answer.seen, 1);
    EXPECT_EQ(next.Address(), IP("192.168.1.5"));
}

TEST_F(IPSelect, WithoutSaveChoiceTheDialogComesAgainAndEscapeKeepsTheSelection) {
    ASSERT_NO_FATAL_FAILURE(HaveAddresses({"10.0.0.2", "192.168.1.5"}));
    int round = 0;
    DialogAnswer answer([&](CIPSelectDlg* d) {
        if (round++ == 0) {
            // The second address picked, then Escape: it is kept, the save flag is not read.
            Pick(d, 1);
            QTest::mouseClick(d->SaveBox(), Qt::LeftButton, {}, QPoint(4, d->SaveBox()->height() / 2));
            QTest::qWait(20);
            d->grab().save(Test_ScreenshotPath("ip-select-escape"));
            QTest::keyClick(d, Qt::Key_Escape);
        } else {
            QTest::keyClick(d->List(), Qt::Key_Return);
        }
    });
    CIPSelector first;
    ASSERT_TRUE(first.Init());
    ASSERT_TRUE(first.Choose(nullptr));
    EXPECT_EQ(first.Address(), IP("192.168.1.5"));
    EXPECT_EQ(av_Pref_IPSelectIndex_Get(), -1);

    CIPSelector next;
    ASSERT_TRUE(next.Init());
    ASSERT_TRUE(next.Choose(nullptr));
    EXPECT_EQ(answer.seen, 2);
    EXPECT_EQ(next.Address(), IP("10.0.0.2"));
    EXPECT_EQ(av_Pref_IPSelectIndex_Get(), -1);
}

TEST_F(IPSelect, AStoredIndexOutsideTheListFallsBackToTheHostsOwnAddress) {
    ASSERT_NO_FATAL_FAILURE(HaveAddresses({"10.0.0.2", "192.168.1.5"}));
    av_Pref_IPSelectIndex_Set(2);
    DialogAnswer never([](CIPSelectDlg* d) { d->done(CIPSelectDlg::kOK); });
    auto* frame = new CMainFrame;
    ui_Windows.mainFrame = frame;
    ASSERT_TRUE(frame->Create());
    EXPECT_EQ(never.seen, 0);
    // The single address 0.0.0.0: the datagram layer looks the host's address up itself.
    EXPECT_EQ(frame->Selector().GetCount(), 1);
    EXPECT_EQ(frame->LocalIP(), 0u);
    delete frame;
}

// The preference page runs the same dialog with the stored choice selected and "&Save choice"
// checked: Escape keeps both, OK reads the box.
TEST_F(IPSelect, OpenedWithAStoredChoiceEscapeKeepsTheSaveFlag) {
    ASSERT_NO_FATAL_FAILURE(HaveAddresses({"10.0.0.2", "192.168.1.5"}));
    CIPSelector s;
    ASSERT_TRUE(s.Init());
    struct Case {
        bool clearBox;
        Qt::Key key;
        int result;
    } cases[] = {{false, Qt::Key_Escape, CIPSelectDlg::kSaved},
                 {true, Qt::Key_Escape, CIPSelectDlg::kSaved},
                 {true, Qt::Key_Return, CIPSelectDlg::kOK}};
    for (const Case& c : cases) {
        int index = 1;
        bool checkedAtOpen = false;
        DialogAnswer answer([&](CIPSelectDlg* d) {
            checkedAtOpen = d->SaveBox()->isChecked();
            if (c.clearBox) QTest::mouseClick(d->SaveBox(), Qt::LeftButton, {}, QPoint(4, d->SaveBox()->height() / 2));
            if (c.key == Qt::Key_Return) d->grab().save(Test_ScreenshotPath("ip-select-from-preferences"));
            QTest::keyClick(d, c.key);
        });
        CIPSelectDlg dialog(&index, &s);
        dialog.SetSave(true);
        EXPECT_EQ(dialog.DoModal(), c.result) << c.clearBox << " " << c.key;
        EXPECT_TRUE(checkedAtOpen);
        EXPECT_EQ(index, 1);
    }
}

}  // namespace
