// A participant whose media this copy could not ask for (no routing record free, here or at the
// peer) is named so on its window's status line and its guest-list row, instead of a silent call.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <vector>

#include "calls/bridge.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "calls/status.h"
#include "platform/host.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/routing.h"
#include "transport/text.h"
#include "ui/guest_list.h"
#include "ui/remote_video_window.h"

namespace {

struct MediaRefused : WindowedProgram {
    ~MediaRefused() override {
        // The participants go, and their windows and guest rows with them once their posted
        // deletions have run.
        std::vector<QPointer<QWidget>> going;
        for (cP* p = av_CP_Head; p; p = p->cP_Next) {
            going.emplace_back(p->cP_Window);
            going.emplace_back(ui_GuestRow(p));
        }
        while (av_CP_Head) av_CP_Delete(av_CP_Head);
        EXPECT_TRUE(RunUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return std::all_of(going.begin(), going.end(), [](const QPointer<QWidget>& w) { return w.isNull(); });
        }));
    }
    // A connected room member whose media this copy asks for, its window and guest row open.
    cP* Member(const char* name, uint32_t source) {
        cP* p = av_CP_New();
        av_Str_Copy(p->cP_Name, av_CP_kNameSize, name, av_CP_kNameSize - 1);
        p->cP_RoomMember = 1;
        p->cP_Status = 1;
        p->cP_RequestsActive = 1;
        av_PutNet16(p->cP_Request + 2, plat_Net_HostToNet16(av_RFP_kStreamId));
        av_PutNet32(p->cP_Request + 4, source);
        av_UI_Video_Open(p);
        av_UI_Guests_Layout();
        return p;
    }
    // The routing layer's answer to a request for the source, naming the requester.
    static void Refusal(uint32_t source, uint32_t requester) {
        uint8_t err[av_RFP_kERRSize] = {};
        av_RFP_Header_Put(err, av_RFP_kClassERR, av_RFP_kERRSize / 4, plat_Net_HostToNet16(av_RFP_kStreamId), source);
        av_PutNet32(err + 12, requester);
        av_PutNet16(err + 16, av_RFP_PortNet());
        err[18] = av_RFP_kErrNoRecord;
        av_RFP_LPacket_Queue(err, sizeof err, nullptr);
        av_Session_Tick();
    }
};

TEST_F(MediaRefused, AParticipantWhoseMediaCannotBeAskedForSaysSoOnItsWindowAndGuestRow) {
    const uint32_t annIP = plat_Net_DottedToAddress("127.0.0.9");
    const uint32_t bobIP = plat_Net_DottedToAddress("127.0.0.10");
    cP* ann = Member("Ann", annIP);
    cP* bob = Member("Bob", bobIP);
    CPLVideo* row = ui_GuestRow(ann);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(ann->cP_Window, nullptr);

    // A refusal of another node's request for Ann's media is none of this copy's.
    Refusal(annIP, plat_Net_DottedToAddress("127.0.0.11"));
    EXPECT_EQ(ann->cP_MediaRefused, 0);
    EXPECT_EQ(row->NameText(), "Ann");

    Refusal(annIP, av_Net_LocalIP);
    EXPECT_EQ(ann->cP_MediaRefused, 1);
    EXPECT_EQ(ann->cP_Window->StatusText(), av_UI_kMediaRefusedText);
    EXPECT_EQ(row->NameText(), "Ann - no media");
    EXPECT_EQ(row->toolTip(), av_UI_kMediaRefusedText);
    // The periodic status refresh keeps saying it in place of the rates.
    av_UI_CP_StatusText(ann);
    EXPECT_STREQ(ann->cP_StatusText, av_UI_kMediaRefusedText);
    EXPECT_EQ(bob->cP_MediaRefused, 0) << "only the participant whose source was refused";
    EXPECT_EQ(ui_GuestRow(bob)->NameText(), "Bob");
    // What the status and name changes posted (layout, repaints) is done before the pictures.
    QCoreApplication::sendPostedEvents();
    ann->cP_Window->grab().save(Test_ScreenshotPath("media-refused-window"));
    ui_GuestList()->grab().save(Test_ScreenshotPath("media-refused-guest-list"));
}

}  // namespace
