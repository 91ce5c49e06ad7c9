// The video windows: a remote participant's window fed through the frame manager's display hook
// (layout at every size, the picture as drawn, stamp mode by menu and by a quick second press,
// grey and colour, the context menu's commands, saving and copying the picture, a call closed while
// the menu is open, peer texts drawn literally), the level meter, and the local window's banner
// typing and panels. Screenshots of every state go to the build tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QEventLoop>
#include <QFile>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <cstring>
#include <memory>
#include <string>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "calls/status.h"
#include "media/frame_manager.h"
#include "media/video_frame.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/prompts.h"
#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/text.h"
#include "transport/tick.h"
#include "calls/bridge.h"
#include "ui/call_notice.h"
#include "ui/chat_window.h"
#include "ui/local_video_window.h"
#include "ui/remote_video_window.h"
#include "calls/settings.h"
#include "ui/windows.h"

namespace {

// A test picture: grey level (x / 10 + y / 8) % 16, so that every size shows a different pattern.
int TestGrey(int x, int y) { return (x / 10 + y / 8) % 16; }
QRgb GreyRgb(int v) { return qRgb(255 - 17 * v, 255 - 17 * v, 255 - 17 * v); }

void FillTestPicture(av_VI_Frame* f) {
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x) {
            uint8_t* b = f->bits + y * f->rowBytes + x / 2;
            const int v = TestGrey(x, y);
            *b = (x & 1) ? uint8_t((*b & 0xF0) | v) : uint8_t((*b & 0x0F) | v << 4);
        }
}

struct VideoWindows : WindowedProgram {
    ~VideoWindows() override {
        CRemoteVideo::menuRunner = nullptr;
        // Participants that go close their windows.
        while (av_CP_Head) av_CP_Delete(av_CP_Head);
        QTest::qWait(5);
    }
    // A participant receiving grey video, its window open with the picture shown.
    cP* Participant(const char* name = "Ann") {
        cP* p = av_CP_New();
        av_Str_Copy(p->cP_Name, av_CP_kNameSize, name, av_CP_kNameSize - 1);
        p->cP_Decoder = av_VI_Decoder_New(p);
        av_VI_Decoder_Start(p, false);
        p->cP_VideoShown = 1;
        av_UI_Video_Open(p);
        return p;
    }
    void Feed(cP* p) {
        FillTestPicture(p->cP_Decoder->context.inUse);
        av_VI_Frame_Display(&p->cP_Decoder->context);
    }
    // The picture panel as drawn on the window.
    static QImage Drawn(CRemoteVideo* w) {
        QTest::qWait(1);
        const QRect pic = w->PanelRect(ui_kPanelPicture).translated(CKelmarVideo::kFrame, CKelmarVideo::kFrame);
        return w->grab().toImage().copy(pic);
    }
    static void Shot(QWidget* w, const char* name) { w->grab().save(Test_ScreenshotPath(name)); }
};

TEST_F(VideoWindows, RemoteWindowShowsThePictureAtEverySize) {
    cP* p = Participant();
    CRemoteVideo* w = p->cP_Window;
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    Feed(p);
    // Panels 0x1B and the picture: caption 19, status 17, picture 123, banner 17, buttons 34.
    const struct {
        int item, mode, pw, ph, ww, wh;
    } sizes[] = {{ui_ID_RV_SIZE_320, 3, 320, 240, 330, 340},
                 {ui_ID_RV_SIZE_640, 4, 640, 480, 650, 580},
                 {ui_ID_RV_SIZE_160, 2, 160, 120, 170, 220}};
    for (const auto& s : sizes) {
        w->OnMenuCommand(s.item);
        EXPECT_EQ(w->GetSizeMode(), s.mode);
        EXPECT_EQ(w->size(), QSize(s.ww, s.wh)) << s.mode;
        EXPECT_EQ(p->cP_VideoRect[2], s.pw);
        const QImage drawn = Drawn(w);
        ASSERT_EQ(drawn.size(), QSize(s.pw, s.ph));
        const int scale = s.pw / 160;
        for (int y = 0; y < 120; y += 7)
            for (int x = 0; x < 160; x += 9)
                ASSERT_EQ(drawn.pixel(x * scale, y * scale), GreyRgb(TestGrey(x, y))) << x << "," << y;
        Shot(w, ("remote-window-" + std::to_string(s.pw) + "x" + std::to_string(s.ph)).c_str());
    }
}

TEST_F(VideoWindows, StampModeByMenuAndByQuickSecondPress) {
    cP* p = Participant();
    CRemoteVideo* w = p->cP_Window;
    Feed(p);
    const uint32_t normal = w->NormalPanels();
    w->OnMenuCommand(ui_ID_RV_SIZE_80);
    EXPECT_EQ(w->GetSizeMode(), 1);
    EXPECT_EQ(p->cP_Minimised, 1);
    EXPECT_EQ(w->size(), QSize(90, 84));
    EXPECT_EQ(w->PanelsInForce(), 0x5u);
    EXPECT_FALSE(w->Button(ui_ID_VW_RECV_VIDEO)->isVisible());
    EXPECT_EQ(p->cP_VideoRect[2], 80);
    Feed(p);
    const QImage stamp = Drawn(w);
    EXPECT_EQ(stamp.size(), QSize(80, 60));
    Shot(w, "remote-window-stamp");
    // 80x60 again does nothing; 160x120 restores the panels.
    w->OnMenuCommand(ui_ID_RV_SIZE_80);
    EXPECT_EQ(p->cP_Minimised, 1);
    w->OnMenuCommand(ui_ID_RV_SIZE_160);
    EXPECT_EQ(p->cP_Minimised, 0);
    EXPECT_EQ(w->NormalPanels(), normal);
    EXPECT_EQ(w->PanelsInForce(), normal);
    EXPECT_TRUE(w->Button(ui_ID_VW_RECV_VIDEO)->isVisible());

    // Two presses on the picture 150 ms apart toggle; 250 ms apart they do not.
    TestClock clock;
    clock.Set(100000);
    const QPoint onPicture = w->PanelRect(ui_kPanelPicture).center() + QPoint(CKelmarVideo::kFrame, CKelmarVideo::kFrame);
    auto press = [&](uint64_t afterMs) {
        clock.Advance(afterMs);
        QTest::mousePress(w, Qt::LeftButton, {}, onPicture);
        QTest::mouseRelease(w, Qt::LeftButton, {}, onPicture);
    };
    press(1000);
    press(250);
    EXPECT_EQ(w->GetSizeMode(), 2);
    press(150);
    EXPECT_EQ(w->GetSizeMode(), 1);
    EXPECT_EQ(p->cP_Minimised, 1);
    // The toggle keeps the time of the press before it: a third press within 200 ms of that one
    // toggles again, one 260 ms after it does not, however close to the second.
    const QPoint stampAt(CKelmarVideo::kFrame + 40, CKelmarVideo::kFrame + 40);
    auto pressAt = [&](uint64_t afterMs, const QPoint& at) {
        clock.Advance(afterMs);
        QTest::mousePress(w, Qt::LeftButton, {}, at);
        QTest::mouseRelease(w, Qt::LeftButton, {}, at);
    };
    pressAt(40, stampAt);
    EXPECT_EQ(w->GetSizeMode(), 2);
    pressAt(1000, onPicture);
    pressAt(150, onPicture);
    EXPECT_EQ(w->GetSizeMode(), 1);
    pressAt(110, stampAt);
    EXPECT_EQ(w->GetSizeMode(), 1);
    press(1000);
    const QPoint stampPicture(CKelmarVideo::kFrame + 40, CKelmarVideo::kFrame + 40);
    clock.Advance(100);
    QTest::mousePress(w, Qt::LeftButton, {}, stampPicture);
    QTest::mouseRelease(w, Qt::LeftButton, {}, stampPicture);
    EXPECT_EQ(w->GetSizeMode(), 2);
    EXPECT_EQ(p->cP_Minimised, 0);
}

TEST_F(VideoWindows, ContextMenuReflectsAndChangesTheParticipant) {
    cP* p = Participant();
    CRemoteVideo* w = p->cP_Window;
    p->cP_PeerOffersColour = 1;
    Feed(p);
    QStringList texts;
    CRemoteVideo::menuRunner = [&](QMenu& menu) {
        texts.clear();
        for (QAction* a : menu.actions()) texts << a->text();
        return 0;
    };
    w->OnRButtonDown(QPoint(20, 60));
    EXPECT_TRUE(texts.contains("Hide Buttons"));
    EXPECT_TRUE(texts.contains("Receive Color"));
    EXPECT_EQ(texts.first(), "Reconnect");

    // Hiding the buttons while the information panel is shown hides both.
    QTest::mouseClick(w->Button(ui_ID_VW_INFO), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(w->PanelsInForce() & ui_kPanelInfo);
    Shot(w, "remote-window-info");
    w->OnMenuCommand(ui_ID_RV_HIDE_BUTTONS);
    EXPECT_FALSE(w->PanelsInForce() & (ui_kPanelInfo | ui_kPanelButtons));
    EXPECT_EQ(p->cP_HideControls, 1);
    Shot(w, "remote-window-buttons-hidden");
    w->OnRButtonDown(QPoint(20, 60));
    EXPECT_TRUE(texts.contains("Show Buttons"));
    // A size change keeps them hidden.
    w->OnMenuCommand(ui_ID_RV_SIZE_320);
    EXPECT_FALSE(w->PanelsInForce() & ui_kPanelButtons);
    EXPECT_FALSE(w->Button(ui_ID_VW_RECV_VIDEO)->isVisible());
    w->OnMenuCommand(ui_ID_RV_SIZE_160);
    w->OnMenuCommand(ui_ID_RV_HIDE_BUTTONS);
    EXPECT_TRUE(w->PanelsInForce() & ui_kPanelButtons);

    // Quality and frame rate.
    w->OnMenuCommand(ui_ID_RV_QUALITY_LOW);
    EXPECT_EQ(p->cP_VideoQuality, 1);
    w->OnMenuCommand(ui_ID_RV_RATE_1);
    EXPECT_EQ(p->cP_VideoMode, 1);

    // Colour on fills the picture dark grey-blue; off again, grey.
    w->OnMenuCommand(ui_ID_RV_COLOUR);
    ASSERT_TRUE(p->cP_Decoder->colourOn);
    EXPECT_EQ(p->cP_WantColour, 1);
    EXPECT_EQ(Drawn(w).pixel(10, 10), qRgb(14 * 255 / 31, 14 * 255 / 31, 14 * 255 / 31));
    av_VI_Frame* colour = p->cP_Decoder->context.inUse;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            reinterpret_cast<uint16_t*>(colour->bits + y * colour->rowBytes)[x] = uint16_t((x / 5) << 10 | (y / 4) << 5 | 7);
    av_VI_Frame_Display(&p->cP_Decoder->context);
    const QImage drawn = Drawn(w);
    EXPECT_EQ(drawn.pixel(100, 60), qRgb(20 * 255 / 31, 15 * 255 / 31, 7 * 255 / 31));
    Shot(w, "remote-window-colour");
    w->OnMenuCommand(ui_ID_RV_COLOUR);
    EXPECT_FALSE(p->cP_Decoder->colourOn);
    EXPECT_EQ(p->cP_WantColour, 0);
}

TEST_F(VideoWindows, SavedAndCopiedPictureIsTheSizeShown) {
    cP* p = Participant("../x/Ann");
    CRemoteVideo* w = p->cP_Window;
    Feed(p);
    const struct {
        int item, width, height;
    } cases[] = {{ui_ID_RV_SIZE_320, 160, 120}, {ui_ID_RV_SIZE_80, 80, 60}};
    for (const auto& c : cases) {
        w->OnMenuCommand(c.item);
        Feed(p);
        const std::string path = home.Path() + "/picture-" + std::to_string(c.width) + ".bmp";
        plat_Prompt_ScriptFile(path);
        w->OnMenuCommand(ui_ID_RV_SAVE);
        QImage saved(QString::fromStdString(path), "BMP");
        ASSERT_FALSE(saved.isNull()) << path;
        EXPECT_EQ(saved.size(), QSize(c.width, c.height));
        for (int y = 0; y < c.height; y += 5)
            for (int x = 0; x < c.width; x += 5)
                ASSERT_EQ(saved.pixel(x, y), GreyRgb(TestGrey(x, y))) << x << "," << y;
        // Copying is not offered in stamp mode.
        QApplication::clipboard()->clear();
        w->OnMenuCommand(ui_ID_RV_COPY);
        const QImage copied = QApplication::clipboard()->image();
        if (c.width == 80) {
            EXPECT_TRUE(copied.isNull());
        } else {
            ASSERT_FALSE(copied.isNull());
            EXPECT_EQ(copied.convertToFormat(QImage::Format_RGB32), saved.convertToFormat(QImage::Format_RGB32));
        }
    }
    // Cancelling the dialog writes nothing.
    w->OnMenuCommand(ui_ID_RV_SAVE);
}

TEST_F(VideoWindows, CallClosedWhileTheMenuIsOpenTouchesNoFreedRecord) {
    cP* p = Participant();
    QPointer<CRemoteVideo> w = p->cP_Window;
    Feed(p);
    CRemoteVideo::menuRunner = [&](QMenu&) {
        EXPECT_TRUE(av_UI_Video_IsMenuOpen(p));
        // The participant goes while the menu is up (the peer hung up and the record was freed),
        // and the record is taken again at once for another call.
        av_CP_Delete(p);
        cP* other = av_CP_New();
        EXPECT_EQ(other, p);
        QTest::qWait(5);
        return int(ui_ID_RV_SAVE);
    };
    w->OnRButtonDown(QPoint(20, 60));
    EXPECT_EQ(p->cP_Window, nullptr);  // the new record knows no window
    QTest::qWait(5);
    EXPECT_TRUE(w.isNull());  // the window went once the menu closed
}

TEST_F(VideoWindows, ClosingTheWindowDropsTheParticipant) {
    cP* p = Participant();
    QPointer<CRemoteVideo> w = p->cP_Window;
    QTest::mouseClick(w->Button(ui_ID_VW_CLOSE), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::qWait(5);
    EXPECT_TRUE(w.isNull());
    EXPECT_EQ(av_CP_CountInUse(), 0);
}

TEST_F(VideoWindows, PeerTextsAreDrawnLiterally) {
    cP* p = Participant("<b>Mallory</b>");
    CRemoteVideo* w = p->cP_Window;
    const char* caption = "<i>hi</i> & <a href=x>";
    p->cP_Caption[0] = uint8_t(std::strlen(caption));
    std::memcpy(p->cP_Caption + 1, caption, p->cP_Caption[0]);
    av_UI_Video_SetCaption(p);
    std::strcpy(p->cP_StatusText, "<u>Busy</u>\r\nnow");
    av_UI_Video_ShowStatus(p);
    EXPECT_EQ(w->CaptionText(), " <b>Mallory</b>");
    EXPECT_EQ(w->BannerText(), caption);
    EXPECT_EQ(w->StatusText(), "<u>Busy</u>\r\nnow");
    Feed(p);
    Shot(w, "remote-window-peer-texts");
}

// Peer texts reach menus and titles as text: "&" marks no mnemonic, a tab opens no shortcut column
// and "[*]" is no placeholder.
TEST_F(VideoWindows, PeerTextsInMenusAndTitlesStayText) {
    cP* p = Participant("[*] Eve & co");
    CRemoteVideo* w = p->cP_Window;
    auto cc = std::make_unique<CC>();
    std::snprintf(cc->CC_PeerVersion.platform, sizeof cc->CC_PeerVersion.platform, "Lin&ux\t9");
    const int32_t room = 7;
    std::memcpy(cc->CC_PeerRoom + 4, &room, 4);
    std::memcpy(cc->CC_PeerRoom + 12, "R&D\tlab", 8);
    cc->CC_MemberCount = 1;
    std::snprintf(cc->CC_Members[0].name, sizeof cc->CC_Members[0].name, "Tom &Jerry\tX");
    p->cP_CC = cc.get();
    av_UI_Video_SetTitle(p);
    ASSERT_NE(w->windowHandle(), nullptr);
    EXPECT_EQ(w->windowHandle()->title(), "[*] Eve & co");
    QStringList peerItems;
    CRemoteVideo::menuRunner = [&](QMenu& menu) {
        for (QAction* a : menu.actions())
            if (QMenu* sub = a->menu(); sub && (a->text() == "Connect To" || a->text() == "Info"))
                for (QAction* item : sub->actions())
                    if (!item->isSeparator() && !item->text().isEmpty()) peerItems << item->text();
        return 0;
    };
    w->OnRButtonDown(QPoint(20, 60));
    p->cP_CC = nullptr;
    ASSERT_EQ(peerItems.size(), 4) << peerItems.join('|').toStdString();  // room, member, address, version
    for (const QString& text : peerItems) {
        EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty()) << text.toStdString();
        EXPECT_FALSE(text.contains('\t')) << text.toStdString();
    }
    EXPECT_TRUE(peerItems.contains("Tom &&Jerry X"));
}

// One name from the wire (UTF-8, or a single-byte code page from an older peer) reads the same in
// the video window's title and caption, the call notice and the chat.
TEST_F(VideoWindows, OneNameReadsTheSameInEveryWindow) {
    const struct {
        const char* bytes;
        QString shown;
    } names[] = {{"Zo\xC3\xAB", QString("Zo") + QChar(0xEB)},
                 {"Zo\xEB", QString("Zo") + QChar(0xEB)},
                 {"Andr\xE9", QString("Andr") + QChar(0xE9)},
                 {"abcdefghijklmnopqr\xE2\x82", "abcdefghijklmnopqr"}};  // cut inside its last character
    for (const auto& n : names) {
        SCOPED_TRACE(n.bytes);
        cP* p = Participant(n.bytes);
        EXPECT_EQ(p->cP_Window->windowHandle()->title(), n.shown);
        EXPECT_EQ(p->cP_Window->CaptionText(), " " + n.shown);
        av_UI_Call_Notify(p, p->cP_Name);
        ASSERT_NE(p->cP_Notice, nullptr);
        EXPECT_EQ(p->cP_Notice->dialog->CallerField()->text(), n.shown);
        EXPECT_EQ(p->cP_Notice->dialog->BookmarkField()->text(), n.shown);
        CChat chat;
        chat.AppendLine(p->cP_Name, "hi", 0, 0);
        EXPECT_EQ(chat.Scrollback()->toPlainText(), n.shown + ": hi");
        if (&n == &names[0]) {
            Shot(p->cP_Window, "remote-window-utf8-name");
            Shot(p->cP_Notice->dialog, "call-notice-utf8-name");
            Shot(&chat, "chat-window-utf8-name");
        }
        av_UI_Call_Cancel(p->cP_Notice);
        av_CP_Delete(p);
    }
}

// The colour well's chooser and the context menu are modal by the program's rule: housekeeping
// does not run from idle time while either is open, and runs again once it is gone.
TEST_F(VideoWindows, ChooserAndMenuRunUnderTheModalRule) {
    cP* p = Participant();
    CRemoteVideo* w = p->cP_Window;
    static int idleRuns;
    plat_Loop_SetIdleHandler([] {
        ++idleRuns;
        return false;
    });
    for (bool menu : {false, true}) {
        SCOPED_TRACE(menu ? "menu" : "chooser");
        idleRuns = 0;
        int during = -1;
        bool open = false;
        QTimer::singleShot(0, [&] {
            const int start = idleRuns;
            QTimer::singleShot(150, [&, start] {
                during = idleRuns - start;
                if (menu) {
                    QWidget* popup = QApplication::activePopupWidget();
                    open = qobject_cast<QMenu*>(popup) != nullptr;
                    if (popup) popup->close();
                } else if (auto* chooser = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
                    open = true;
                    chooser->setCurrentColor(QColor(0, 128, 255));
                    chooser->accept();
                }
            });
        });
        if (menu)
            w->OnRButtonDown(QPoint(20, 60));
        else
            QTest::mouseClick(w->Well(), Qt::LeftButton);
        const int after = idleRuns;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_TRUE(open);
        EXPECT_EQ(during, 0);
        EXPECT_GT(idleRuns, after);
    }
    plat_Loop_SetIdleHandler(nullptr);
    EXPECT_EQ(w->CaptionColour(), QColor(0, 128, 255));
}

// The record statistics labels and the information lines are drawn as the texts stand, trailing
// blanks included.
TEST(VideoWindowTexts, LabelsKeepTheirTrailingBlanks) {
    const char* const* labels = CKelmarVideo::RecordLabels();
    EXPECT_STREQ(labels[0], "  Elapsed Time:              ");
    EXPECT_STREQ(labels[1], "  File Size (KBytes):                ");
    EXPECT_STREQ(labels[2], "  28.8 Download Time:                   ");
    EXPECT_EQ(CKelmarVideo::InfoLine("IP:", "10.0.0.1"), "  IP: 10.0.0.1                                ");
}

TEST_F(VideoWindows, OpeningTwiceAndReopeningAHiddenWindow) {
    cP* p = Participant();
    CRemoteVideo* w = p->cP_Window;
    w->move(300, 200);
    av_UI_Video_Open(p);
    EXPECT_EQ(p->cP_Window, w);
    av_UI_Video_Close(p, false);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(p->cP_WindowOpen, 0);
    av_UI_Video_Open(p);
    EXPECT_EQ(p->cP_Window, w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->pos(), QPoint(300, 200));
}

TEST(LevelMeter, FillsGreenThenRedAndTicksEveryFourPixels) {
    QImage image(60, 20, QImage::Format_RGB32);
    const struct {
        int value;
        QRgb at10, at50;
    } cases[] = {{255, qRgb(0, 255, 0), qRgb(255, 0, 0)}, {0, 0, 0}};
    for (const auto& c : cases) {
        image.fill(Qt::white);
        QPainter g(&image);
        CKelmarVideo::DrawLevelMeter(g, QRect(0, 0, 52, 16), c.value, 255, false);
        g.end();
        if (c.value) {
            EXPECT_EQ(image.pixel(10, 8), c.at10);
            EXPECT_EQ(image.pixel(47, 8), c.at50);
            EXPECT_EQ(image.pixel(5, 8), qRgb(0, 0, 0));  // a tick at inner left + 4
        } else {
            for (int x = 3; x < 49; ++x) EXPECT_NE(image.pixel(x, 8), qRgb(0, 0, 0)) << x;
        }
    }
    // Nothing at all without a maximum.
    image.fill(Qt::white);
    QPainter g(&image);
    CKelmarVideo::DrawLevelMeter(g, QRect(0, 0, 52, 16), 10, 0, false);
    g.end();
    EXPECT_EQ(image.pixel(10, 8), qRgb(255, 255, 255));
}

TEST_F(VideoWindows, LocalWindowTypesTheBannerAndFoldsItsPanels) {
    // Start-up made the window with the banner as stored then: make it anew with another.
    delete ui_Windows.localVideo;
    av_Pref_BannerText_Set("hello");
    av_UI_LocalVideo_Create();
    auto* w = static_cast<CLocalVideo*>(ui_Windows.localVideo);
    ASSERT_NE(w, nullptr);
    // Taking the focus, the window records itself for the chat's focus rule.
    ui_Chat_LastFocus = ui_kChatFocusEntry;
    w->activateWindow();
    w->setFocus();
    EXPECT_TRUE(Test_RunUntil([] { return ui_Chat_LastFocus == ui_kChatFocusLocalWindow; }, 2000));
    EXPECT_EQ(w->BannerText(), "hello");
    EXPECT_EQ(w->NormalPanels(), 0x1EFu);
    av_UI_LocalVideo_SetStatus("  Paused");
    QTest::qWait(5);
    Shot(w, "local-window");
    // Thirty characters leave the last 24; backspace drops the last and shows a leading blank.
    for (char c : std::string("abcdefghijklmnopqrstuvwxyz1234")) w->OnChar(c, false);
    EXPECT_EQ(w->BannerText(), "ghijklmnopqrstuvwxyz1234");
    EXPECT_EQ(av_Pref_BannerText_Get(), "ghijklmnopqrstuvwxyz1234");
    // Once typed, every key sends the caption again, though the full banner keeps its length.
    const uint32_t sent = av_Session_Stats_Get()->captionsSent;
    w->OnChar('5', false);
    w->OnChar(27, false);
    EXPECT_EQ(av_Session_Stats_Get()->captionsSent, sent + 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(av_UI_LocalCaption + 1), av_UI_LocalCaption[0]),
              "hijklmnopqrstuvwxyz12345");
    w->OnChar(8, false);
    EXPECT_EQ(w->BannerText(), " hijklmnopqrstuvwxyz1234");
    EXPECT_EQ(av_UI_LocalCaption[0], 24);
    // Shift maps digits; without it letters are lower case; above 128 nothing changes.
    w->OnChar('1', true);
    w->OnChar('Q', false);
    w->OnChar(200, false);
    EXPECT_TRUE(w->BannerText().endsWith("!q"));
    QTest::keyClicks(w, "X");
    EXPECT_TRUE(w->BannerText().endsWith("!qx"));
    QTest::qWait(5);
    Shot(w, "local-window-banner");
    // Folding the picture and the local controls shrinks the window; they come back.
    const QSize full = w->size();
    QTest::mouseClick(w->Button(ui_ID_VW_VIDEO), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseClick(w->Button(ui_ID_VW_HIDE_LOCAL), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(w->NormalPanels(), 0x1EFu & ~0x44u);
    EXPECT_EQ(w->size().height(), full.height() - 123 - 51 + 3);
    QTest::qWait(5);
    Shot(w, "local-window-folded");
    w->close();  // hides, remembering the choices
    EXPECT_EQ(av_Pref_VCollapsor_Get(), 0);
    EXPECT_EQ(av_Pref_LCollapsor_Get(), 0);
    EXPECT_EQ(av_Pref_RCollapsor_Get(), 1);
    delete w;
    EXPECT_EQ(ui_Windows.localVideo, nullptr);
    av_UI_LocalVideo_Create();
    w = static_cast<CLocalVideo*>(ui_Windows.localVideo);
    EXPECT_EQ(w->NormalPanels(), 0x1EFu & ~0x44u);
    delete w;
}

}  // namespace
