// The preference sheet, what its pages share, and the Personal Info, Connection Management and
// Chat pages.
#include "ui/preferences.h"
#include "ui/preferences_internal.h"

#include <QCheckBox>
#include <QFontDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <cmath>

#include "calls/connection.h"
#include "calls/directory_client.h"
#include "calls/session.h"
#include "calls/settings.h"
#include "platform/prompts.h"
#include "ui/app.h"
#include "ui/chat_window.h"
#include "ui/controls.h"
#include "ui/ip_select.h"
#include "ui/local_video_window.h"
#include "ui/main_frame.h"
#include "ui/parental_lock.h"
#include "ui/resources.h"
#include "ui/text.h"
#include "ui/windows.h"

namespace {

// The cap edits accept nine digits, so 999999999 can be typed, but TakeInt refuses whatever is
// above this limit.
constexpr int kCapMax = 100000000;
// The edits take these many characters (the profile fields hold more bytes).
constexpr int kNicknameMax = 64, kEmailMax = 128, kCommentMax = 255, kServerMax = 64;
constexpr int kFaceNameMax = 31;

// When set, this function stands in for the font dialog in OnSelectFont. It is shared by every
// chat page, not kept per page.
CPrefChatPage::FontChooser g_fontChooser = nullptr;

// The array's length comes from its type, so the limit follows the field if its size changes: a
// char[64] passes 63. A plain pointer does not compile here.
template <size_t N>
void ToProfile(char (&field)[N], const QString& text) {
    ui_Text_ToField(field, static_cast<int>(N) - 1, text);
}

QString ProfileText(const char* field, size_t size) { return ui_Pref_ProfileText(field, static_cast<int>(size)); }
QLineEdit* Edit(const char* id, int maxLength) { return ui_Pref_Edit(id, maxLength); }
QLabel* Text(const QString& text, bool wrap = false) { return ui_Pref_Text(text, wrap); }

// An edit that takes digits only.
QLineEdit* DigitsEdit(const char* id, int maxLength) {
    // The validator lets an empty text through, so TakeInt still has to refuse that. The edit is
    // the validator's parent and deletes it.
    QLineEdit* e = Edit(id, maxLength);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    return e;
}

QCheckBox* Check(const char* id, const QString& text) {
    auto* b = new QCheckBox(text);
    b->setObjectName(id);
    return b;
}

void Put(QGridLayout* grid, int row, const QString& label, QWidget* field) {
    grid->addWidget(Text(label), row, 0);
    grid->addWidget(field, row, 1);
}

}  // namespace

QLineEdit* ui_Pref_Edit(const char* id, int maxLength) {
    auto* e = new QLineEdit;
    e->setObjectName(id);
    e->setMaxLength(maxLength);
    return e;
}

QLabel* ui_Pref_Text(const QString& text, bool wrap) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    return l;
}

QString ui_Pref_ProfileText(const char* field, int size) { return ui_Text_Decode(field, size - 1); }

// The order matters: the nickname is cleaned in place inside the profile before the profile is
// handed on, saved and published, so those steps work from the cleaned name. The page reads the
// name back from the profile for the same reason.
void ui_Pref_StoreUser(const QString& nickname, const QString& email, const QString& comment) {
    av_UserProfileRecord& p = av_UserProfile;
    ToProfile(p.nickname, nickname);
    ToProfile(p.email, email);
    ToProfile(p.info, comment);
    av_DS_CleanText(p.nickname);
    av_CC_SetUserInfo(&p);
    av_Settings_SaveUser();
    av_Settings_PublishUser();
}

// The fraction is cut, not rounded: 2 of 3 gives 66.67 and shows as "66%". A full scale of zero
// shows "0%" instead of dividing by it.
QString av_UI_FormatPercent(int value, int fullScale) {
    const double percent = fullScale ? static_cast<double>(value) * 100.0 / fullScale : 0.0;
    return QString::asprintf("%d%s", static_cast<int>(percent), "%");
}

// The control's corner is taken in window coordinates and origin, the painting widget's own corner
// there, is subtracted. A control at (120, 80) on a page at (10, 40) is painted at (110, 40),
// stretched to the control's size.
void av_UI_DrawBitmapInControl(QPainter& painter, const QPoint& origin, const QWidget* control, int bitmapId) {
    ui_Pref_LoadBitmaps();
    QPixmap bitmap;
    if (!control || !ui_LoadBitmap(bitmapId, &bitmap)) return;
    const QRect place(control->mapTo(control->window(), QPoint(0, 0)) - origin, control->size());
    painter.drawPixmap(place, bitmap);
}

// ---- The page ----

CPrefPage::CPrefPage(const QString& title) : title_(title) {}

// Makes the page's widgets without any values, once. FitPages calls this early for every page to
// measure it, and Create calls it again when the page is first shown, so the second call must do
// nothing.
void CPrefPage::Build() {
    if (built_) return;
    built_ = true;
    ui_Pref_LoadBitmaps();
    OnInitDialog();
}

void CPrefPage::Create() {
    if (created_) return;
    Build();
    // Set before UpdateData, which does nothing on a page that has not been created.
    created_ = true;
    exchanging_ = true;  // filling the lists changes nothing
    OnStart();
    exchanging_ = false;
    UpdateData(false);
}

// Moves the values one way or the other: false fills the widgets from the members, true reads them
// back and stores them. A page that was never shown holds nothing to store and answers true, so it
// cannot block the sheet.
bool CPrefPage::UpdateData(bool save) {
    if (!created_) return true;
    exchanging_ = !save;
    const bool ok = DoDataExchange(save);
    exchanging_ = false;
    return ok;
}

// Filling a widget by code emits the same textChanged and toggled signals as typing does.
// exchanging_ keeps those from enabling Apply.
void CPrefPage::SetModified(bool changed) {
    if (changed && !exchanging_ && sheet_) sheet_->OnPageModified();
}

// Makes a hidden widget that only holds a rectangle open in the layout; paintEvent draws the
// bitmap into that rectangle. Without the retained size, a hidden widget would get no room.
QWidget* CPrefPage::BitmapPlace(int bitmapId, int width, int height) {
    auto* place = new QWidget;
    place->setFixedSize(width, height);
    QSizePolicy keep = place->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    place->setSizePolicy(keep);
    place->hide();
    bitmaps_.emplace_back(place, bitmapId);
    return place;
}

void CPrefPage::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    if (bitmaps_.empty()) return;
    QPainter g(this);
    const QPoint origin = mapTo(window(), QPoint(0, 0));
    for (const auto& [place, id] : bitmaps_) av_UI_DrawBitmapInControl(g, origin, place, id);
}

// Reads a whole number between lo and hi, both included. On a bad entry it complains, selects the
// text for retyping and leaves *out untouched, so callers can pass locals and give up without
// having changed anything.
bool CPrefPage::TakeInt(QLineEdit* field, int lo, int hi, int* out) {
    bool ok = false;
    // Parsed in 64 bits, so 3000000000 is still read as a number and gets the message about the
    // range, not the one about an integer.
    const qlonglong v = field->text().trimmed().toLongLong(&ok);
    const char* complaint = nullptr;
    QByteArray range;
    if (!ok) {
        complaint = "Please enter an integer.";
    } else if (v < lo || v > hi) {
        // range is declared outside this block because complaint points into its buffer until the
        // message has been shown.
        range = QString("Please enter an integer between %1 and %2.").arg(lo).arg(hi).toUtf8();
        complaint = range.constData();
    }
    if (complaint) {
        plat_Prompt_Message(complaint, plat_PromptIcon::Exclamation);
        field->setFocus();
        field->selectAll();
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// A text of exactly max characters passes. The size counts UTF-16 units, so a character outside
// the basic plane counts as two.
bool ui_Pref_CheckLength(QWidget* field, const QString& text, int max) {
    if (text.size() <= max) return true;
    plat_Prompt_Message(QString("Please enter no more than %1 characters.").arg(max).toUtf8().constData(),
                        plat_PromptIcon::Exclamation);
    field->setFocus();
    return false;
}

// ---- The sheet ----

CPrefSheet::CPrefSheet(const QString& caption, QWidget* parent, int firstPage) : QDialog(parent), first_(firstPage) {
    setWindowTitle(caption);
    tabs_ = new QTabBar;
    tabs_->setDrawBase(false);
    stack_ = new QStackedWidget;
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* inside = new QVBoxLayout(frame);
    inside->addWidget(stack_);
    ok_ = new QPushButton("OK");
    cancel_ = new QPushButton("Cancel");
    apply_ = new QPushButton("&Apply");
    back_ = new QPushButton("< &Back");
    next_ = new QPushButton("&Next >");
    finish_ = new QPushButton("Finish");
    // Apply stays grey until a page reports a change through OnPageModified.
    apply_->setEnabled(false);
    back_->hide();
    next_->hide();
    finish_->hide();
    ok_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Both modes share this row. Back, Next and Finish stay hidden until SetWizardMode or
    // SetWizardButtons shows them.
    for (QPushButton* b : {back_, next_, finish_, ok_, cancel_, apply_}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(tabs_);
    layout->addWidget(frame, 1);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    connect(tabs_, &QTabBar::currentChanged, this, [this](int i) { OnTabChanged(i); });
    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
    // Cancel, like Escape and the close box, applies nothing more.
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(apply_, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(back_, &QPushButton::clicked, this, [this] { OnBack(); });
    connect(next_, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(finish_, &QPushButton::clicked, this, [this] { OnFinish(); });
}

// The page list, the stack and the tab bar grow together, so one index means the same page in
// each. The stack becomes the page's parent and deletes it with the sheet.
void CPrefSheet::AddPage(CPrefPage* page) {
    page->SetSheet(this);
    pages_.push_back(page);
    stack_->addWidget(page);
    // The first tab added becomes current and emits currentChanged. Unguarded, that would reach
    // SetActivePage(0), which before the start only records the page, and so overwrite the first
    // page the caller asked for.
    switching_ = true;
    tabs_->addTab(page->Title());
    switching_ = false;
}

// Turns the sheet into a wizard: with the tabs hidden, the user moves by Back and Next, and Next
// takes over as the default button from OK.
void CPrefSheet::SetWizardMode() {
    wizard_ = true;
    setMinimumWidth(560);  // one size for every page
    tabs_->hide();
    ok_->hide();
    apply_->hide();
    ok_->setDefault(false);
    back_->show();
    next_->show();
    next_->setDefault(true);
}

int CPrefSheet::DoModal() { return ui_App_RunModal(this); }

// The size is fitted before the dialog first appears, and only then, so showing it again keeps the
// size it has.
void CPrefSheet::setVisible(bool visible) {
    if (visible && !fitted_) FitPages();
    QDialog::setVisible(visible);
}

void CPrefSheet::FitPages() {
    fitted_ = true;
    // A page built only when its tab is first chosen would grow the sheet then: every page is
    // built now, empty, and the sheet opens at the size of the largest.
    for (CPrefPage* page : pages_) page->Build();
    // The layout has to take in the newly built pages before its size hint is read. The result is
    // then cut to the screen's free area, so a large page cannot push the buttons off a small
    // screen.
    layout()->activate();
    QSize size = sizeHint().expandedTo(minimumSizeHint());
    const QScreen* s = parentWidget() ? parentWidget()->screen() : screen();
    if (s) size = size.boundedTo(s->availableGeometry().size());
    resize(size);
}

void CPrefSheet::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (started_ || pages_.empty()) return;
    // From here on SetActivePage really switches pages instead of noting the first one. A first
    // page out of range falls back to 0: with six pages, both -1 and 6 open the first.
    started_ = true;
    Show(first_ >= 0 && first_ < PageCount() ? first_ : 0);
}

// Shows a page without asking the one being left; SetActivePage does the asking. Create comes
// first, so the page is filled before it becomes visible.
void CPrefSheet::Show(int index) {
    CPrefPage* page = Page(index);
    page->Create();
    active_ = index;
    stack_->setCurrentWidget(page);
    // Moving the tab by code emits currentChanged as well, and the flag stops that from coming
    // back in through OnTabChanged.
    switching_ = true;
    tabs_->setCurrentIndex(index);
    switching_ = false;
    page->OnSetActive();
}

// Answers whether the sheet now stands on the page asked for, or will open on it. Before the first
// show it only notes the index; later the page being left can refuse through OnKillActive, and
// then nothing moves.
bool CPrefSheet::SetActivePage(int index) {
    if (index < 0 || index >= PageCount()) return false;
    if (!started_) {
        first_ = index;
        return true;
    }
    if (index == active_) return true;
    if (CPrefPage* leaving = ActivePage(); leaving && !leaving->OnKillActive()) return false;
    Show(index);
    return true;
}

// The tab bar has already moved when this signal arrives. If page 1 refuses to be left for page 3,
// the bar is set back to 1 so that it matches the page still shown.
void CPrefSheet::OnTabChanged(int index) {
    if (switching_ || SetActivePage(index)) return;
    switching_ = true;
    tabs_->setCurrentIndex(active_);
    switching_ = false;
}

// Finish takes the place of Next and its role as default button, so the two never show together
// after this call. Back is only greyed, not hidden, when its flag is missing.
void CPrefSheet::SetWizardButtons(int flags) {
    back_->setEnabled(flags & kWizBack);
    const bool finish = flags & kWizFinish;
    finish_->setVisible(finish);
    finish_->setEnabled(finish);
    finish_->setDefault(finish);
    next_->setVisible(!finish);
    next_->setEnabled(flags & kWizNext);
    next_->setDefault(!finish);
}

void CPrefSheet::OnPageModified() {
    if (!wizard_) apply_->setEnabled(true);
}

// Asking the active page is enough: a page left earlier was asked by SetActivePage at that time. A
// refusal keeps the sheet open on the page concerned.
void CPrefSheet::OnOK() {
    if (CPrefPage* page = ActivePage(); page && !page->OnKillActive()) return;
    accept();
}

void CPrefSheet::OnApply() {
    if (CPrefPage* page = ActivePage(); page && !page->OnKillActive()) return;
    // Reached only when the page agreed; after a refusal Apply stays enabled for another try.
    apply_->setEnabled(false);
}

// The button's state is checked here too, so a call that does not come from a click keeps to the
// same limits. The step goes through SetActivePage, so going back can also be refused.
void CPrefSheet::OnBack() {
    if (back_->isEnabled() && active_ > 0) SetActivePage(active_ - 1);
}

void CPrefSheet::OnNext() {
    // Next is hidden while Finish stands in its place, and then this step does nothing.
    if (next_->isVisible() && next_->isEnabled() && active_ + 1 < PageCount()) SetActivePage(active_ + 1);
}

void CPrefSheet::OnFinish() {
    if (CPrefPage* page = ActivePage(); page && !page->OnKillActive()) return;
    accept();
}

// ---- Personal Info ----

void ui_UserFields::Make() {
    nickname = Edit("1048", kNicknameMax);
    email = Edit("1047", kEmailMax);
    comment = new QPlainTextEdit;
    comment->setObjectName("1032");
    // Tab moves on to the next field instead of going into the comment.
    comment->setTabChangesFocus(true);
    comment->setFixedHeight(64);
}

// Uses two columns, the labels in the given one and the fields in the next, which takes the spare
// width. The personal page passes 1 because its bitmap fills column 0.
void ui_UserFields::Place(QGridLayout* grid, int column, const char* nickLabel, const char* mailLabel,
                          const char* textLabel) {
    grid->addWidget(Text(nickLabel), 0, column);
    grid->addWidget(nickname, 0, column + 1);
    grid->addWidget(Text(mailLabel), 1, column);
    grid->addWidget(email, 1, column + 1);
    grid->addWidget(Text(textLabel), 2, column, Qt::AlignTop);
    grid->addWidget(comment, 2, column + 1);
    grid->setColumnStretch(column + 1, 1);
}

void ui_UserFields::Show(const QString& nick, const QString& mail, const QString& text) {
    nickname->setText(nick);
    email->setText(mail);
    comment->setPlainText(text);
}

// The comment is the one field whose widget sets no length limit, so it is checked here, before
// any output is written. On false the caller's three strings are unchanged.
bool ui_UserFields::Take(QString* nick, QString* mail, QString* text) const {
    const QString typed = comment->toPlainText();
    if (!ui_Pref_CheckLength(comment, typed, kCommentMax)) return false;
    *nick = nickname->text();
    *mail = email->text();
    *text = typed;
    return true;
}

// The widgets do not exist yet, so the values wait in members until DoDataExchange(false) shows
// them.
CPrefPersonalPage::CPrefPersonalPage() : CPrefPage("Personal Info") {
    const av_UserProfileRecord& p = av_UserProfile;
    nickname_ = ProfileText(p.nickname, sizeof p.nickname);
    email_ = ProfileText(p.email, sizeof p.email);
    comment_ = ProfileText(p.info, sizeof p.info);
    oldNickname_ = nickname_;
    lockOn_ = av_Pref_AutoOpen_Get() == 1;
}

void CPrefPersonalPage::OnInitDialog() {
    fields_.Make();
    auto* info = new QGroupBox("Personal Info");
    auto* grid = new QGridLayout(info);
    grid->addWidget(BitmapPlace(ui_kBmpPrefPersonal, 48, 48), 0, 0, 3, 1, Qt::AlignTop);
    fields_.Place(grid, 1, "Nickname", "Email", "Comment");

    auto* lock = new QGroupBox("Parental Lock");
    auto* box = new QVBoxLayout(lock);
    box->addWidget(Text("Parental Lock allows you to specify a password for the use of Tessaly.\n"
                        "This is useful for monitoring the use of Tessaly by children.  Once you set a password this "
                        "password must be entered to use the program or to disable the password. ",
                        true));
    lockBox_ = Check("1187", "Enable Parental Lock Password");
    box->addWidget(lockBox_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(info);
    layout->addWidget(lock);
    layout->addStretch(1);

    connect(fields_.nickname, &QLineEdit::textChanged, this, [this] { SetModified(); });
    connect(fields_.email, &QLineEdit::textChanged, this, [this] { SetModified(); });
    connect(fields_.comment, &QPlainTextEdit::textChanged, this, [this] { SetModified(); });
    // clicked, unlike toggled, is not emitted by setChecked, so OnLockClicked can correct the box
    // without calling itself. The lock does not go through SetModified because it is switched at
    // once.
    connect(lockBox_, &QCheckBox::clicked, this, [this] { OnLockClicked(); });
}

bool CPrefPersonalPage::DoDataExchange(bool save) {
    if (!save) {
        fields_.Show(nickname_, email_, comment_);
        lockBox_->setChecked(lockOn_);
    } else {
        if (!fields_.Take(&nickname_, &email_, &comment_)) return false;
        lockOn_ = lockBox_->isChecked();

        ui_Pref_StoreUser(nickname_, email_, comment_);
        const av_UserProfileRecord& p = av_UserProfile;
        // Read back from the profile because storing may have cleaned or shortened the typed name.
        // The title of the local video window follows what was stored, and only when that differs
        // from the last stored name.
        const QString now = ProfileText(p.nickname, sizeof p.nickname);
        if (now != oldNickname_) av_UI_LocalVideo_SetTitle(p.nickname);
        oldNickname_ = now;
    }
    // Said whenever the page shows or takes a name nobody chose.
    if (nickname_ == "New User") plat_Prompt_Message("Please change your user name", plat_PromptIcon::Information);
    return true;
}

// The box has already changed when this runs, so its new state is the request. The answer is the
// lock's real state: if the password dialog for switching off is cancelled, the box is ticked
// again. The sheet's Cancel does not undo a switch made here.
void CPrefPersonalPage::OnLockClicked() {
    lockOn_ = ui_ParentalLock_Switch(this, lockBox_->isChecked());
    lockBox_->setChecked(lockOn_);
}

// ---- Connection Management ----

CPrefConfMgmtPage::CPrefConfMgmtPage() : CPrefPage("Connection Management") {
    const av_UserProfileRecord& p = av_UserProfile;
    serverName_ = ProfileText(p.dirServerName, sizeof p.dirServerName);
    oldServerName_ = serverName_;
    autoClose_ = p.autoClose;
    share_ = p.shareConnect;
    recvCap_ = av_Pref_RecvBWCap_Get();
    sendCap_ = av_Pref_SendBWCap_Get();
    hideButtons_ = av_Pref_PLHideButtons_Get();
    stampMode_ = av_Pref_PLStampMode_Get();
}

void CPrefConfMgmtPage::OnInitDialog() {
    serverEdit_ = Edit("1029", kServerMax);
    auto* directory = new QGroupBox("Directory Services");
    auto* d = new QHBoxLayout(directory);
    d->addWidget(BitmapPlace(ui_kBmpPrefDirectory, 48, 48));
    d->addWidget(Text("Directory Server :"));
    d->addWidget(serverEdit_, 1);

    hideBox_ = Check("1317", "Open windows without buttons");
    stampBox_ = Check("1043", "Open windows in stamp size");
    shareBox_ = Check("1046", "Share connections");
    autoCloseBox_ = Check("1045", "Auto-Close disconnected windows");
    auto* connections = new QGroupBox("Connections");
    auto* c = new QGridLayout(connections);
    c->addWidget(BitmapPlace(ui_kBmpPrefConnections, 48, 48), 0, 0, 2, 1, Qt::AlignTop);
    c->addWidget(hideBox_, 0, 1);
    c->addWidget(stampBox_, 1, 1);
    c->addWidget(shareBox_, 0, 2);
    c->addWidget(autoCloseBox_, 1, 2);

    // Nine digits at most, so a typed number fits an int before TakeInt applies the lower limit.
    sendEdit_ = DigitsEdit("1257", 9);
    recvEdit_ = DigitsEdit("1258", 9);
    auto* bandwidth = new QGroupBox("Connection Bandwidth");
    auto* b = new QGridLayout(bandwidth);
    Put(b, 0, "Maximum Send Bandwidth per window", sendEdit_);
    Put(b, 1, "Maximum Receive Bandwidth per window", recvEdit_);

    ipSelector_ = new QPushButton("IP Selector");
    ipSelector_->setObjectName("1250");
    // With a single address there is nothing to choose, and without a main frame there is no
    // selector to ask.
    ipSelector_->setEnabled(ui_Windows.mainFrame && ui_Windows.mainFrame->Selector().GetCount() > 1);
    auto* homed = new QGroupBox("Multi-homed System Settings");
    auto* h = new QHBoxLayout(homed);
    h->addWidget(Text("Opens the multiple IP address selection dialog box: "));
    h->addWidget(ipSelector_);
    h->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    for (QWidget* w : {directory, connections, bandwidth, homed}) layout->addWidget(w);
    layout->addStretch(1);

    for (QCheckBox* box : {hideBox_, stampBox_, shareBox_, autoCloseBox_})
        connect(box, &QCheckBox::toggled, this, [this] { SetModified(); });
    for (QLineEdit* e : {serverEdit_, sendEdit_, recvEdit_})
        connect(e, &QLineEdit::textChanged, this, [this] { SetModified(); });
    connect(ipSelector_, &QPushButton::clicked, this, [this] { OnIPSelector(); });
}

bool CPrefConfMgmtPage::DoDataExchange(bool save) {
    if (!save) {
        serverEdit_->setText(serverName_);
        hideBox_->setChecked(hideButtons_);
        stampBox_->setChecked(stampMode_);
        shareBox_->setChecked(share_);
        autoCloseBox_->setChecked(autoClose_);
        sendEdit_->setText(QString::number(sendCap_));
        recvEdit_->setText(QString::number(recvCap_));
        return true;
    }
    int send = 0, recv = 0;
    // Both caps are read into locals before a member or the profile changes, so a bad receive cap
    // does not leave a new send cap half applied. The first bad field stops the check, so one
    // message appears at a time.
    if (!TakeInt(sendEdit_, 0, kCapMax, &send) || !TakeInt(recvEdit_, 0, kCapMax, &recv)) return false;
    serverName_ = serverEdit_->text();
    hideButtons_ = hideBox_->isChecked();
    stampMode_ = stampBox_->isChecked();
    share_ = shareBox_->isChecked();
    autoClose_ = autoCloseBox_->isChecked();
    sendCap_ = send;
    recvCap_ = recv;

    av_UserProfileRecord& p = av_UserProfile;
    ToProfile(p.dirServerName, serverName_);
    p.plHideButtons = static_cast<uint8_t>(hideButtons_);
    p.plStampMode = static_cast<uint8_t>(stampMode_);
    p.shareConnect = static_cast<uint8_t>(share_);
    p.autoClose = static_cast<uint8_t>(autoClose_);
    av_Pref_RecvBWCap_Set(recvCap_);
    av_Pref_SendBWCap_Set(sendCap_);
    // The session keeps its rates in 16 bits: a larger cap is as good as no cap.
    av_Session_SetMaxRate(static_cast<uint16_t>(std::min(sendCap_, 0xFFFF)));
    av_Session_SetWantedRate(static_cast<uint16_t>(std::min(recvCap_, 0xFFFF)));
    av_CC_SetUserInfo(&p);
    av_Settings_SaveUser();
    // The server is set again only when its name has changed since the page was made or last
    // stored, so repeated use of Apply leaves it alone.
    if (serverName_ != oldServerName_) av_DS_SetServer(p.dirServerName);
    oldServerName_ = serverName_;
    return true;
}

void CPrefConfMgmtPage::OnIPSelector() {
    CMainFrame* frame = ui_Windows.mainFrame;
    if (!frame) return;
    const int32_t stored = av_Pref_IPSelectIndex_Get();
    // -1 means that no choice is stored; the dialog then starts from the selector's current one.
    int chosen = stored != -1 ? stored : frame->Selector().Chosen();
    CIPSelectDlg dialog(&chosen, &frame->Selector(), this);
    dialog.SetSave(stored != -1);
    const int result = dialog.DoModal();
    if (result == 0 || result == CIPSelectDlg::kAbort) {
        plat_Prompt_Message("Error occured during IP Selection dialog box execution.", plat_PromptIcon::None);
        return;
    }
    // Only kSaved stores the index. Any other result that gets this far stores -1, so an earlier
    // stored choice is dropped.
    av_Pref_IPSelectIndex_Set(result == CIPSelectDlg::kSaved ? chosen : -1);
    plat_Prompt_Message("Your changes will not take effect until Tessaly it restarted.", plat_PromptIcon::None);
}

// ---- Chat ----

void CPrefChatPage::SetFontChooser(FontChooser chooser) { g_fontChooser = chooser; }

CPrefChatPage::CPrefChatPage() : CPrefPage("Chat") {
    // An open chat window supplies the values it is using now. Without one the page starts from a
    // plain 10 point font and takes the notification settings from the preferences.
    if (auto* chat = static_cast<CChat*>(ui_Windows.chat)) {
        font_ = chat->ChatFont();
        pointSize_ = chat->FontSize();
        name_ = chat->NameOption();
        date_ = chat->DateFlag();
        time_ = chat->TimeFlag();
        notify_ = chat->Notify();
        notifyMinutes_ = chat->NotifyMinutes();
    } else {
        font_ = QFont("MS Sans Serif", 10);
        pointSize_ = 10;
        av_Pref_ChatDisplayNotify_Get(&notify_);
        av_Pref_ChatDisplayNotifyTime_Get(&notifyMinutes_);
    }
}

void CPrefChatPage::OnInitDialog() {
    fontName_ = Text("");
    fontName_->setObjectName("1251");
    fontSize_ = Text("");
    fontSize_->setObjectName("1252");
    selectFont_ = new CMyButton;
    selectFont_->setObjectName("1250");
    selectFont_->setText("&Select Font");
    selectFont_->SetBitmaps({ui_kBmpSelectFont, ui_kBmpSelectFontDown});
    selectFont_->SetStateCount(0);
    selectFont_->setFixedSize(selectFont_->sizeHint());
    selectFont_->SetTipText("Select Font");
    auto* font = new QGroupBox("Font type and size");
    auto* f = new QGridLayout(font);
    f->addWidget(Text("Font"), 0, 0);
    f->addWidget(fontName_, 0, 1);
    f->addWidget(Text("Size"), 1, 0);
    f->addWidget(fontSize_, 1, 1);
    f->addWidget(selectFont_, 0, 2, 2, 1, Qt::AlignVCenter);
    f->setColumnStretch(1, 1);

    // Nothing reads the colouring choice.
    auto* colouring = new QGroupBox("Coloring");
    auto* c = new QVBoxLayout(colouring);
    c->addWidget(new QRadioButton("Hightlight name only"));
    c->addWidget(new QRadioButton("Highlight entire line"));

    nameBox_ = Check("1270", "Name");
    dateBox_ = Check("1017", "Date");
    timeBox_ = Check("1271", "Time");
    auto* display = new QGroupBox("Display");
    auto* d = new QVBoxLayout(display);
    for (QCheckBox* b : {nameBox_, dateBox_, timeBox_}) d->addWidget(b);

    notifyBox_ = Check("1272", "");
    minutes_ = DigitsEdit("1274", 9);
    minutes_->setFixedWidth(60);
    auto* notification = new QGroupBox("Notification");
    auto* n = new QGridLayout(notification);
    n->addWidget(notifyBox_, 0, 0, Qt::AlignTop);
    n->addWidget(Text("Send notification beep after I receive\nchat that has been idle"), 0, 1, 1, 2);
    n->addWidget(minutes_, 1, 1);
    n->addWidget(Text("Minutes elapsed"), 1, 2);
    n->setColumnStretch(2, 1);

    auto* row = new QHBoxLayout;
    row->addWidget(colouring);
    row->addWidget(display);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(font);
    layout->addLayout(row);
    layout->addWidget(notification);
    layout->addStretch(1);

    connect(selectFont_, &QAbstractButton::clicked, this, [this] { OnSelectFont(); });
    // Only a user's click arrives here, so the setChecked in DoDataExchange does not flip notify_
    // a second time. The minutes can be edited only while the notification is on.
    connect(notifyBox_, &QCheckBox::clicked, this, [this] {
        notify_ = notify_ ? 0 : 1;
        minutes_->setEnabled(notify_);
    });
}

void CPrefChatPage::ShowFont() {
    fontName_->setText(font_.family());
    fontSize_->setText(QString::number(pointSize_));
}

bool CPrefChatPage::DoDataExchange(bool save) {
    if (!save) {
        nameBox_->setChecked(name_);
        dateBox_->setChecked(date_);
        timeBox_->setChecked(time_);
        notifyBox_->setChecked(notify_);
        minutes_->setText(QString::number(notifyMinutes_));
        minutes_->setEnabled(notify_);
        ShowFont();
        return true;
    }
    int minutes = 0;
    // Checked before any member changes, and also when the notification is off. The limit is the
    // largest nine-digit number, so what a user can get wrong here is leaving the field empty.
    if (!TakeInt(minutes_, 0, 999999999, &minutes)) return false;
    notifyMinutes_ = minutes;
    name_ = nameBox_->isChecked();
    date_ = dateBox_->isChecked();
    time_ = timeBox_->isChecked();
    notify_ = notifyBox_->isChecked();
    // A chat window that is open takes the new settings at once; the preferences below are written
    // whether or not there is one.
    if (auto* chat = static_cast<CChat*>(ui_Windows.chat)) {
        chat->SetChatFont(font_, pointSize_);
        chat->SetDisplayOptions(name_, date_, time_);
        chat->SetNotify(notify_, notifyMinutes_);
    }
    av_Pref_ChatFontName_Set(font_.family().toUtf8().constData());
    av_Pref_ChatFontSize_Set(pointSize_);
    av_Pref_ChatDisplayName_Set(name_);
    av_Pref_ChatDisplayDate_Set(date_);
    av_Pref_ChatDisplayTime_Set(time_);
    av_Pref_ChatDisplayNotify_Set(notify_);
    av_Pref_ChatDisplayNotifyTime_Set(notifyMinutes_);
    return true;
}

// Changes only this page's members and its two labels. The chat window and the preferences get the
// font when the page is stored.
void CPrefChatPage::OnSelectFont() {
    QFont chosen = font_;
    bool ok = false;
    if (g_fontChooser) {
        ok = g_fontChooser(this, &chosen);
    } else {
        QFontDialog dialog(font_, this);
        ok = ui_App_RunModal(&dialog) == QDialog::Accepted;
        if (ok) chosen = dialog.selectedFont();
    }
    if (!ok) return;
    // The face, its size and its kind of letters; weight and slant stay as they were.
    font_.setFamily(chosen.family().left(kFaceNameMax));
    font_.setFixedPitch(chosen.fixedPitch());
    font_.setStyleHint(chosen.styleHint());
    font_.setStretch(chosen.stretch());
    // Rounds to tenths of a point, then drops the tenths by integer division: 10.5 gives 105 and
    // then 10, while 10.96 gives 110 and then 11.
    pointSize_ = static_cast<int>(std::lround(chosen.pointSizeF() * 10)) / 10;
    // Qt's setPointSize takes only sizes above zero.
    if (pointSize_ > 0) font_.setPointSize(pointSize_);
    ShowFont();
}

// ---- Running the sheet ----

void ui_Preferences_AddPages(CPrefSheet* sheet) {
    // The order of these calls sets the page numbers that firstPage and SetActivePage use, from 0
    // for Personal Info to 5 for Chat. A page inserted between them shifts the numbers of those
    // after it.
    sheet->AddPage(new CPrefPersonalPage);
    sheet->AddPage(new CPrefConfMgmtPage);
    sheet->AddPage(new CPrefHardDevPage);
    sheet->AddPage(new CPrefHardCntrlPage);
    sheet->AddPage(new CPrefCompressionPage);
    sheet->AddPage(new CPrefChatPage);
}

void ui_Preferences_Run(QWidget* parent, int firstPage) {
    // The sheet lives on the stack for the length of the modal run, and its pages are deleted with
    // it. Each run therefore makes new pages, which read the current settings again.
    CPrefSheet sheet("Preferences", parent, firstPage);
    ui_Preferences_AddPages(&sheet);
    sheet.DoModal();
}
