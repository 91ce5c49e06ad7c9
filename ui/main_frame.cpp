/*
 * Builds the main window and carries its commands to the code that does the work. Create makes the
 * actions first, then the toolbar that borrows them, the workspace, the status bar and the
 * directory and chat windows, so it has to succeed before commands run. A triggered action goes to
 * OnCommand, which picks the work by id and then brings the check marks up to date. Window
 * visibility is remembered as bits in shown_ and dirShown_, which the toggles change together with
 * the window itself. Closing leads through closeEvent, which starts the program's shutdown once.
 */
#include "ui/main_frame.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStatusTipEvent>
#include <QVBoxLayout>

#include "calls/connection.h"
#include "calls/glue.h"
#include "calls/participants.h"
#include "calls/bookmarks.h"
#include "calls/bridge.h"
#include "calls/rooms.h"
#include "calls/status.h"
#include "media/recording.h"
#include "media/video_capture.h"
#include "platform/host.h"
#include "platform/single_instance.h"
#include "ui/app.h"
#include "ui/resources.h"
#include "calls/settings.h"
#include "ui/windows.h"

namespace {

// Keyboard push-to-talk: every key message of every window reaches the hook first.
class KeyHook : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            // Each key message is delivered to the focus widget and its parents: take it once.
            if (o->isWidgetType() && static_cast<QWidget*>(o) == QApplication::focusWidget()) Hand(e);
            else if (!QApplication::focusWidget() && o->isWindowType()) Hand(e);
        }
        // The key is only observed. Returning true would swallow it, and neither text fields nor
        // shortcuts would see it.
        return false;
    }

private:
    static void Hand(QEvent* e) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() != Qt::Key_Control) return;
        // The repeat flag goes along so that a held key can be told from a new press.
        av_KeyMessage msg{e->type() == QEvent::KeyPress ? av_WM_KEYDOWN : av_WM_KEYUP, av_VK_CONTROL, k->isAutoRepeat()};
        av_AU_PTT_OnKey(&msg);
    }
};

// The workspace over which the participants' windows are tiled; while it is empty it names the
// program and the way to call someone.
class Workspace : public QMdiArea {
public:
    using QMdiArea::QMdiArea;

protected:
    void paintEvent(QPaintEvent* e) override {
        // The base class paints the background first, since the text and icon drawn below would
        // otherwise be covered.
        QMdiArea::paintEvent(e);
        if (!subWindowList().isEmpty()) return;
        // A scroll area's visible surface is its viewport, so the painter is opened on that and
        // not on the widget.
        QPainter g(viewport());
        g.setRenderHint(QPainter::Antialiasing);
        QPixmap icon;
        const QRect area = viewport()->rect();
        const QPoint centre = area.center();
        // In a workspace 160 pixels high or less only the text is drawn. The icon spans from 90
        // above the centre to 6 below it, which leaves 4 pixels before the title's box at 10
        // below.
        if (ui_LoadBitmap(ui_kIcoProgram, &icon) && area.height() > 160) {
            g.setOpacity(0.35);
            g.drawPixmap(QRect(centre.x() - 48, centre.y() - 90, 96, 96), icon);
            g.setOpacity(1);
        }
        QFont f = font();
        f.setPointSize(f.pointSize() + 8);
        f.setBold(true);
        g.setFont(f);
        g.setPen(QColor(196, 196, 196));
        g.drawText(QRect(area.left(), centre.y() + 10, area.width(), 36), Qt::AlignCenter, "Tessaly");
        f.setPointSize(font().pointSize());
        f.setBold(false);
        g.setFont(f);
        g.drawText(QRect(area.left(), centre.y() + 46, area.width(), 24), Qt::AlignCenter,
                   "File > Connect IP (Ctrl+N) calls someone");
    }
};

// The status bar's panes: the message pane, the elapsed time and one left empty.
const int kPaneIds[3] = {0, 1, 2};

// Set only when a deactivation paused video, so that only that pause is undone on the way back
// (the program's first activation follows no deactivation at all).
bool PausedByDeactivation = false;

}  // namespace

// ---- Rectangles and the clock ----

QRect ui_MainFrame_StoredRect(int left, int top, int right, int bottom, QSize screen) {
    // One missing edge is enough to reject the whole rectangle, since the others mean nothing
    // without it.
    if (left == -1 || top == -1 || right == -1 || bottom == -1) return {};
    // At least 80 pixels of width must remain on the screen: at a width of 1920 a left edge of
    // 1840 is accepted and 1841 is refused.
    if (top > screen.height() || left > screen.width() - 80) return {};
    if (bottom - top < 160 || right - left < 240) return {};
    return QRect(left, top, right - left, bottom - top);
}

// Only the top left corner decides whether the window moves. When the screen shrinks to 1280 x
// 720, a window of 800 x 600 at (1300, 100) goes to (0, 0) with its size kept, because 1300 is
// beyond 1240. If either dimension exceeds the screen, both are replaced, here by 1279 x 719.
QRect ui_MainFrame_DisplayChangeRect(const QRect& r, QSize screen) {
    if (r.left() <= screen.width() - 40 && r.top() <= screen.height() - 40) return r;
    QSize size = r.size();
    if (size.width() > screen.width() || size.height() > screen.height())
        size = QSize(screen.width() - 1, screen.height() - 1);
    return QRect(QPoint(0, 0), size);
}

// The text is a time of day, so it starts again from zero after 24 hours: 90061 seconds leave 3661
// after the modulo and give "01:01:01". A negative count, as when the system clock is set back,
// shows as zero.
QString ui_MainFrame_ElapsedText(long seconds) {
    if (seconds < 0) seconds = 0;
    const long day = seconds % 86400;
    return QString::asprintf("%0.2ld:%0.2ld:%0.2ld", day / 3600, day / 60 % 60, day % 60);
}

// ---- The frame ----

CMainFrame::CMainFrame() {
    selector_.Init();
    setWindowTitle("Tessaly");
}

// The shared pointer is cleared only if it still names this frame. Code that tests it before use,
// such as the signal handling in main.cpp, then finds null and not a destroyed window.
CMainFrame::~CMainFrame() {
    if (ui_Windows.mainFrame == this) ui_Windows.mainFrame = nullptr;
}

// The prompt may hold two texts parted by a newline: the first becomes the status tip, the second
// the tool tip. Without a newline the whole prompt serves as both. The frame owns the action, so
// the menu may be null, and a second action with the same id would replace the first in the map.
QAction* CMainFrame::AddCommand(QMenu* menu, int id, const QString& text, const QString& prompt) {
    auto* a = new QAction(text, this);
    const int sep = prompt.indexOf('\n');
    a->setStatusTip(sep < 0 ? prompt : prompt.left(sep));
    a->setToolTip(sep < 0 ? prompt : prompt.mid(sep + 1));
    a->setIconVisibleInMenu(false);
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    if (menu) menu->addAction(a);
    actions_.insert(id, a);
    return a;
}

bool CMainFrame::Create() {
    // The class name that a second copy looks for.
    av_Pref_ClassName_Set(plat_Instance_Name().substr(0, 255).c_str());
    setWindowTitle("Tessaly - Face to face with the people you call");
    QPixmap icon;
    if (ui_LoadBitmap(ui_kIcoProgram, &icon)) setWindowIcon(QIcon(icon));

    QMenu* file = menuBar()->addMenu("&File");
    AddCommand(file, ui_ID_CONNECT_IP, "&Connect IP", "Initiate New Connection\nInitiate New Connection")
        ->setShortcut(QKeySequence("Ctrl+N"));
    file->addSeparator();
    AddCommand(file, ui_ID_PLAY_FILE, "&Play File", "Play Tessaly Media Files\nPlay Tessaly Media File");
    AddCommand(file, ui_ID_PLAY_NETWORK, "Play File to &Network",
               "Play Tessaly media file to network\nPlay Tessaly media file to network");
    file->addSeparator();
    AddCommand(file, ui_ID_APP_EXIT, "E&xit", "Quit the application");
    QMenu* settings = menuBar()->addMenu("&Settings");
    AddCommand(settings, ui_ID_PREFERENCES, "&Preferences", "Preferences\nPreferences");
    QMenu* view = menuBar()->addMenu("&View");
    AddCommand(view, ui_ID_VIEW_TOOLBAR, "&Toolbar", "Show or hide the toolbar")->setCheckable(true);
    QMenu* windows = menuBar()->addMenu("&Windows");
    AddCommand(windows, ui_ID_DIRECTORY, "&Directory", "Directory Browser\nDirectory Browser")->setCheckable(true);
    AddCommand(windows, ui_ID_GUEST_LIST, "&Guest List", "Show or hide the guest list")->setCheckable(true);
    windows->addSeparator();
    AddCommand(windows, ui_ID_LOCAL_AV, "LocalA&V", "Show or hide the local audio/video window")->setCheckable(true);
    AddCommand(windows, ui_ID_CHAT_WINDOW, "&Chat Window", "Chat Window\nChat Window")->setCheckable(true);
    windows->addSeparator();
    AddCommand(windows, ui_ID_NETWORK_STATS, "&Network Stats", "Show the network statistics");
    windows->addSeparator();
    AddCommand(windows, ui_ID_TILE_WINDOW, "&Tile To Window", "Tile windows\nTile windows");
    AddCommand(windows, ui_ID_TILE_DESKTOP, "T&ile To Desktop", "Tile the participant windows over the desktop");
    windows->addSeparator();
    AddCommand(windows, ui_ID_CLOSE_DISCONNECTED, "C&lose Disconnected &Windows",
               "Close the windows of participants no longer connected");
    AddCommand(windows, ui_ID_CLOSE_ALL, "Close &All Windows", "Close every connection");
    QMenu* help = menuBar()->addMenu("&Help");
    AddCommand(help, ui_ID_HELP_FINDER, "&Help Topics", "List the help topics");
    help->addSeparator();
    AddCommand(help, ui_ID_APP_ABOUT, "&About Tessaly....", "Show the program's version");
    for (QMenu* m : {file, settings, view, windows, help}) {
        // While a menu runs, housekeeping runs from the tick only, and push-to-talk is let go.
        connect(m, &QMenu::aboutToShow, this, [this] {
            // The marks are worked out afresh as the menu opens, because the guest list's state is
            // held outside this class and may have changed since the last command.
            UpdateChecks();
            ui_App_SuspendIdle(true);
        });
        connect(m, &QMenu::aboutToHide, this, [this] {
            // Undoes the suspension made when the menu opened. Without this pairing idle work
            // would stay suspended after the menu is gone.
            ui_App_SuspendIdle(false);
            ShowPrompt({});
        });
    }

    toolbar_ = new CFlatToolBar("Toolbar", this);
    toolbar_->setObjectName("toolbar");
    // The buttons share the menus' own actions, so a click takes the same path as the menu item.
    // The commands must already have been added, as Action gives null for an unknown id.
    toolbar_->AddButton(Action(ui_ID_CONNECT_IP), ui_kBmpConnect);
    toolbar_->AddButton(Action(ui_ID_PLAY_FILE), ui_kBmpPlayFile);
    toolbar_->AddButton(Action(ui_ID_PLAY_NETWORK), ui_kBmpPlayNetwork);
    toolbar_->addSeparator();
    toolbar_->AddButton(Action(ui_ID_PREFERENCES), ui_kBmpPreferences);
    toolbar_->addSeparator();
    toolbar_->AddButton(Action(ui_ID_DIRECTORY), ui_kBmpDirectory);
    toolbar_->AddButton(Action(ui_ID_CHAT_WINDOW), ui_kBmpChat);
    toolbar_->AddButton(Action(ui_ID_TILE_WINDOW), ui_kBmpTile);
    toolbar_->SetFlatStyle();
    addToolBar(Qt::TopToolBarArea, toolbar_);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    mdi_ = new Workspace(central);
    mdi_->setBackground(QColor(128, 128, 128));
    layout->addWidget(mdi_, 1);
    status_ = new CMultiPaneStatusBar(central);
    // On failure the half-built central widget needs no cleaning up here, since it is a child of
    // the frame and goes with it.
    if (!status_->Create(this, kPaneIds, 3, ui_SBPS_NOBORDERS | ui_SBPS_STRETCH)) return false;
    status_->SetPaneInfo(0, 0, ui_SBPS_NOBORDERS | ui_SBPS_STRETCH, 0);
    status_->SetPaneInfo(1, 1, 0, 100);
    status_->SetPaneInfo(2, 2, 0, 100);
    // Pane 0 gets no centring flag and keeps its text at the left, while panes 1 and 2 are
    // centred.
    for (int i = 0; i < 3; i++) status_->GetPaneInfo(i).flags = ui_SBF_Text | ui_DT_VCENTER | (i ? ui_DT_CENTER : 0);
    status_->SetPaneText(0, "Ready");
    layout->addWidget(status_);
    setCentralWidget(central);

    toolbar_->setVisible(av_Pref_ShowToolbar_Get() == 1);

    ui_Windows.directory = ui_DirWnd_Create(this);
    // Both windows are made once here and are only shown or hidden by the toggles afterwards. The
    // chat window is hidden at once to agree with shown_, which starts with the chat bit clear.
    ui_Windows.chat = ui_ChatWnd_Create(this);
    if (ui_Windows.chat) ui_Windows.chat->hide();
    // The start time must be set before the first update. From its initial zero the clock would
    // count from 1970.
    created_ = std::time(nullptr);
    UpdateElapsedTime();
    if (!selector_.Choose(this)) selector_.Reset();
    // Static because the application keeps only a pointer to the filter, which must stay valid
    // after this function returns.
    static KeyHook hook;
    qApp->installEventFilter(&hook);
    // Switching to another program and back, and the screen changing size.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { OnActivateApp(state == Qt::ApplicationActive); });
    if (QScreen* screen = QGuiApplication::primaryScreen())
        connect(screen, &QScreen::geometryChanged, this, [this](const QRect& r) { OnDisplayChange(r.size()); });
    return true;
}

bool CMainFrame::event(QEvent* e) {
    // The prompt of a highlighted command shows in the message pane.
    if (e->type() == QEvent::StatusTip) {
        ShowPrompt(static_cast<QStatusTipEvent*>(e)->tip());
        // The tip is finished with here and is kept from the base class, which would look for a
        // status bar of its own.
        return true;
    }
    return QMainWindow::event(e);
}

void CMainFrame::ShowPrompt(const QString& prompt) {
    // The bar is null until Create has made it, and events can arrive before that. An empty
    // prompt, as sent when a menu closes, brings back "Ready".
    if (status_) status_->SetPaneText(0, prompt.isEmpty() ? "Ready" : prompt);
}

void CMainFrame::changeEvent(QEvent* e) {
    if (e->type() == QEvent::WindowStateChange && status_) status_->update();
    QMainWindow::changeEvent(e);
}

// Toolbar and guest list are asked for their actual state, the other windows are read from their
// bits: 1 for chat and 2 for local video in shown_, 1 in dirShown_. setChecked does not emit
// triggered, so setting a mark never runs its command.
void CMainFrame::UpdateChecks() {
    Action(ui_ID_VIEW_TOOLBAR)->setChecked(toolbar_ && toolbar_->isVisible());
    Action(ui_ID_DIRECTORY)->setChecked(dirShown_ & 1);
    Action(ui_ID_GUEST_LIST)->setChecked(av_UI_Room_IsGuestListShown());
    Action(ui_ID_LOCAL_AV)->setChecked(shown_ & 2);
    Action(ui_ID_CHAT_WINDOW)->setChecked(shown_ & 1);
}

void CMainFrame::OnCommand(int id) {
    switch (id) {
        case ui_ID_CONNECT_IP:
            av_Bookmark_OpenNewEditor();
            // The Ctrl of Ctrl+N may already have reached the key hook as a push-to-talk press, so
            // talking is ended here.
            av_AU_PTT_Release();
            break;
        case ui_ID_PLAY_FILE:
            av_Record_OpenAndPlay(false);
            break;
        case ui_ID_PLAY_NETWORK:
            av_Record_OpenAndPlay(true);
            break;
        case ui_ID_PREFERENCES:
            av_AU_PTT_Release();
            ui_Preferences_Run(this);
            break;
        case ui_ID_VIEW_TOOLBAR:
            ToggleToolbar();
            break;
        case ui_ID_DIRECTORY:
            ToggleDirectoryWindow();
            break;
        case ui_ID_GUEST_LIST:
            ToggleGuestList();
            break;
        case ui_ID_LOCAL_AV:
            av_AU_PTT_Release();
            ToggleLocalAV();
            break;
        case ui_ID_CHAT_WINDOW:
            ToggleChatWindow();
            break;
        case ui_ID_NETWORK_STATS:
            av_AU_PTT_Release();
            OpenNetworkStats();
            break;
        case ui_ID_TILE_WINDOW:
        case ui_ID_TILE_DESKTOP:
            av_AU_PTT_Release();
            av_UI_TileWindows(id == ui_ID_TILE_DESKTOP ? 1 : 0);
            break;
        case ui_ID_CLOSE_DISCONNECTED:
            CloseDisconnected();
            break;
        case ui_ID_CLOSE_ALL:
            av_CC_DisconnectAll();
            break;
        case ui_ID_HELP_FINDER:
            ui_Help_Finder();
            break;
        case ui_ID_APP_ABOUT:
            av_AU_PTT_Release();
            ui_App_About(this);
            break;
        case ui_ID_APP_EXIT:
            // Exit goes through closeEvent like the close box does, so both shut down the same
            // way.
            close();
            break;
        default:
            break;
    }
    // Qt flips the mark of a checkable action by itself on a click. This sets it back to what the
    // window really does, also when a command had no effect.
    UpdateChecks();
}

void CMainFrame::ToggleToolbar() {
    const bool show = !toolbar_->isVisible();
    toolbar_->setVisible(show);
    // Stored as 1 or 0 because Create shows the toolbar only when the value is exactly 1.
    av_Pref_ShowToolbar_Set(show ? 1 : 0);
}

void CMainFrame::ToggleGuestList() {
    // The room code decides whether the list is showing, not bit 8, which merely follows. A list
    // that was closed by other means is therefore shown again by the next toggle.
    if (av_UI_Room_IsGuestListShown()) {
        shown_ &= ~8;
        av_UI_Guests_Hide();
    } else {
        shown_ |= 8;
        av_UI_Guests_Show();
    }
}

void CMainFrame::ToggleLocalAV() {
    // shown_ starts at 2, so local video counts as shown from the beginning and the first toggle
    // hides it.
    if (shown_ & 2) {
        shown_ &= ~2;
        av_UI_LocalVideo_Hide();
    } else {
        shown_ |= 2;
        av_UI_LocalVideo_Show();
    }
}

void CMainFrame::ToggleChatWindow() {
    av_AU_PTT_Release();
    if (shown_ & 1) {
        shown_ &= ~1;
        if (ui_Windows.chat) ui_Windows.chat->hide();
    } else {
        shown_ |= 1;
        // The chat is attached before its window appears, on each showing and not just the first.
        av_UI_Chat_Attach();
        if (ui_Windows.chat) ui_Windows.chat->show();
    }
    // This method is public and can be called without OnCommand, so it refreshes the marks itself.
    UpdateChecks();
}

void CMainFrame::ToggleDirectoryWindow() {
    av_AU_PTT_Release();
    if (dirShown_ & 1) {
        dirShown_ &= ~1;
        if (ui_Windows.directory) ui_Windows.directory->hide();
    } else {
        dirShown_ |= 1;
        if (ui_Windows.directory) ui_Windows.directory->show();
    }
    UpdateChecks();
}

void CMainFrame::OpenNetworkStats() {
    // One statistics window at a time. The dialog sets this pointer back to null when it closes,
    // which lets the command open a new one.
    if (ui_Windows.netStats) return;
    ui_Windows.netStats = ui_NetStats_Create(this);
    if (ui_Windows.netStats) ui_Windows.netStats->show();
}

void CMainFrame::CloseDisconnected() {
    // Dropping a participant unlinks it: take the next one first.
    for (cP* p = av_CP_Head; p;) {
        cP* next = p->cP_Next;
        // A participant with no connection at all counts as disconnected. The null test comes
        // first so that av_CC_IsActive is asked only about a real connection.
        if (!p->cP_CC || !av_CC_IsActive(p->cP_CC)) av_CC_DropParticipant(p);
        p = next;
    }
}

void CMainFrame::RunSetupWizard() {
    if (runWizard_) ui_SetupWizard_Run(this);
}

QWidget* CMainFrame::WorkspaceArea() const { return mdi_; }

// A hidden toolbar takes no room and counts as 0, as does one that Create has not made yet.
int CMainFrame::GetToolbarHeight() const { return toolbar_ && toolbar_->isVisible() ? toolbar_->height() : 0; }

void CMainFrame::UpdateElapsedTime() {
    // SetCreationTime can move the starting point, and the pane follows at the next update.
    const QString text = ui_MainFrame_ElapsedText(static_cast<long>(std::difftime(std::time(nullptr), created_)));
    if (status_) status_->SetPaneText(1, text);
}

void CMainFrame::RealizeVideoPalette() {
    if (ui_Windows.localVideo) ui_LocalVideo_RealizePalette();
}

void CMainFrame::OnDisplayChange(QSize screen) {
    const QRect r = ui_MainFrame_DisplayChangeRect(geometry(), screen);
    if (r != geometry()) setGeometry(r);
    // Saved even when the window did not move, so the stored edges match the geometry in use after
    // the change.
    SaveRect();
}

void CMainFrame::OnActivateApp(bool active) {
    if (av_VI_Capture_GetOption() != 1) return;
    if (!active) {
        // Video the user paused before leaving is not touched and the flag stays false, so it is
        // still paused on return.
        if (!av_VI_Capture_IsPaused()) {
            av_VI_Capture_TogglePause();
            // The state is read back after the toggle, so the flag is set only if the pause really
            // took effect.
            PausedByDeactivation = av_VI_Capture_IsPaused();
        }
    } else if (PausedByDeactivation) {
        PausedByDeactivation = false;
        // If video was resumed in the meantime, another toggle would pause it again, hence the
        // test.
        if (av_VI_Capture_IsPaused()) av_VI_Capture_TogglePause();
    }
}

void CMainFrame::OnCopyData(const char* text, uint32_t length) {
    av_AU_PTT_Release();
    if (!text || length == 0) return;
    // The text comes with a length and need not end in a zero, so it is copied into a string that
    // supplies one. The copy lives only until the call returns.
    ui_OpenDocument(std::string(text, length).c_str());
}

void CMainFrame::SaveRect() {
    const QRect r = geometry();
    av_Pref_MainWinOriginTop_Set(r.top());
    av_Pref_MainWinOriginLeft_Set(r.left());
    // Right and bottom are stored as left plus width and top plus height, because QRect::right()
    // is one less. ui_MainFrame_StoredRect subtracts them again and gets the exact size: left 100
    // and width 800 store 900, which gives back 800.
    av_Pref_MainWinOriginRight_Set(r.left() + r.width());
    av_Pref_MainWinOriginBottom_Set(r.top() + r.height());
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    if (!closing_) {
        // Set before the shutdown starts, so that a second close event arriving during it does not
        // run it again. The close is accepted in either case.
        closing_ = true;
        ui_App_Shutdown(this);
    }
    e->accept();
}
