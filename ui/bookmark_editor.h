// The bookmark editor ("Edit Bookmark"): name, address, comment, password, sharing and the call
// screening for each access mode; and the prompt to save changes before connecting.
#pragma once
#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class CMyButton;
struct av_UI_BmEditRecord;

class CSaveBookmarkDlg;

class CEditBookmarkDlg : public QDialog {
public:
    CEditBookmarkDlg(av_UI_BmEditRecord* record, QWidget* parent);
    ~CEditBookmarkDlg() override;
    bool Create(QWidget* parent);
    // The store is closing: the editor lets go of its record without an answer, cancels its save
    // prompt if one is open, and goes once the handler that runs the prompt has returned.
    void Abandon();
    void SaveToRecord();
    void LoadFromRecord();
    void EnableField(int kind, bool on);
    void SetInfoText(const QString& text);
    int Result() const { return result_; }
    // The controls by the ids of the template, for tests.
    QWidget* Control(int id) const;
    // The save prompt while it is open, for tests.
    CSaveBookmarkDlg* Prompt() const { return prompt_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void OnModeButton();
    void OnScreening(int action);
    void OnBlacklist();
    void OnTextEdited();
    void OnConnect();
    // What the editor files the bookmark under: the name, or in its place the address, or the name
    // it was opened with; empty when there is none (or an address bookmark has no address to call).
    QString FilingName() const;
    void Finish(int result, bool closeWindow = true);
    void CheckAction(int action);
    int CheckedAction() const;
    void ShowModeText();

    av_UI_BmEditRecord* record_;
    int result_ = 1;
    int savedModeState_ = 0;
    bool nameEntered_ = false;
    bool addressEntered_ = false;
    bool finished_ = false;
    QString openedName_;
    QPointer<CSaveBookmarkDlg> prompt_;
    QFont bold_;
    QLabel* info_;
    QLineEdit* name_;
    QLineEdit* address_;
    QLabel* addressLabel_;
    QLineEdit* comment_;
    QLineEdit* password_;
    QCheckBox* share_;
    CMyButton* mode_;
    QLabel* modeText_;
    QRadioButton* actions_[3];
    QRadioButton* blacklist_;
    QPushButton* cancel_;
    QPushButton* connect_;
    QPushButton* save_;
};

class CSaveBookmarkDlg : public QDialog {
public:
    explicit CSaveBookmarkDlg(QWidget* parent = nullptr);
    void SetName(const QString& name);
    // IDOK (1) save, 7 don't save, IDCANCEL (2) cancel.
    int Run();
    // Answers as the button would (IDOK, 7 or IDCANCEL) and closes.
    void Answer(int answer);

private:
    QLabel* message_;
    int answer_ = 2;
};

// The open editors, newest first.
extern av_UI_BmEditRecord* av_UI_BmEdit_List;
void av_UI_BmEdit_Refresh(av_UI_BmEditRecord* record);
void av_UI_BmEdit_Unlink(av_UI_BmEditRecord* record);
