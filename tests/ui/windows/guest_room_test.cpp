// The guest list in a conference: this copy (127.0.0.2) and four headless peers join a conference
// at the directory server fixture (127.0.0.9). Rows come as the members connect and go as they
// leave, the row's buttons change what the program asks of the peer, the level meter moves while a
// peer talks into its WAV microphone, the thumbnail shows the icon the peer sends, and opening a
// row opens its window where the tiler finds room.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "calls/bridge.h"
#include "calls/connection.h"
#include "calls/directory_client.h"
#include "calls/participants.h"
#include "calls/rooms.h"
#include "calls/session.h"
#include "calls/status.h"
#include "media/video_frame.h"
#include "platform/host.h"
#include "tests/support/harness.h"
#include "tests/support/sound_files.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "ui/controls.h"
#include "ui/guest_list.h"
#include "ui/main_frame.h"
#include "ui/remote_video_window.h"
#include "ui/video_window_base.h"

namespace {

constexpr uint32_t kWait = 20000;
const char* const kNames[4] = {"Alice", "Bob", "Carol", "Dave"};

// Ids travel as the server reports them, most significant byte first in memory.
int32_t WireId(long id) {
    const uint8_t b[4] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
    int32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

struct GuestRoom : WindowedProgram {
    GuestRoom() : server("127.0.0.9", {}, {}, {}, TESSALY_DIRSERVER_PATH) {
        EXPECT_NE(server.WaitReady(), "");
        const std::string made = server.Command("add_group 0 0x50 Circle");
        conference = made.substr(made.rfind(' ') + 1);
        // Start-up registered nowhere: the client starts again, at the fixture.
        av_DS_Shutdown();
        av_DS_Initialize("");
        av_DS_SetServer("127.0.0.9");
        EXPECT_TRUE(RunUntil([] { return av_DS_GetStatus() == 3; }, kWait)) << "registered";
        speech = home.Path() + "/mic.wav";
        // Loud, so that the meter shows it well.
        std::vector<int16_t> samples = Test_SpeechLike(8000 * 30);
        for (int16_t& v : samples) v = int16_t(std::clamp(v * 4, -32767, 32767));
        EXPECT_TRUE(Test_WriteWav(speech, samples));
    }
    ~GuestRoom() override {
        if (HasFailure())
            for (auto& p : peers)
                for (const std::string& line : p->Lines("")) std::fprintf(stderr, "%s| %s\n", p->Ip().c_str(), line.c_str());
        peers.clear();
        // Participants give their windows and rows back before the program stops.
        while (av_CP_Head) av_CP_Delete(av_CP_Head);
        av_DS_Shutdown();
    }
    // This copy joins the conference as the directory window would.
    void Join() {
        group = av_DS_GroupEntry{};
        group.id = WireId(std::stol(conference));
        group.flags = av_DS_kGroupConference | av_DS_kGroupHasMembers;
        std::snprintf(group.name, sizeof group.name, "Circle");
        av_DS_JoinGroup(&group, nullptr, nullptr, &status);
    }
    // A peer named name on 127.0.0.(3 + i), registered at the fixture, with extra arguments.
    PeerProcess& AddPeer(int i, std::vector<std::string> args) {
        args.push_back("--quiet");
        peers.push_back(std::make_unique<PeerProcess>("127.0.0." + std::to_string(3 + i), args));
        PeerProcess& p = *peers.back();
        EXPECT_TRUE(PeerSays(p, "ready", kTest_PeerStartMs));
        EXPECT_EQ(p.Command(std::string("nickname ") + kNames[i]), std::string("ok nickname ") + kNames[i]);
        EXPECT_EQ(p.Command("ds_set_server 127.0.0.9"), "ok ds_set_server");
        EXPECT_TRUE(RunUntil([&] { return Test_Field(p.Command("ds_status"), "status") == "3"; }, kWait));
        return p;
    }
    void PeerJoins(PeerProcess& p) { EXPECT_EQ(p.Command("conf_join " + conference), "ok conf_join"); }
    // The peer joins as a user does, through its directory window: the conference picked in the
    // Groups listing and Join pressed (which sends the peer's icon with the join).
    void PeerJoinsThroughItsDirectory(PeerProcess& p) {
        ASSERT_TRUE(RunUntil([&] {
            const std::string show = p.Command("dir_show");
            return Test_Field(show, "running") == "0" && Test_Field(show, "page").find("Circle") == 0;
        }, kWait)) << p.Command("dir_show");
        EXPECT_EQ(p.Command("dir_select 0").substr(0, 13), "ok dir_select");
        EXPECT_EQ(p.Command("dir_cmd 7").substr(0, 10), "ok dir_cmd");
    }
    static cP* Find(const std::string& ip) {
        const uint32_t addr = plat_Net_DottedToAddress(ip.c_str());
        for (cP* p = av_CP_Head; p; p = p->cP_Next)
            if (p->cP_CC && p->cP_CC->CC_PeerAddr == addr) return p;
        return nullptr;
    }
    // The members that have rows, top to bottom.
    static std::vector<cP*> Listed() {
        std::vector<cP*> out;
        for (cP* p = av_CP_Head; p; p = p->cP_Next)
            if (p->cP_RoomMember && ui_GuestRow(p)) out.push_back(p);
        return out;
    }
    // What the peer holds of this copy's request: the bits this copy asks of it.
    uint32_t AskedOf(PeerProcess& p) {
        p.Send("session");
        if (p.WaitFor("ok session", kWait).empty()) return 0;
        for (const std::string& line : p.Lines("participant 127.0.0.2 ")) {
            const size_t at = line.find("peerwants ");
            if (at != std::string::npos) last = std::stoul(line.substr(at + 10), nullptr, 16);
        }
        return last;
    }
    // Serves the program until the peer's record of our request satisfies pred.
    bool AskedOfUntil(PeerProcess& p, const std::function<bool(uint32_t)>& pred) {
        return RunUntil([&] { return pred(AskedOf(p)); }, kWait);
    }
    PeerProcess server;
    std::string conference, speech;
    av_DS_GroupEntry group{};
    uint8_t status = 0;
    uint32_t last = 0;
    std::vector<std::unique_ptr<PeerProcess>> peers;
};

// The row's thumbnail as drawn and as the icon must draw there.
QImage Thumbnail(CPLVideo* row) { return row->grab(row->PartRect(CPLVideo::kThumbnail)).toImage().convertToFormat(QImage::Format_RGB32); }
QImage IconAsDrawn(const av_VI_Frame* icon, QSize size) {
    QImage picture(icon->width, icon->height, QImage::Format_RGB32);
    ui_Video_FrameToImage(icon, picture);
    QImage out(size, QImage::Format_RGB32);
    QPainter g(&out);
    g.drawImage(QRect(QPoint(0, 0), size), picture);
    return out;
}

TEST_F(GuestRoom, RowsFollowTheMembersAndTheirButtonsLevelsAndPictures) {
    CPLFrameWnd* list = ui_GuestList();
    ASSERT_NE(list, nullptr);
    Join();
    ASSERT_TRUE(RunUntil([&] { return list->TitleText() == "Circle"; }, kWait)) << "the list is headed by the conference";
    EXPECT_TRUE(list->isVisible());

    PeerProcess& alice = AddPeer(0, {"--audio-in", "wav:" + speech, "--video", "synthetic"});
    for (int i = 1; i < 4; ++i) AddPeer(i, {});
    ASSERT_NO_FATAL_FAILURE(PeerJoinsThroughItsDirectory(alice));
    for (size_t i = 1; i < peers.size(); ++i) PeerJoins(*peers[i]);
    ASSERT_TRUE(RunUntil([] { return av_UI_Room_GetCount() == 4 && Listed().size() == 4; }, kWait))
        << "count " << av_UI_Room_GetCount();
    RunUntil([&] { return list->CountText() == "5"; });
    EXPECT_EQ(list->CountText(), "5") << "four members and oneself";
    // Rows in list order, each expanded, named after its member; the list fits them.
    std::set<std::string> names;
    int top = 0;
    for (cP* p : Listed()) {
        names.insert(p->cP_Name);
        EXPECT_EQ(p->cP_GuestRowRect[1], top);
        EXPECT_EQ(ui_GuestRow(p)->geometry().top(), top);
        top += 55;
    }
    EXPECT_EQ(names, (std::set<std::string>{"Alice", "Bob", "Carol", "Dave"}));
    EXPECT_EQ(list->height(), list->ChromeHeight() + 4 * 55);
    EXPECT_EQ(ui_Guests_FreeSlots(), ui_kPLRowSlots - 4);
    for (cP* p : Listed()) EXPECT_FALSE(p->cP_WindowOpen) << "members come in without windows";
    list->grab().save(Test_ScreenshotPath("guest-list-room-of-four"));

    // Alice's audio button: the program stops asking for her audio, and asks again.
    cP* a = Find(alice.Ip());
    ASSERT_NE(a, nullptr);
    CPLVideo* row = ui_GuestRow(a);
    ASSERT_TRUE(AskedOfUntil(alice, [](uint32_t bits) { return (bits & 0x100) != 0; })) << std::hex << last;
    EXPECT_EQ(row->Button(ui_ID_PL_AUDIO)->GetState(), 1);
    QTest::mouseClick(row->Button(ui_ID_PL_AUDIO), Qt::LeftButton);
    EXPECT_EQ(a->cP_RecvAudio, 0);
    EXPECT_EQ(row->Button(ui_ID_PL_AUDIO)->GetState(), 2);
    EXPECT_TRUE(AskedOfUntil(alice, [](uint32_t bits) { return (bits & 0x100) == 0; })) << std::hex << last;
    QTest::mouseClick(row->Button(ui_ID_PL_AUDIO), Qt::LeftButton);
    EXPECT_TRUE(AskedOfUntil(alice, [](uint32_t bits) { return (bits & 0x100) != 0; })) << std::hex << last;

    // The private button makes a member the one who hears this copy privately, and no one else.
    // It is available for a member that asks for this copy's media (how requests travel in a
    // conference decides which do).
    cP* target = nullptr;
    ASSERT_TRUE(RunUntil([&] {
        for (cP* p : Listed())
            if (ui_GuestRow(p)->Button(ui_ID_PL_PRIVATE)->GetState() == 2) target = p;
        return target != nullptr;
    }, kWait));
    for (cP* p : Listed())
        EXPECT_EQ(ui_GuestRow(p)->Button(ui_ID_PL_PRIVATE)->GetState(), av_UI_CP_RecvButtonState(p, 3)) << p->cP_Name;
    CMyButton* privateButton = ui_GuestRow(target)->Button(ui_ID_PL_PRIVATE);
    QTest::mouseClick(privateButton, Qt::LeftButton);
    EXPECT_EQ(av_Session_PrivateTarget(), target);
    EXPECT_EQ(privateButton->GetState(), 1);
    for (cP* p : Listed())
        if (p != target) EXPECT_NE(ui_GuestRow(p)->Button(ui_ID_PL_PRIVATE)->GetState(), 1) << p->cP_Name;
    QTest::mouseClick(privateButton, Qt::LeftButton);
    EXPECT_EQ(av_Session_PrivateTarget(), nullptr);
    EXPECT_EQ(privateButton->GetState(), 2);

    // Alice talks: her meter moves, and holds her playout's level.
    ASSERT_EQ(alice.Command("audio_gain 100"), "ok audio_gain 100");
    ASSERT_EQ(alice.Command("audio_talk 1"), "ok audio_talk 1");
    std::set<int> levels;
    RunUntil([&] {
        if (a->cP_AudioActivity == 2) levels.insert(row->LevelShown());
        return levels.size() >= 4;
    }, kWait);
    EXPECT_GE(levels.size(), 4u) << "the meter follows the speech";
    QImage meter;
    EXPECT_TRUE(RunUntil([&] {
        if (row->LevelShown() <= 60) return false;
        meter = row->grab(row->PartRect(CPLVideo::kLevelMeter)).toImage();
        return true;
    }, kWait));
    EXPECT_EQ(meter.pixelColor(3, 8), QColor(0, 255, 0)) << "green from the left";
    row->window()->grab().save(Test_ScreenshotPath("guest-list-talking"));
    ASSERT_EQ(alice.Command("audio_talk 0"), "ok audio_talk 0");

    // Opening Alice's row opens her window at the tiler's first place in the workspace (the local
    // and chat windows, which the tiler keeps free, hidden); Bob's opens right of hers.
    if (frame->ShownFlags() & 1) frame->ToggleChatWindow();
    if (frame->ShownFlags() & 2) frame->OnCommand(ui_ID_LOCAL_AV);
    cP* b = Find(peers[1]->Ip());
    ASSERT_NE(b, nullptr);
    const QPoint client = frame->mapToGlobal(QPoint(0, frame->menuWidget()->height()));
    QTest::mouseClick(row->Button(ui_ID_PL_SHOW_WINDOW), Qt::LeftButton);
    ASSERT_TRUE(a->cP_Window && a->cP_WindowOpen);
    EXPECT_EQ(a->cP_Window->pos(), client + QPoint(4, 5));
    QTest::mouseClick(ui_GuestRow(b)->Button(ui_ID_PL_SHOW_WINDOW), Qt::LeftButton);
    ASSERT_TRUE(b->cP_Window && b->cP_WindowOpen);
    EXPECT_EQ(b->cP_Window->pos(), client + QPoint(176, 5)) << "the first free place right of Alice's window";
    // A double click on Carol's picture, as the window system delivers one, opens her window once:
    // it is not closed again by the second click.
    cP* c = Find(peers[2]->Ip());
    ASSERT_NE(c, nullptr);
    CMyButton* picture = ui_GuestRow(c)->Button(ui_ID_PL_SHOW_WINDOW);
    QTest::mouseDClick(list->windowHandle(), Qt::LeftButton, {}, picture->mapTo(list, picture->rect().center()));
    RunFor(50);
    EXPECT_TRUE(c->cP_Window && c->cP_WindowOpen) << "the double click opened and closed the window";
    EXPECT_FALSE(picture->isDown());
    EXPECT_TRUE(AskedOfUntil(alice, [](uint32_t bits) { return (bits & 0x1) != 0; })) << "her video is asked for";
    // A double click of another button leaves the next click alone: it closes the window, and
    // the one after opens it again.
    const QPoint centre = picture->mapTo(list, picture->rect().center());
    QTest::mouseDClick(list->windowHandle(), Qt::MiddleButton, {}, centre);
    RunFor(50);
    QTest::mouseClick(list->windowHandle(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(RunUntil([&] { return !(c->cP_Window && c->cP_WindowOpen); }, kWait)) << "the click was swallowed";
    QTest::mouseClick(list->windowHandle(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(RunUntil([&] { return c->cP_Window && c->cP_WindowOpen; }, kWait));

    // The icon Alice sent with her join: her row's thumbnail shows it, her picture and not black.
    ASSERT_TRUE(RunUntil([&] { return a->cP_IconComplete && a->cP_IconFrame && a->cP_IconFrame->bits; }, kWait));
    QCoreApplication::processEvents();
    const QImage thumb = Thumbnail(row);
    EXPECT_EQ(thumb, IconAsDrawn(a->cP_IconFrame, thumb.size()));
    EXPECT_NE(thumb.pixel(2, 2), qRgb(0, 0, 0));
    EXPECT_NE(thumb.pixel(2, 2), thumb.pixel(thumb.width() - 3, thumb.height() - 3)) << "a picture, not a fill";
    list->grab().save(Test_ScreenshotPath("guest-list-room-pictures"));

    // Members leave: their rows go (those with windows keep the windows), and the ids come back.
    for (size_t i = peers.size(); i-- > 0;) {
        const size_t before = Listed().size();
        EXPECT_EQ(peers[i]->Quit(), 0);
        ASSERT_TRUE(RunUntil([&] {
            return Listed().size() == before - 1 && list->height() == list->ChromeHeight() + int(before - 1) * 55;
        }, kWait)) << kNames[i];
    }
    EXPECT_EQ(av_UI_Room_GetCount(), 0);
    EXPECT_TRUE(RunUntil([&] { return list->CountText() == "1"; })) << list->CountText().toStdString();
    EXPECT_TRUE(RunUntil([] { return ui_Guests_FreeSlots() == ui_kPLRowSlots; }));
    EXPECT_TRUE(a->cP_WindowOpen) << "Alice's window stays, showing how the call ended";
    list->grab().save(Test_ScreenshotPath("guest-list-room-left"));
}

}  // namespace
