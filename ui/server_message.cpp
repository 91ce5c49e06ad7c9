#include "ui/server_message.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

#include <cstring>

#include "calls/bridge.h"
#include "transport/log.h"
#include "ui/main_frame.h"
#include "ui/text.h"
#include "ui/windows.h"

namespace {

constexpr int kWidth = 380, kHeight = 220;

// A piece as plain text: a line feed that followed its carriage return goes, other control
// characters than line feeds become blanks.
QString Plain(QString piece, bool afterCR) {
    if (afterCR && piece.startsWith(QLatin1Char('\n'))) piece.remove(0, 1);
    for (QChar& ch : piece)
        if (ch != QLatin1Char('\n') && (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator ||
                                        ch == QChar::ParagraphSeparator))
            ch = QLatin1Char(' ');
    return piece;
}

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

void CMotdDlg::reject() { hide(); }

QStringList CMotdDlg::Lines(const char* text) {
    const QString all = ui_Text_Decode(text, kTextMax);
    QStringList lines;
    const QStringList pieces = all.split(QLatin1Char('\r'));
    for (int i = 0; i < pieces.size(); i++) {
        // The piece after the last carriage return (or the whole text without one) counts only
        // when it holds more than one character.
        if (i == pieces.size() - 1 && pieces[i].size() <= 1) break;
        lines << Plain(pieces[i], i > 0);
    }
    return lines;
}

void CMotdDlg::SetText(const char* text) {
    edit_->clear();
    lines_ = 0;
    for (const QString& line : Lines(text)) Append(line);
}

// Each line goes behind a line break, so the text starts with an empty line.
void CMotdDlg::Append(const QString& piece) {
    QTextCursor c(edit_->document());
    c.movePosition(QTextCursor::End);
    c.insertText(QLatin1Char('\n') + piece);
    lines_++;
}

void av_UI_ShowMOTD(const char* text) {
    auto* d = new CMotdDlg(ui_Windows.mainFrame);
    d->show();
    d->SetText(text);
    d->move(200, 200);
}
