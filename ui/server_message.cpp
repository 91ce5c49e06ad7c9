/*
 * Shows a server text in a read-only window that looks after its own end: the OK button and a
 * single-shot timer both close it, and closing deletes it. av_UI_ShowMOTD makes a new window for
 * each call and keeps no pointer to it. SetText empties the edit, splits the text into lines and
 * hands them one by one to Append, which adds and counts them.
 */
#include "ui/server_message.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include "calls/bridge.h"
#include "transport/log.h"
#include "ui/main_frame.h"
#include "ui/text.h"
#include "ui/windows.h"

namespace {

constexpr int kWidth = 380, kHeight = 220;

}  // namespace

CMotdDlg::CMotdDlg(QWidget* parent)
    : CRZFlexDialog(parent, 0, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Tessaly Server Message");
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName(QString::number(kTextId));
    edit_->setReadOnly(true);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit_->setGeometry(8, 8, kWidth - 16, kHeight - 48);
    ok_ = new QPushButton("OK", this);
    ok_->setObjectName(QString::number(kOkId));
    ok_->setDefault(true);
    ok_->setGeometry(kWidth - 88, kHeight - 32, 80, 24);
    connect(ok_, &QPushButton::clicked, this, &QWidget::close);
    AddControl(kTextId, CFlexHorzAnchor::stretching, CFlexVertAnchor::stretching);
    AddControl(kOkId, CFlexHorzAnchor::moving, CFlexVertAnchor::moving);
    resize(kWidth, kHeight);
    InitFlex();
    closeTimer_.setSingleShot(true);
    connect(&closeTimer_, &QTimer::timeout, this, &QWidget::close);
    closeTimer_.start(kLifetimeMs);
    if (!closeTimer_.isActive()) av_Log_Text(1, "CMotdDlg: Failed to SetTimer!");
}

// QDialog's close handling calls reject() as well and lets the close go on only if the dialog is
// hidden afterwards.
void CMotdDlg::reject() { hide(); }

void CMotdDlg::SetText(const char* text) {
    edit_->clear();
    lines_ = 0;
    for (const QString& line : ui_Text_ServerLines(text, kTextMax)) Append(line);
}

// Each line goes behind a line break, so the text starts with an empty line.
void CMotdDlg::Append(const QString& piece) {
    QTextCursor c(edit_->document());
    c.movePosition(QTextCursor::End);
    c.insertText(QLatin1Char('\n') + piece);
    // Lines A and B give lines_ = 2, though the document then holds three blocks, the first one
    // empty.
    lines_++;
}

void av_UI_ShowMOTD(const char* text) {
    auto* d = new CMotdDlg(ui_Windows.mainFrame);
    d->show();
    d->SetText(text);
    d->move(200, 200);
}
