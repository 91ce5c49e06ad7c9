// The directory window: the user's view of the directory browser. It draws what the browser holds
// and hands every click, button and mode choice back to it; it keeps nothing of the listings but
// the texts of the rows it shows.
#pragma once
#include <QDialog>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <vector>

#include "calls/directory_client.h"

class CMultiPaneStatusBar;
class CMyButton;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// Control and command ids of the window.
enum : int {
    ui_ID_DIR_MODE = 59221,
    ui_ID_DIR_LIST = 59222,
    ui_ID_DIR_PAGE_UP = 1100,
    ui_ID_DIR_PAGE_DOWN = 1101,
    ui_ID_DIR_REFRESH = 1115,
    ui_ID_DIR_BACK = 1202,
    ui_ID_DIR_TITLE = 1206,
    ui_ID_DIR_ACCESS = 1217,
    ui_ID_DIR_BOOKMARK = 1212,
    ui_ID_DIR_CREATE = 1204,
    ui_ID_DIR_JOIN = 1071,
    ui_ID_DIR_CONNECT = 1203,
    ui_ID_DIR_INFO = 1205,
    ui_ID_DIR_HELP = 1207,
    ui_ID_DIR_ACCESS_LABEL = 1265,
    ui_ID_DIR_SEARCH_TOGGLE = 1210,
    ui_ID_DIR_SEARCH_EDIT = 1065,
    ui_ID_DIR_SUBMIT = 1113,
    ui_ID_DIR_RESET = 1118,
};

// Row state bits.
enum : uint32_t {
    ui_kDirRowConnected = 0x01,
    ui_kDirRowLocked = 0x02,
    ui_kDirRowAccept = 0x04,
    ui_kDirRowAsk = 0x08,
    ui_kDirRowBusy = 0x10,
    ui_kDirRowBlacklisted = 0x20,
    ui_kDirRowEmpty = 0x40,
    ui_kDirRowBlacklistedUser = 0x80,
};

// The owner-drawn list: fixed-height rows without header or scroll bars, each drawn from the row
// cache, the selection always shown.
class CDirListCtrl : public QWidget {
public:
    static constexpr int kCacheRows = 50;
    struct Column {
        int width;
        Qt::Alignment align;
    };
    struct Row {
        QString label, text1, text2;
        uint32_t state = 0;
        int icon = -1;
    };

    explicit CDirListCtrl(QWidget* parent);
    void SetColumns(const std::vector<Column>& columns);
    void DeleteAllItems();
    // Row i of the cache, making the rows up to it.
    Row& RowAt(int i);
    const Row& Peek(int i) const { return rows_[static_cast<size_t>(i < 0 ? 0 : i >= kCacheRows ? kCacheRows - 1 : i)]; }
    int RowCount() const { return count_; }
    void SetSelected(int row) { selected_ = row, update(); }
    int Selected() const { return selected_; }
    // How many whole rows the list shows.
    int CountPerPage() const;
    int RowHeight() const;
    // Where row i is drawn.
    QRect RowRect(int i) const;
    // The row under the point, or -1; iconClick tells whether it was left of x = 16.
    int HitTest(QPoint at, bool* iconClick) const;
    std::function<void(int row, bool iconClick)> onClick;
    std::function<void(int row)> onDoubleClick;
    // The 13 icons of the image list (16 x 16), by index.
    static const QPixmap& Icon(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override { update(); }

private:
    void DrawItem(QPainter& g, int row, const QRect& r);
    std::vector<Column> columns_;
    std::array<Row, kCacheRows> rows_;
    int count_ = 0;
    int selected_ = -1;
    QFont bold_, italic_;
    bool iconClick_ = false;
};

class CUserDir : public QMainWindow {
public:
    explicit CUserDir(QWidget* owner);
    // From the bridge.
    void UpdatePageRows();
    void ShowRows();
    void ShowRow(int index);
    void ShowTitle();
    void SetAccessMode(int mode);
    void UpdateButton(int index, int state);
    void UpdateModeCombo();
    void UpdateStatusBar();
    QString SearchText() const;
    void ClearSearch();
    void RunCreateConferenceDialog();
    void RunCreateRoomDialog();
    void OnToggleSearch();

    // For tests.
    CMyButton* Button(int operation) const;
    CDirListCtrl* List() const { return list_; }
    QComboBox* ModeCombo() const { return combo_; }
    QPlainTextEdit* SearchEdit() const { return search_; }
    QPushButton* SubmitButton() const { return submit_; }
    QPushButton* ResetButton() const { return reset_; }
    QLabel* AccessLabel() const { return accessLabel_; }
    QLabel* Title() const { return title_; }
    CMultiPaneStatusBar* StatusBar() const { return status_; }
    bool SearchExpanded() const { return expanded_; }
    bool Busy() const { return busy_; }
    QDialog* OpenDialog() const { return dialog_; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    // The controls follow the area they are laid out in.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Layout();
    void StoreRect();
    void ResetColumns(int kind);
    void SetRow(int index, int row);
    void SetEmptyRow(const QString& text);
    void OnListClick(int row, bool iconClick);
    void OnListDblClk(int row);
    void OnModeChange(int item);
    void OnSearchChange();
    void OnButton(int operation);

    QWidget* content_;
    QFrame* topBand_;
    QLabel* modeLabel_;
    QComboBox* combo_;
    CMyButton* blank_;
    std::array<CMyButton*, 14> buttons_{};  // by operation number
    QLabel* title_;
    CDirListCtrl* list_;
    QLabel* accessLabel_;
    QFrame* searchBand_;
    QLabel* searchLabel_;
    CMyButton* toggle_;
    QPlainTextEdit* search_;
    QPushButton* submit_;
    QPushButton* reset_;
    CMultiPaneStatusBar* status_;
    QFont bold_;
    QString titleText_;
    int comboVersion_ = 0x7FFFFFFF;  // the server version the combo was filled for; none at start
    int columnsKind_ = 0;
    int previousItem_ = -1;
    bool placed_ = false, expanded_ = false, submitEnabled_ = false, created_ = false, busy_ = false;
    QPointer<QDialog> dialog_;  // the create dialog open now
};

// The Create New Conference dialog.
class CNewConferenceDlg : public QDialog {
public:
    explicit CNewConferenceDlg(QWidget* parent);
    QLineEdit* Name() const { return name_; }
    QSpinBox* MaxUsers() const { return max_; }
    QLineEdit* Password() const { return password_; }
    QPushButton* CreateButton() const { return create_; }

private:
    QLineEdit* name_;
    QSpinBox* max_;
    QLineEdit* password_;
    QPushButton* create_;
};

// The Create New Room/Listing dialog; each field is checked by the browser as it changes.
class CNewRoomDlg : public QDialog {
public:
    CNewRoomDlg(QWidget* parent, bool room);
    bool IsAccepted() const { return accepted_; }
    bool IsRoom() const;
    QRadioButton* RoomButton() const { return room_; }
    QRadioButton* ListingButton() const { return listing_; }
    QLineEdit* Name() const { return name_; }
    QLineEdit* Comment() const { return comment_; }
    QLineEdit* Password() const { return password_; }
    QLineEdit* Limit() const { return limit_; }
    QPushButton* CreateButton() const { return create_; }
    // The checked fields into the creation record (its name emptied unless accepted).
    void Fill(av_DS_GroupCreate* record) const;

private:
    void Check(QLineEdit* edit, int (*check)(char*), int max);
    void CheckLimit();
    QRadioButton* room_;
    QRadioButton* listing_;
    QLineEdit* name_;
    QLineEdit* comment_;
    QLineEdit* password_;
    QLineEdit* limit_;
    QPushButton* create_;
    bool accepted_ = false;
    bool checking_ = false;
};

// The images of the window's buttons, drawn once and kept by number; the numbers of each button's
// images in state order (normal, pressed, ...).
void ui_DirImages_Make();
std::vector<int> ui_DirImages_For(int operation);
