// The "Preferences" sheet and its six pages, the sheet's wizard mode (the setup wizard runs in
// it), and the "Record Settings" dialog.
//
// Every page makes its controls, empty, before the sheet is shown, so that the sheet opens at the
// size of its largest page and keeps it; a page fills its lists and shows the values the first
// time it is shown. It takes and applies the values when it is left for another page, and when OK
// or Apply is pressed while it is current; a page never shown applies nothing, and Cancel takes
// back nothing applied before. A value out of its range keeps the user on the page with a message.
// The controls carry their numbers as object names ("1048" is the Nickname field).
#pragma once
#include <QDialog>
#include <QFont>
#include <QString>
#include <string>
#include <vector>

#include "platform/device_list.h"

class CPrefSheet;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTabBar;
class CMyButton;

// The pages in their order.
enum : int {
    ui_kPrefPersonal = 0,
    ui_kPrefConnection,
    ui_kPrefAudio,
    ui_kPrefVideo,
    ui_kPrefCodec,
    ui_kPrefChat,
};

// Decorative bitmaps of the pages and the font button.
enum : int {
    ui_kBmpPrefConnections = 292,
    ui_kBmpPrefVideo = 293,
    ui_kBmpPrefSpeaker = 294,
    ui_kBmpPrefDirectory = 296,
    ui_kBmpPrefPersonal = 297,
    ui_kBmpPrefMicrophone = 298,
    ui_kBmpWizard = 307,
    ui_kBmpSelectFont = 418,
    ui_kBmpSelectFontDown = 4180,
};

// Draws the pictures above under their numbers (once).
void ui_Pref_LoadBitmaps();

// "%d%s" of value * 100 / fullScale (worked in floating point, truncated) and "%".
QString av_UI_FormatPercent(int value, int fullScale);
// Draws a bitmap at a control's place, at the control's size, on a painter of the window whose
// origin is 'origin' in the same coordinates as the control's window rectangle.
void av_UI_DrawBitmapInControl(QPainter& painter, const QPoint& origin, const QWidget* control, int bitmapId);

class CPrefPage : public QWidget {
public:
    explicit CPrefPage(const QString& title);
    QString Title() const { return title_; }
    bool IsCreated() const { return created_; }
    // Makes the controls, empty, so that the sheet can take the size of its largest page before it
    // is shown (once).
    void Build();
    // The page's first display: fills its lists and shows the values (building it when not built).
    void Create();
    // false: the controls show the values; true: the values are taken and applied. False when a
    // value failed its check (the page must stay current).
    bool UpdateData(bool save);
    // The page became current; it is being left (false keeps it current).
    virtual void OnSetActive() {}
    virtual bool OnKillActive() { return UpdateData(true); }
    void SetModified(bool changed = true);
    CPrefSheet* Sheet() const { return sheet_; }
    void SetSheet(CPrefSheet* sheet) { sheet_ = sheet; }

protected:
    // Makes the controls and lays them out; reads nothing of the program's state.
    virtual void OnInitDialog() = 0;
    // At the first display, before the values are shown: fills lists from the devices and the
    // engine.
    virtual void OnStart() {}
    virtual bool DoDataExchange(bool save) = 0;
    void paintEvent(QPaintEvent* e) override;
    // A hidden placeholder of that size in the layout, at whose place the bitmap is drawn.
    QWidget* BitmapPlace(int bitmapId, int width, int height);
    // The class library's check of an integer from lo to hi in a field: false (with the message,
    // the field selected) when the entry fails.
    bool TakeInt(QLineEdit* field, int lo, int hi, int* out);

private:
    QString title_;
    bool built_ = false;
    bool created_ = false;
    bool exchanging_ = false;  // the controls are being filled: no change marks the page
    CPrefSheet* sheet_ = nullptr;
    std::vector<std::pair<QWidget*, int>> bitmaps_;
};

class CPrefSheet : public QDialog {
public:
    CPrefSheet(const QString& caption, QWidget* parent, int firstPage = 0);
    void AddPage(CPrefPage* page);
    // Back, Next and Finish in place of the tabs, OK and Apply (before the sheet is shown).
    void SetWizardMode();
    bool IsWizard() const { return wizard_; }
    // Runs the sheet modally by the program's rule; answers QDialog::Accepted for OK or Finish.
    int DoModal();
    int PageCount() const { return static_cast<int>(pages_.size()); }
    CPrefPage* Page(int i) const { return pages_[static_cast<size_t>(i)]; }
    int ActiveIndex() const { return active_; }
    CPrefPage* ActivePage() const { return active_ < 0 ? nullptr : Page(active_); }
    // Makes a page current, leaving the current one first; false when the current one stays.
    bool SetActivePage(int index);
    // Which wizard buttons are enabled.
    enum : int { kWizBack = 1, kWizNext = 2, kWizFinish = 4 };
    void SetWizardButtons(int flags);
    void OnPageModified();

    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* ApplyButton() const { return apply_; }
    QPushButton* BackButton() const { return back_; }
    QPushButton* NextButton() const { return next_; }
    QPushButton* FinishButton() const { return finish_; }
    QTabBar* Tabs() const { return tabs_; }

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    // Builds every page and takes the size of the largest, within the screen.
    void FitPages();
    void OnOK();
    void OnApply();
    void OnBack();
    void OnNext();
    void OnFinish();
    void OnTabChanged(int index);
    void Show(int index);

    bool wizard_ = false;
    bool fitted_ = false;
    bool started_ = false;
    bool switching_ = false;
    int first_;
    int active_ = -1;
    std::vector<CPrefPage*> pages_;
    QTabBar* tabs_;
    QStackedWidget* stack_;
    QPushButton *ok_, *cancel_, *apply_, *back_, *next_, *finish_;
};

// ---- Pages of the sheet ----

// The user's nickname, e-mail and comment fields (1048, 1047, 1032) at their limits, as the
// Personal Info page and the setup wizard show them.
struct ui_UserFields {
    QLineEdit* nickname = nullptr;
    QLineEdit* email = nullptr;
    QPlainTextEdit* comment = nullptr;
    void Make();
    // Lays the three out in a grid's rows, each after its label, from that column on.
    void Place(QGridLayout* grid, int column, const char* nickLabel, const char* mailLabel, const char* textLabel);
    void Show(const QString& nick, const QString& mail, const QString& text);
    // The typed values; false (with the message, the field in focus) when the comment is too long.
    bool Take(QString* nick, QString* mail, QString* text) const;
};

class CPrefPersonalPage : public CPrefPage {
public:
    CPrefPersonalPage();

protected:
    void OnInitDialog() override;
    bool DoDataExchange(bool save) override;

private:
    void OnLockClicked();

    QCheckBox* lockBox_ = nullptr;
    ui_UserFields fields_;
    QString email_, comment_, nickname_;
    QString oldNickname_;
    int lockOn_ = 0;
};

class CPrefConfMgmtPage : public CPrefPage {
public:
    CPrefConfMgmtPage();

protected:
    void OnInitDialog() override;
    bool DoDataExchange(bool save) override;

private:
    void OnIPSelector();

    QPushButton* ipSelector_ = nullptr;
    QLineEdit *serverEdit_ = nullptr, *sendEdit_ = nullptr, *recvEdit_ = nullptr;
    QCheckBox *hideBox_ = nullptr, *stampBox_ = nullptr, *shareBox_ = nullptr, *autoCloseBox_ = nullptr;
    QString serverName_;
    int autoClose_ = 0, share_ = 0, recvCap_ = 0, sendCap_ = 0, hideButtons_ = 0, stampMode_ = 0;
    QString oldServerName_;
};

// The sound and capture device lists of the pages and the wizard: every device the device layer
// reports, each list item carrying its place in the entries.
class CDeviceList {
public:
    enum Kind { kPlayback, kRecording, kCapture };
    explicit CDeviceList(Kind kind) : kind_(kind) {}
    // Lists the devices into the combo (none selected).
    void Fill(QComboBox* combo);
    // Selects the item of a backend's device (a negative index: the backend's default device);
    // false when it is not listed.
    bool Select(const std::string& choice, int index);
    bool SelectDefault();
    // The device picked, made sure against the device layer's list as it is now: a device gone
    // since the list was made is said so, and *picked then holds the fallback (the backend's
    // default for sound; for capture, false: nothing is changed). False when nothing is picked.
    bool Picked(plat_DeviceEntry* picked) const;
    // The backend and index in force.
    std::string ChoiceInForce() const;
    QComboBox* Combo() const { return combo_; }

private:
    std::vector<plat_DeviceEntry> Devices() const;
    Kind kind_;
    QComboBox* combo_ = nullptr;
    std::vector<plat_DeviceEntry> entries_;
};

class CPrefHardDevPage : public CPrefPage {
public:
    CPrefHardDevPage();

protected:
    void OnInitDialog() override;
    void OnStart() override;
    bool DoDataExchange(bool save) override;

private:
    void TakeCopies();

    QComboBox *playbackList_ = nullptr, *recordingList_ = nullptr;
    QSlider *micSlider_ = nullptr, *volumeSlider_ = nullptr;
    QLabel *micLabel_ = nullptr, *volumeLabel_ = nullptr;
    QCheckBox* duplexBox_ = nullptr;
    CDeviceList playback_{CDeviceList::kPlayback}, recording_{CDeviceList::kRecording};
    int playIndex_ = -1, recIndex_ = -1, fullDuplex_ = 0;
    std::string playChoice_, recChoice_;
    int oldPlayIndex_ = -1, oldRecIndex_ = -1, oldFullDuplex_ = 0;
};

class CPrefHardCntrlPage : public CPrefPage {
public:
    CPrefHardCntrlPage();

protected:
    void OnInitDialog() override;
    void OnStart() override;
    bool DoDataExchange(bool save) override;

private:
    void EnableDriverDialogs();

    int driver_ = -1;
    QComboBox* driverList_ = nullptr;
    QSlider* rateSlider_ = nullptr;
    QLabel* rateLabel_ = nullptr;
    QPushButton *format_ = nullptr, *source_ = nullptr, *display_ = nullptr;
    QRadioButton* background_[3] = {};
    CDeviceList drivers_{CDeviceList::kCapture};
    int fps_ = 20, capIndex_ = -1;
    std::string capChoice_;
    int option_ = 1, oldOption_ = 1;
};

class CPrefCompressionPage : public CPrefPage {
public:
    CPrefCompressionPage();

protected:
    void OnInitDialog() override;
    void OnStart() override;
    bool DoDataExchange(bool save) override;

private:
    QSpinBox* tolerance_ = nullptr;
    QCheckBox *betterBox_ = nullptr, *colourBox_ = nullptr;
    QComboBox* codecs_ = nullptr;
    int betterImage_ = 0, colour_ = 0, deltaTol_ = 12, codecIndex_ = -1;
    bool oldColour_ = false;
    int oldCodec_ = 0;
};

class CPrefChatPage : public CPrefPage {
public:
    CPrefChatPage();
    // The font chooser (the program's own dialog unless a test puts its own): true with the font
    // chosen in *font.
    using FontChooser = bool (*)(QWidget* parent, QFont* font);
    static void SetFontChooser(FontChooser chooser);

protected:
    void OnInitDialog() override;
    bool DoDataExchange(bool save) override;

private:
    void OnSelectFont();
    void ShowFont();

    CMyButton* selectFont_ = nullptr;
    QLabel *fontName_ = nullptr, *fontSize_ = nullptr;
    QCheckBox *nameBox_ = nullptr, *dateBox_ = nullptr, *timeBox_ = nullptr, *notifyBox_ = nullptr;
    QLineEdit* minutes_ = nullptr;
    int name_ = 1, date_ = 0, time_ = 0, notify_ = 0;
    int notifyMinutes_ = 1;
    QFont font_;
    int pointSize_ = 10;
};

// The six pages in their order, made for a sheet.
void ui_Preferences_AddPages(CPrefSheet* sheet);
// Runs "Preferences" modally over the window, on that page (declared in ui/windows.h).
void ui_Preferences_Run(QWidget* parent, int firstPage);

// ---- Record Settings ----

class CRecordSettingsDlg : public QDialog {
public:
    CRecordSettingsDlg();
    ~CRecordSettingsDlg() override;
    // Makes the dialog over its parent window and shows it.
    bool Create(QWidget* parent);
    QLineEdit* RateEdit() const { return rate_; }
    QLineEdit* SizeEdit() const { return size_; }
    QPushButton* ApplyButton() const { return apply_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    void OnApply();
    void OnOK();

    QLineEdit *rate_, *size_;
    QPushButton *cancel_, *apply_, *ok_;
};

// The local window's "Settings" command: opens the dialog unless it is open already.
void ui_RecordSettings_Open(QWidget* parent);
// The dialog open now, if any.
CRecordSettingsDlg* ui_RecordSettings_Dialog();
