// The directory window and the bridge through which the directory browser drives it.
#include "ui/directory_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cstring>

#include "calls/bridge.h"
#include "calls/directory_browser.h"
#include "calls/settings.h"
#include "media/sounds.h"
#include "transport/log.h"
#include "transport/tick.h"
#include "transport/timestamp.h"
#include "ui/controls.h"
#include "ui/main_frame.h"
#include "ui/resources.h"
#include "ui/status_bar.h"
#include "ui/text.h"
#include "ui/windows.h"

namespace {

constexpr int kSearchRead = 4096;
constexpr int kSearchGrow = 35;
constexpr int kMinWidth = 190, kMinHeight = 285;
const QRect kCreationRect(400, 100, 190, 285);

// Null until ui_Windows.directory is set, so callers test it. The cast relies on nothing but a
// CUserDir being stored there.
CUserDir* Dir() { return static_cast<CUserDir*>(ui_Windows.directory); }

// Texts from the server are shown as they are, one line each, never as markup; a character the
// browser cut in two at the end of its field is dropped.
QString Plain(const char* text) {
    const int n = text ? static_cast<int>(std::strlen(text)) : 0;
    return ui_Text_OneLine(ui_Text_Decode(text, n > 0 ? n : -1));
}

QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The window's buttons: operation, id, letter, tooltip.
struct ButtonSpec {
    int operation, id;
    const char* text;
    const char* tip;
};
// The order of the rows is free, because the constructor files each button in buttons_ under its
// operation. Every operation listed here must therefore be below buttons_.size().
const ButtonSpec kButtons[] = {
    {av_UI_Dir_kPageUp, ui_ID_DIR_PAGE_UP, "U", "Page Up"},
    {av_UI_Dir_kPageDown, ui_ID_DIR_PAGE_DOWN, "D", "Page Down"},
    {av_UI_Dir_kRefresh, ui_ID_DIR_REFRESH, "R", "Refresh Display"},
    {av_UI_Dir_kBack, ui_ID_DIR_BACK, "B", "Back one level"},
    {av_UI_Dir_kAccessMode, ui_ID_DIR_ACCESS, "", "Caller ID"},
    {av_UI_Dir_kBookmark, ui_ID_DIR_BOOKMARK, "", "Bookmark selected user"},
    {av_UI_Dir_kCreateDelete, ui_ID_DIR_CREATE, "", "Create server heading"},
    {av_UI_Dir_kJoinLeave, ui_ID_DIR_JOIN, "", "Join selected listing"},
    {av_UI_Dir_kConnect, ui_ID_DIR_CONNECT, "", "Connect to user"},
    {av_UI_Dir_kCommandInfo, ui_ID_DIR_INFO, "", "Display Info"},
    {av_UI_Dir_kHelp, ui_ID_DIR_HELP, "", "Display Help"},
};

}  // namespace

CUserDir::CUserDir(QWidget* owner) : QMainWindow(owner, Qt::Window) {
    setWindowTitle("Directory");
    setMinimumSize(kMinWidth, kMinHeight);
    QPixmap icon;
    if (ui_LoadBitmap(ui_kIcoDirectory, &icon)) setWindowIcon(QIcon(icon));
    QMenu* file = menuBar()->addMenu("&File");
    file->addAction("&Close", this, [this] { close(); });

    auto* central = new QWidget(this);
    content_ = new QWidget(central);
    // Layout follows the size of content_, not of the window, because the menu bar and status bar
    // take their share first.
    content_->installEventFilter(this);
    status_ = new CMultiPaneStatusBar(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(content_, 1);
    column->addWidget(status_);
    setCentralWidget(central);

    // 1. The bold font.
    bold_ = QFont("MS Sans Serif");
    bold_.setPointSize(8);
    bold_.setWeight(QFont::Bold);

    // 2. The controls.
    ui_DirImages_Make();
    topBand_ = new QFrame(content_);
    topBand_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    modeLabel_ = PlainLabel("Mode:", content_);
    combo_ = new QComboBox(content_);
    combo_->setObjectName("59221");
    blank_ = new CMyButton(content_);
    blank_->Create("", QRect(155, 2, 55, 38), content_, 1241);
    for (const ButtonSpec& b : kButtons) {
        auto* button = new CMyButton(content_);
        button->Create(b.text, QRect(0, 0, 20, 20), content_, b.id);
        const std::vector<int> ids = ui_DirImages_For(b.operation);
        // SetBitmaps takes an initializer list, which cannot be built from a vector at run time,
        // so the counts in use are spelled out. With another count the button gets no images and
        // paints nothing.
        switch (ids.size()) {
            case 4: button->SetBitmaps({ids[0], ids[1], ids[2], ids[3]}); break;
            case 6: button->SetBitmaps({ids[0], ids[1], ids[2], ids[3], ids[4], ids[5]}); break;
            case 10:
                button->SetBitmaps({ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[6], ids[7], ids[8], ids[9]});
                break;
            default: break;
        }
        button->SetStateCount(0);  // the browser sets the states
        button->SetTipText(b.tip);
        const int op = b.operation;
        connect(button, &QAbstractButton::clicked, this, [this, op] { OnButton(op); });
        buttons_[static_cast<size_t>(op)] = button;
    }
    title_ = PlainLabel("", content_);
    title_->setFont(bold_);
    list_ = new CDirListCtrl(content_);
    list_->setObjectName("59222");
    list_->onClick = [this](int row, bool iconClick) { OnListClick(row, iconClick); };
    list_->onDoubleClick = [this](int row) { OnListDblClk(row); };
    accessLabel_ = PlainLabel("", content_);
    searchBand_ = new QFrame(content_);
    searchBand_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    searchLabel_ = PlainLabel("Search", content_);
    toggle_ = new CMyButton(content_);
    toggle_->Create("", QRect(2, 0, 18, 18), content_, ui_ID_DIR_SEARCH_TOGGLE);
    // Four elements are read without a check, so the set for -1 must hold at least four.
    const std::vector<int> toggleIds = ui_DirImages_For(-1);
    toggle_->SetBitmaps({toggleIds[0], toggleIds[1], toggleIds[2], toggleIds[3]});
    toggle_->SetStateCount(0);
    toggle_->SetTipText("Search");
    connect(toggle_, &QAbstractButton::clicked, this, &CUserDir::OnToggleSearch);
    search_ = new QPlainTextEdit(content_);
    search_->setTabChangesFocus(true);
    connect(search_, &QPlainTextEdit::textChanged, this, &CUserDir::OnSearchChange);
    submit_ = new QPushButton("Submit", content_);
    reset_ = new QPushButton("Reset", content_);
    connect(submit_, &QPushButton::clicked, this, [] { av_UI_Dir_Command(av_UI_Dir_kSearch); });
    connect(reset_, &QPushButton::clicked, this, [this] {
        av_UI_Dir_Command(av_UI_Dir_kResetSearch);
        ClearSearch();
    });
    // activated reports the user's choice and not setCurrentIndex, so UpdateModeCombo does not set
    // off OnModeChange.
    connect(combo_, &QComboBox::activated, this, &CUserDir::OnModeChange);
    for (QWidget* w : std::initializer_list<QWidget*>{modeLabel_, accessLabel_, searchLabel_, submit_, reset_, combo_})
        w->setFont(bold_);
    // The backgrounds lie under everything else.
    topBand_->lower();
    searchBand_->lower();

    // 3. The status bar: one stretching pane.
    const int ids[1] = {0};
    status_->Create(this, ids, 1, 0x100004);
    status_->SetPaneStyle(0, 0x100004);
    status_->SetPaneInfo(0, 0, ui_SBPS_STRETCH, 180);
    status_->SetPaneText(0, "Ready");

    // 4. The list starts with the conference-room columns.
    ResetColumns(av_Dir_kRooms);

    // 5, 6. Every button in state 0, the access mode's label and button.
    for (CMyButton* b : buttons_)
        if (b) b->SetState(0);
    // A mode above 2 falls back to 1, the caller ID mode. The button counts from 1, hence access +
    // 1 below, and UpdateButton takes the 1 off again: mode 0 goes in as 1 and ends as image state
    // 0.
    const int access = av_UI_Dir_AccessMode <= 2 ? av_UI_Dir_AccessMode : 1;
    SetAccessMode(access);
    UpdateButton(av_UI_Dir_kAccessMode, access + 1);
    // Layout returns at once until this is set, since it uses the controls that the lines above
    // are still making.
    created_ = true;
    setGeometry(kCreationRect);
    // Called directly because a hidden window may not get its resize event until it is shown.
    Layout();
}

// Returns null for an operation outside the array, so callers must test the result.
CMyButton* CUserDir::Button(int operation) const {
    if (operation < 0 || operation >= static_cast<int>(buttons_.size())) return nullptr;
    return buttons_[static_cast<size_t>(operation)];
}

// ---- Layout and placement ----

void CUserDir::Layout() {
    if (!created_) return;
    const int w = content_->width(), h = content_->height();
    topBand_->setGeometry(0, 0, w, 45);
    modeLabel_->setGeometry(5, 15, 40, 25);
    combo_->setGeometry(47, 10, 103, combo_->sizeHint().height());
    blank_->setGeometry(155, 2, 55, 38);
    // Operations 0 to 3 form the upper row, at x 5, 26, 47 and 68. Their pointers are used
    // untested, so each needs a row in kButtons.
    for (int i = 0; i < 4; i++) buttons_[static_cast<size_t>(i)]->setGeometry(5 + 21 * i, 50, 20, 20);
    title_->setGeometry(95, 55, std::max(0, std::min(148, w - 100)), 15);
    title_->setText(title_->fontMetrics().elidedText(titleText_, Qt::ElideRight, title_->width()));
    // The list gets what is left between y 72 and the controls below it. With a content height of
    // 240 it is 155 - 72 = 83 high, and 125 - 72 = 53 with the search field open.
    const int listBottom = h - 85 - (expanded_ ? 30 : 0);
    list_->setGeometry(5, 72, std::max(0, w - 10), std::max(0, listBottom - 72));
    const int y = listBottom + 2;
    int x = 5;
    // The first button is 20 wide and the others 25, with a gap of 1, so they start at x 5, 26,
    // 52, 78 and so on.
    for (int op : {av_UI_Dir_kAccessMode, av_UI_Dir_kBookmark, av_UI_Dir_kCreateDelete, av_UI_Dir_kJoinLeave,
                   av_UI_Dir_kConnect, av_UI_Dir_kCommandInfo, av_UI_Dir_kHelp}) {
        const int width = op == av_UI_Dir_kAccessMode ? 20 : 25;
        buttons_[static_cast<size_t>(op)]->setGeometry(x, y, width, 20);
        x += width + 1;
    }
    accessLabel_->setGeometry(5, y + 20, 170, 15);
    const int toggleY = y + 38;
    toggle_->setGeometry(2, toggleY, 18, 18);
    searchLabel_->setGeometry(24, toggleY, 60, 18);
    submit_->setGeometry(w - 95, toggleY, 45, 19);
    reset_->setGeometry(w - 48, toggleY, 45, 19);
    search_->setGeometry(5, toggleY + 21, std::max(0, w - 10), 20);
    const int bandBottom = expanded_ ? toggleY + 21 + 20 + 9 : toggleY + 18 + 3;
    searchBand_->setGeometry(0, toggleY - 3, w, bandBottom - (toggleY - 3));
    search_->setVisible(expanded_);
    submit_->setVisible(expanded_);
    reset_->setVisible(expanded_);
    search_->setEnabled(expanded_);
    reset_->setEnabled(expanded_);
    submit_->setEnabled(expanded_ && submitEnabled_);
    toggle_->SetState(expanded_ ? 1 : 0);
}

void CUserDir::StoreRect() {
    // QRect counts its right and bottom as the last pixels inside, while the settings hold the
    // edge after them: left 400 and width 190 give right() 589, stored as 590. showEvent takes the
    // 1 off again.
    const QRect r = geometry();
    av_Pref_DBWinLeft_Set(r.left());
    av_Pref_DBWinTop_Set(r.top());
    av_Pref_DBWinRight_Set(r.right() + 1);
    av_Pref_DBWinBottom_Set(r.bottom() + 1);
}

void CUserDir::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // Also reached when a minimized window comes back; the saved place is applied once per
    // showing, not over where the user has it now.
    if (placed_) return;
    QRect r(QPoint(av_Pref_DBWinLeft_Get(), av_Pref_DBWinTop_Get()),
            QPoint(av_Pref_DBWinRight_Get() - 1, av_Pref_DBWinBottom_Get() - 1));
    // Never saved: where it was made.
    if (r.left() == -1 || r.top() == -1 || !r.isValid()) r = kCreationRect;
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        // A window with less than 40 pixels left to its right or below on the primary screen goes
        // to the top-left corner, no larger than the screen: on a screen 1920 wide, a left edge of
        // 1881 or more is too far.
        const QSize screen = s->size();
        if (r.left() > screen.width() - 40 || r.top() > screen.height() - 40)
            r = QRect(0, 0, std::min(r.width(), screen.width()), std::min(r.height(), screen.height()));
    }
    setGeometry(QRect(r.topLeft(), r.size().expandedTo(minimumSize())));
    // Set after setGeometry, so that move and resize events delivered before this point do not
    // overwrite the saved rectangle.
    placed_ = true;
    const int open = av_Pref_DBOpen_Get();
    // The bit of value 2 says that this window is open; the other bits stay, so 1 becomes 3. A
    // negative setting counts as 0.
    av_Pref_DBOpen_Set((open < 0 ? 0 : open) | 2);
}

void CUserDir::hideEvent(QHideEvent* e) {
    QMainWindow::hideEvent(e);
    // A spontaneous hide comes from the window system, as on minimizing; the window still counts
    // as open then and keeps its placement.
    if (e->spontaneous()) return;
    const int open = av_Pref_DBOpen_Get();
    av_Pref_DBOpen_Set((open < 0 ? 0 : open) & ~2);
    placed_ = false;
}

void CUserDir::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    if (!placed_) return;
    StoreRect();
    av_Pref_DBOpen_Set(2);
}

void CUserDir::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    if (placed_) StoreRect();
}

bool CUserDir::eventFilter(QObject* watched, QEvent* e) {
    if (watched == content_ && e->type() == QEvent::Resize) {
        // The order matters: Layout gives the list its height, UpdatePageRows counts the rows that
        // fit, and the paging buttons are refreshed once that count has been passed on.
        Layout();
        UpdatePageRows();
        av_UI_Dir_UpdateButton(av_UI_Dir_kPageUp);
        av_UI_Dir_UpdateButton(av_UI_Dir_kPageDown);
    }
    return QMainWindow::eventFilter(watched, e);
}

void CUserDir::closeEvent(QCloseEvent* e) {
    // Closing only hides: the main frame's toggle keeps its menu check in step. Once the program
    // is closing, the window lets the application end.
    if (av_App_Closing) {
        e->accept();
        return;
    }
    e->ignore();
    if (ui_Windows.mainFrame)
        ui_Windows.mainFrame->ToggleDirectoryWindow();
    else
        hide();
    placed_ = false;
}

void CUserDir::UpdatePageRows() {
    int rows = list_->CountPerPage();
    if (rows > CDirListCtrl::kCacheRows) rows = CDirListCtrl::kCacheRows;
    if (rows < 1) rows = 1;
    // An unchanged count ends here, so dragging the border reloads the rows just when the number
    // that fits changes. The limits before it keep the page between 1 row and the cache size.
    if (rows == av_UI_Dir_GetPageRows()) return;
    av_UI_Dir_SetPageRows(rows);
    ShowRows();
}

// ---- Listing ----

void CUserDir::ResetColumns(int kind) {
    using C = CDirListCtrl::Column;
    // Emptied for any kind, the archive included, and with it the selection; ShowRows calls this
    // first and SetRow then brings both back.
    list_->DeleteAllItems();
    switch (kind) {
        case av_Dir_kUsers: list_->SetColumns({C{220, Qt::AlignLeft}, C{220, Qt::AlignLeft}}); break;
        case av_Dir_kGroups:
            list_->SetColumns({C{150, Qt::AlignLeft}, C{50, Qt::AlignHCenter}, C{220, Qt::AlignLeft}});
            break;
        case av_Dir_kRooms: list_->SetColumns({C{220, Qt::AlignLeft}, C{50, Qt::AlignHCenter}}); break;
        case av_Dir_kFolder:
            list_->SetColumns({C{150, Qt::AlignLeft}, C{80, Qt::AlignLeft}, C{220, Qt::AlignLeft}});
            break;
        default: return;  // the archive keeps the columns it has
    }
    columnsKind_ = kind;
}

void CUserDir::ShowTitle() {
    av_UI_Dir_View v{};
    titleText_ = av_UI_Dir_GetView(&v) ? Plain(v.path) : QString();
    // Just the shortened text goes on the label. titleText_ keeps the whole path, so Layout can
    // shorten it afresh for a new width.
    title_->setText(title_->fontMetrics().elidedText(titleText_, Qt::ElideRight, title_->width()));
    // A long path is cut to the title's width; the whole of it shows as the tip, as plain text
    // (a tip that looks like markup would otherwise be read as rich text).
    title_->setToolTip(titleText_.isEmpty() ? QString() : Qt::convertFromPlainText(titleText_, Qt::WhiteSpaceNoWrap));
}

void CUserDir::ShowRows() {
    av_UI_Dir_View v{};
    if (!av_UI_Dir_GetView(&v)) {
        list_->DeleteAllItems();
        titleText_.clear();
        title_->clear();
        return;
    }
    ResetColumns(v.kind);
    ShowTitle();
    if (v.count == 0) {
        SetEmptyRow(Plain(v.emptyText));
        return;
    }
    // The last page may be short: with 23 entries, firstRow 20 and 6 rows a page, entries 20 to 22
    // go to rows 0 to 2.
    const int last = std::min<int>(v.count, v.firstRow + av_UI_Dir_GetPageRows());
    for (int i = v.firstRow; i < last; i++) SetRow(i, i - v.firstRow);
    list_->update();
}

void CUserDir::ShowRow(int index) {
    av_UI_Dir_View v{};
    if (!av_UI_Dir_GetView(&v) || index < 0 || index >= v.count) return;
    // index counts in the whole listing and row on the visible page. An entry outside the page is
    // skipped; it is fetched when ShowRows reaches it.
    const int row = index - v.firstRow;
    if (row < 0 || row >= av_UI_Dir_GetPageRows() || row >= CDirListCtrl::kCacheRows) return;
    SetRow(index, row);
    list_->repaint();
}

void CUserDir::SetRow(int index, int row) {
    av_UI_Dir_View v{};
    av_UI_Dir_Row e{};
    if (row < 0 || row >= CDirListCtrl::kCacheRows || !av_UI_Dir_GetView(&v) || !av_UI_Dir_GetRow(index, &e)) return;
    // Starts from a blank row, so nothing of the entry shown there before remains, and the
    // finished row replaces the cached one in a single assignment.
    CDirListCtrl::Row r;
    r.label = Plain(e.name);
    switch (e.kind) {
        case av_Dir_kUsers:
            r.text1 = e.blacklisted ? QStringLiteral("(blacklisted)") : Plain(e.text);
            r.icon = e.blacklisted ? 12 : e.callable ? 3 : 8;
            // A connected user is drawn bold even if blacklisted, as connection is tested first;
            // the icon and text still show the blacklisting.
            r.state = e.connected ? uint32_t{ui_kDirRowConnected} : e.blacklisted ? uint32_t{ui_kDirRowBlacklistedUser} : 0u;
            break;
        case av_Dir_kRooms:
            r.text1 = QString::asprintf("%d / %d", e.members, e.maxMembers);
            r.icon = 6;
            r.state = (e.flags & 1) ? uint32_t{ui_kDirRowLocked} : 0u;
            break;
        case av_Dir_kGroups: {
            r.text1 = QString::asprintf("%d", e.members);
            // A limit of 0 is left out: 5 members show as "5", and as "5 / 12" with a limit of 12.
            if (e.maxMembers) r.text1 += QString::asprintf(" / %d", e.maxMembers);
            r.text2 = Plain(e.text);
            const bool heading = !(e.flags & av_DS_kGroupHasMembers);
            r.icon = heading ? 0 : (e.flags & av_DS_kGroupConference) ? 6 : 5;
            // A password shows as a lock on a heading, or on a group that is not listed; a listed
            // group that is no heading gets none.
            if ((e.flags & av_DS_kGroupPassword) && (heading || !(e.flags & av_DS_kGroupListed))) r.state = ui_kDirRowLocked;
            break;
        }
        case av_Dir_kFolder:
            // A folder needs just its name and icon; the rest of this case is for contacts.
            if (e.folder) {
                r.icon = 0;
                break;
            }
            r.icon = e.online ? 3 : 8;
            // Any screening value but 0, 1 and 2 counts as blacklisted. The connected bit is added
            // to this one, so a contact in a call keeps its screening icon and gets a bold label.
            r.state = e.screening == 0 ? ui_kDirRowAccept
                      : e.screening == 1 ? ui_kDirRowAsk
                      : e.screening == 2 ? ui_kDirRowBusy
                                         : ui_kDirRowBlacklisted;
            if (e.inCall) r.state |= ui_kDirRowConnected;
            // Without a last contact the second column stays empty.
            if (e.lastContact) {
                char when[64];
                av_Time_Format(e.lastContact, when, sizeof when);
                r.text1 = QString::fromUtf8(when);
            }
            r.text2 = Plain(e.text);
            break;
        case av_Dir_kArchive:
            r.icon = 8;
            // Archive entries have no blacklisted look: anything but 0 and 1 shows as busy.
            r.state = e.screening == 0 ? ui_kDirRowAccept : e.screening == 1 ? ui_kDirRowAsk : ui_kDirRowBusy;
            break;
        default: break;
    }
    // RowAt also raises the list's row count, so writing the rows is what makes them show.
    list_->RowAt(row) = r;
    if (index == v.selection) list_->SetSelected(row);
    list_->update();
}

void CUserDir::SetEmptyRow(const QString& text) {
    CDirListCtrl::Row r;
    r.label = text;
    // The empty mark lets the message span the list, keeps icons and highlight off it, and makes a
    // click or double click on its text do nothing.
    r.state = ui_kDirRowEmpty;
    list_->RowAt(0) = r;
    list_->update();
}

// ---- Clicks ----

void CUserDir::OnListClick(int row, bool iconClick) {
    av_UI_Dir_View v{};
    if (!av_UI_Dir_GetView(&v)) return;
    if (iconClick) {
        // Rows count from the top of the page and the browser from the start of the listing: with
        // firstRow 20, row 3 is entry 23. An icon click goes to the bookmark call and leaves the
        // selection alone.
        if (av_UI_Dir_OnBookmarkRow(row + v.firstRow)) av_UI_Sound_Play(av_UI_kSoundClick);
        return;
    }
    if (list_->RowAt(row).state & ui_kDirRowEmpty) return;
    av_UI_Dir_OnSelect(row + v.firstRow);
    // What the browser made of it shows: a click it refused selects nothing.
    if (av_UI_Dir_GetView(&v)) list_->SetSelected(v.selection >= 0 ? v.selection - v.firstRow : -1);
}

void CUserDir::OnListDblClk(int row) {
    av_UI_Dir_View v{};
    // The row is compared with RowCount() before RowAt is called, because RowAt would add a
    // missing row.
    if (!av_UI_Dir_GetView(&v) || row >= list_->RowCount() || (list_->RowAt(row).state & ui_kDirRowEmpty)) return;
    av_UI_Dir_OnActivate(row + v.firstRow);
}

// IsChecked() is true after a SetState other than 0, so state 0 means the button is off and its
// click is ignored. The access mode button is exempt, because its first mode is shown as state 0.
void CUserDir::OnButton(int operation) {
    CMyButton* b = Button(operation);
    if (operation == av_UI_Dir_kAccessMode) {
        av_Log_Text(3, "OnDbAccess");
        av_UI_Sound_Play(av_UI_kSoundClick);
    } else if (!b || !b->IsChecked()) {
        return;
    }
    av_UI_Dir_Command(operation);
}

// ---- Buttons, access mode, mode combo, status ----

void CUserDir::UpdateButton(int index, int state) {
    CMyButton* b = Button(index);
    if (!b || index > 14 || index < 0) return;
    switch (index) {
        case av_UI_Dir_kCommandInfo: b->SetTipText("Display Info"); break;
        case av_UI_Dir_kConnect: b->SetTipText(state == 2 ? "Disconnect user" : "Connect to user"); break;
        case av_UI_Dir_kJoinLeave:
            b->SetTipText(state == 2   ? "Join selected room"
                          : state == 3 ? "Leave selected listing"
                          : state == 4 ? "Leave selected room"
                                       : "Join selected listing");
            break;
        case av_UI_Dir_kCreateDelete:
            b->SetTipText(av_UI_Dir_GetMode() == av_Dir_kModeBookmarks ? "Delete selected bookmark"
                          : state == 2                                  ? "Delete owned heading"
                                                                        : "Create server heading");
            break;
        case av_UI_Dir_kBookmark: b->SetTipText("Bookmark selected user"); break;
        case av_UI_Dir_kAccessMode:
            b->SetTipText(state == 1 ? "Auto-Accept" : state == 2 ? "Caller ID" : "Do not disturb");
            // States arrive as 1 to 3 and are shown as 0 to 2, so this case must return before the
            // general SetState below.
            b->SetState(state - 1);
            return;
        case av_UI_Dir_kHelp: b->SetTipText("Display Help"); break;
        default: break;
    }
    b->SetState(state);
}

void CUserDir::SetAccessMode(int mode) {
    static const char* const kLabels[] = {"Auto-accept", "Caller ID", "Do Not Disturb"};
    accessLabel_->setText(mode >= 0 && mode <= 2 ? kLabels[mode] : "");
}

void CUserDir::UpdateModeCombo() {
    const int version = av_DS_GetServerVersion();
    if (version != comboVersion_) {
        comboVersion_ = version;
        combo_->clear();
        if (version <= 0)
            combo_->addItems({"Rooms", "White Pages", "Bookmarks"});
        else
            combo_->addItems({"Server", "Bookmarks"});
    }
    const int mode = av_UI_Dir_GetMode();
    // Bookmarks is the last entry in either list, so count() - 1 gives 2 with the three-entry list
    // and 1 with the two-entry one.
    const int item = mode == av_Dir_kModeBookmarks ? combo_->count() - 1 : mode == av_Dir_kModeWhitePages ? 1 : 0;
    combo_->setCurrentIndex(item);
    previousItem_ = item;
}

void CUserDir::OnModeChange(int item) {
    // activated also comes when the user picks the entry already shown; that must not set the mode
    // again.
    if (item == previousItem_) return;
    previousItem_ = item;
    // Entry 1 is White Pages in the list of three and Bookmarks in the list of two, so the version
    // decides what it means.
    const bool rooms = av_DS_GetServerVersion() <= 0;
    av_UI_Dir_SetMode(item == 0 ? av_Dir_kModeRooms
                      : item == 1 ? (rooms ? av_Dir_kModeWhitePages : av_Dir_kModeBookmarks)
                                  : av_Dir_kModeBookmarks);
    // Shows the mode the browser is in now, should it have kept another than the one asked for.
    UpdateModeCombo();
}

void CUserDir::UpdateStatusBar() {
    char text[256];
    av_UI_Dir_StatusText(text, sizeof text);
    // An empty status text means idle; the pane then reads "Ready  (12 users)" in the menu colours
    // instead of white on red.
    busy_ = text[0] != 0;
    if (busy_) {
        status_->SetPaneBkColors(0, QColor(255, 0, 20), QColor(255, 0, 20));
        status_->SetPaneTextColors(0, Qt::white, Qt::white);
    } else {
        status_->SetPaneBkColors(0, ui_SysColor(ui_COLOR_MENU), ui_SysColor(ui_COLOR_MENU));
        status_->SetPaneTextColors(0, ui_SysColor(ui_COLOR_MENUTEXT), ui_SysColor(ui_COLOR_MENUTEXT));
    }
    int16_t users = 0;
    av_UI_Dir_GetServerCounts(&users, nullptr);
    status_->SetPaneText(0, (busy_ ? QString::fromUtf8(text) : QStringLiteral("Ready")) +
                                QString::asprintf("  (%d users)", users));
    status_->update();
}

// ---- Search bar ----

QString CUserDir::SearchText() const { return search_->toPlainText(); }

void CUserDir::ClearSearch() {
    // Keeps OnSearchChange from taking the clearing for typing.
    const QSignalBlocker quiet(search_);
    search_->clear();
    submitEnabled_ = false;
    submit_->setEnabled(false);
}

void CUserDir::OnToggleSearch() {
    expanded_ = !expanded_;
    resize(width(), height() + (expanded_ ? kSearchGrow : -kSearchGrow));
    // Layout is called here as well, since it must show or hide the search controls even if the
    // resize leaves content_ at its old size. expanded_ has to be flipped before it.
    Layout();
    UpdatePageRows();
    if (expanded_) search_->setFocus();
}

void CUserDir::OnSearchChange() {
    submitEnabled_ = true;
    submit_->setEnabled(expanded_);
    const QString text = search_->toPlainText().left(kSearchRead);
    // The field accepts several lines, but a newline in the first 4096 characters starts the
    // search, so Enter works as Submit.
    if (text.contains('\n')) av_UI_Dir_Command(av_UI_Dir_kSearch);
}

// ---- The create dialogs, opened without waiting ----

void CUserDir::RunCreateConferenceDialog() {
    // One create dialog at most is open: starting either kind removes the one before.
    delete dialog_;
    auto* d = new CNewConferenceDlg(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = d;
    // open() returns at once, so the answer is handled here. finished comes before
    // WA_DeleteOnClose destroys d, so its fields can still be read; the pointer test keeps this
    // dialog from clearing the entry of a newer one.
    connect(d, &QDialog::finished, this, [this, d](int result) {
        if (dialog_ == d) dialog_ = nullptr;
        if (result != QDialog::Accepted) return;
        const QByteArray name = ui_Text_Encode(d->Name()->text(), 255);
        const QByteArray password = ui_Text_Encode(d->Password()->text(), 255);
        av_UI_Dir_CreateRoom(name.constData(), password.constData(), d->MaxUsers()->value());
    });
    d->open();
}

void CUserDir::RunCreateRoomDialog() {
    delete dialog_;
    av_DS_GroupCreate* record = av_UI_Dir_CreationRecord();
    auto* d = new CNewRoomDlg(this, record->conference != 0);
    d->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = d;
    connect(d, &QDialog::finished, this, [this, d](int result) {
        if (dialog_ == d) dialog_ = nullptr;
        // Fetched again instead of keeping the earlier pointer, because the program runs on while
        // the dialog is open.
        av_DS_GroupCreate* r = av_UI_Dir_CreationRecord();
        if (result == QDialog::Accepted)
            d->Fill(r);
        else
            r->name[0] = 0;
        // Called after Cancel too, with the empty name as the mark of it.
        av_UI_Dir_CreateGroup();
    });
    d->open();
}

// ---- The bridge ----

QWidget* ui_DirWnd_Create(QWidget* owner) {
    // ui_Windows.directory is not set here; until it holds the window, the bridge functions below
    // act as if there were none.
    auto* w = new CUserDir(owner);
    w->hide();
    return w;
}

void av_UI_DirWnd_Initialize(av_UI_DirDefaults* defaults) {
    if (defaults) *defaults = av_UI_DirDefaults{};
}

void av_UI_DirWnd_UpdatePageRows() {
    // Without a window a page is taken to have 6 rows.
    if (Dir())
        Dir()->UpdatePageRows();
    else
        av_UI_Dir_SetPageRows(6);
}

void av_UI_DirWnd_RefreshAll() {
    if (!Dir()) return;
    Dir()->UpdateModeCombo();
    Dir()->UpdateStatusBar();
    av_UI_Dir_UpdateButtons();
    Dir()->ShowRows();
}

void av_UI_DirWnd_ShowRows() {
    if (Dir()) Dir()->ShowRows();
}

void av_UI_DirWnd_ShowRow(int index) {
    if (Dir()) Dir()->ShowRow(index);
}

void av_UI_DirWnd_SetAccessMode(int mode) {
    if (Dir()) Dir()->SetAccessMode(mode);
}

void av_UI_DirWnd_UpdateStatus() {
    // Updates the mode combo alone; the status pane has av_UI_DirWnd_UpdateStatusBar.
    if (Dir()) Dir()->UpdateModeCombo();
}

void av_UI_DirWnd_UpdateStatusBar() {
    if (Dir()) Dir()->UpdateStatusBar();
}

void av_UI_DirWnd_SetButton(int index, int state) {
    if (Dir()) Dir()->UpdateButton(index, state);
}

void av_UI_DirWnd_UpdateModeCombo() {
    if (Dir()) Dir()->UpdateModeCombo();
}

void av_UI_DirWnd_GetSearchText(char* buffer, int size) {
    if (!buffer || size <= 0) return;
    // Set before the window test, so without a window the caller gets an empty string.
    buffer[0] = 0;
    if (!Dir()) return;
    const QByteArray text = ui_Text_Encode(Dir()->SearchText().left(1023), 1023);
    // One byte is kept for the terminator: a buffer of 16 takes 15 bytes of text.
    const int n = std::min<int>(static_cast<int>(text.size()), size - 1);
    std::memcpy(buffer, text.constData(), static_cast<size_t>(n));
    buffer[n] = 0;
}

void av_UI_DirWnd_RestoreSearchText() {
    // Empties the field; no earlier text is put back.
    if (Dir()) Dir()->ClearSearch();
}

void av_UI_DirWnd_CreateConference() {
    // Ignored unless the browser's status is 3. The call does not wait for the answer, which
    // arrives through finished.
    if (Dir() && av_UI_Dir_GetStatus() == 3) Dir()->RunCreateConferenceDialog();
}

void av_UI_DirWnd_CreateRoom() {
    if (Dir() && av_UI_Dir_GetStatus() == 3) Dir()->RunCreateRoomDialog();
}

// Any type other than 2 becomes 1.
void av_UI_Help(int type) { ui_Help_Context(type == 2 ? 2 : 1); }

void av_UI_Message(const char* text) {
    QWidget* owner = Dir() ? static_cast<QWidget*>(Dir()) : static_cast<QWidget*>(ui_Windows.mainFrame);
    // open() does not wait, so the box lives on after this function and WA_DeleteOnClose frees it.
    // Without a directory window the main frame is the owner.
    auto* box = new QMessageBox(QMessageBox::Information, "Tessaly", Plain(text), QMessageBox::Ok, owner);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
