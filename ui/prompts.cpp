// The program's message boxes and file choosers, behind the platform's prompt seam.
#include "ui/prompts.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>

#include "calls/bridge.h"
#include "platform/prompts.h"
#include "platform/video_driver.h"
#include "ui/app.h"
#include "ui/windows.h"

namespace {

// Texts are plain, never markup.
int ShowPrompt(const char* text, plat_PromptIcon icon, plat_PromptButtons buttons) {
    // The box lives on the stack with the main frame as parent. The call returns only after
    // ui_App_RunModal ends, so the answer can be read from the box before it is destroyed.
    QMessageBox box(reinterpret_cast<QWidget*>(ui_Windows.mainFrame));
    box.setWindowTitle("Tessaly");
    box.setTextFormat(Qt::PlainText);
    // Callers may pass Windows line ends. They become single newlines, so that a carriage return
    // does not reach the label.
    box.setText(QString::fromUtf8(text).replace("\r\n", "\n"));
    switch (icon) {
        case plat_PromptIcon::Stop:
            box.setIcon(QMessageBox::Critical);
            break;
        case plat_PromptIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case plat_PromptIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case plat_PromptIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        // An icon value outside the four leaves the box without an icon rather than failing.
        default:
            break;
    }
    switch (buttons) {
        case plat_PromptButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case plat_PromptButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case plat_PromptButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case plat_PromptButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
    }
    // The result of the modal run is not used. The answer comes from the button that was clicked,
    // translated to the platform's ids below.
    ui_App_RunModal(&box);
    switch (box.standardButton(box.clickedButton())) {
        case QMessageBox::Yes:
            return plat_IDYES;
        case QMessageBox::No:
            return plat_IDNO;
        case QMessageBox::Cancel:
            return plat_IDCANCEL;
        // Ok lands here, and so does a box that ended with no clicked button, so the caller gets
        // one of the four ids in either case.
        default:
            return plat_IDOK;
    }
}

}  // namespace

// Splits at each bar and keeps the even parts. "bitmap file (*.bmp)|*.bmp||" splits into the
// description, "*.bmp" and two empty parts; part 0 is kept and part 2 is skipped as empty. Qt
// reads the patterns from the parentheses in the description, so the odd parts are not needed. A
// null filter gives an empty list.
QStringList ui_Prompt_NameFilters(const char* filter) {
    // "Description (*.ext)|*.ext|Other (*.x)|*.x||": the descriptions, which carry their patterns.
    QStringList out;
    const QStringList parts = QString::fromUtf8(filter ? filter : "").split('|');
    // A description with no part after it is left out, since i + 1 must still be a valid index.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty()) out << parts[i];
    return out;
}

// Blocks in the program's modal loop until the user decides. An empty string means that no file
// was chosen, so callers test for that instead of a separate result.
std::string ui_Prompt_ChooseFile(const plat_FileDialogRequest& request) {
    QFileDialog dialog(reinterpret_cast<QWidget*>(ui_Windows.mainFrame));
    const bool save = request.kind == plat_FileDialogKind::SaveAs;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving has to accept a name that does not exist yet; opening accepts only a file that does.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(ui_Prompt_NameFilters(request.filter));
    // Qt adds this suffix to a name typed without one. Null and empty both mean that there is no
    // default.
    if (request.defaultExtension && *request.defaultExtension) dialog.setDefaultSuffix(request.defaultExtension);
    if (request.defaultName && *request.defaultName) dialog.selectFile(QString::fromUtf8(request.defaultName));
    if (ui_App_RunModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first().toStdString();
}

// Returns while the chooser is still on the screen. The request's texts are turned into Qt strings
// before that, so they need not outlive the call, but context must stay valid until done has run.
// A cancelled chooser calls done with an empty path.
void ui_Prompt_ChooseFileLater(const plat_FileDialogRequest& request, plat_FileChosenFn done, void* context) {
    auto* dialog = new QFileDialog(reinterpret_cast<QWidget*>(ui_Windows.mainFrame));
    // Nobody else owns the dialog once this function returns. Qt deletes it through the event loop
    // after it closes, so the finished handler below can still read from it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    const bool save = request.kind == plat_FileDialogKind::SaveAs;
    dialog->setWindowTitle(save ? "Save As" : "Open");
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setNameFilters(ui_Prompt_NameFilters(request.filter));
    if (request.defaultExtension && *request.defaultExtension) dialog->setDefaultSuffix(request.defaultExtension);
    if (request.defaultName && *request.defaultName) dialog->selectFile(QString::fromUtf8(request.defaultName));
    // The dialog is also the connection's context object, so the handler cannot run after the
    // dialog is gone.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done, context](int result) {
        const QStringList files = dialog->selectedFiles();
        const std::string path =
            result == QDialog::Accepted && !files.isEmpty() ? files.first().toStdString() : std::string();
        done(context, path);
    });
    // Opened, not run: the housekeeping turn that asked goes on, and answers come when it closes.
    dialog->open();
}

namespace {

// The compression value is taken as four characters, lowest byte first: 0x32595559 gives 0x59,
// 0x55, 0x59, 0x32, which is "YUY2". A 320 by 240 format of 16 bits then reads "320 x 240, 16
// bits, YUY2". A compression of zero adds nothing.
QString FormatText(const plat_VideoFormat& f) {
    QString text = QString("%1 x %2, %3 bits").arg(f.width).arg(f.height).arg(f.bitCount);
    if (f.compression) {
        QString code;
        for (int i = 0; i < 4; i++) code += QChar(char((f.compression >> (8 * i)) & 0xFF));
        text += ", " + code;
    }
    return text;
}

}  // namespace

// On false, *format is left as it was. This covers other dialog kinds, an empty offer, a cancel
// and an OK with no row selected. On true it holds a copy of one offered entry.
bool ui_Prompt_VideoDialog(plat_VideoDialog kind, const std::vector<plat_VideoFormat>& offered,
                           plat_VideoFormat* format) {
    if (kind != plat_VideoDialog::Format || !format || offered.empty()) return false;
    QDialog dialog(reinterpret_cast<QWidget*>(ui_Windows.mainFrame));
    dialog.setWindowTitle("Video Format");
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel("Image size and bits per pixel the camera delivers:", &dialog);
    layout->addWidget(label);
    auto* list = new QListWidget(&dialog);
    // Rows are added in the order of the offer, so a row number is also the index into offered
    // when the choice is read back.
    for (const plat_VideoFormat& f : offered) {
        list->addItem(FormatText(f));
        // The format in use starts out selected. All four fields must match, and if the offer
        // holds the same format twice, the later row wins.
        if (f.width == format->width && f.height == format->height && f.bitCount == format->bitCount &&
            f.compression == format->compression)
            list->setCurrentRow(list->count() - 1);
    }
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    if (ui_App_RunModal(&dialog) != QDialog::Accepted || list->currentRow() < 0) return false;
    *format = offered[static_cast<size_t>(list->currentRow())];
    return true;
}

// Shows a warning without waiting for an answer, so it can be called from code that must not enter
// a modal loop. Boxes with different texts may be open together.
void av_UI_Alert(const char* text) {
    // Without a handler nobody watches: the message is logged as every message box then is.
    if (!plat_Prompt_Handler()) {
        plat_Prompt_Message(text, plat_PromptIcon::Exclamation);
        return;
    }
    // A full disk fails every save alike: a text already on the screen is not stacked again.
    static QList<QPointer<QMessageBox>> open;
    const QString plain = QString::fromUtf8(text ? text : "");
    // Each box deletes itself when closed, which turns its QPointer null. These entries have to go
    // before the loop below, which calls text() on every one left.
    open.removeIf([](const QPointer<QMessageBox>& b) { return b.isNull(); });
    for (const QPointer<QMessageBox>& b : open)
        if (b->text() == plain) return;
    auto* box = new QMessageBox(QMessageBox::Warning, "Tessaly", plain, QMessageBox::Ok,
                                reinterpret_cast<QWidget*>(ui_Windows.mainFrame));
    // Set before the box opens, so that angle brackets in a message appear as written.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    open.append(box);
    // Opened, not run: whatever failed goes on at once.
    box->open();
}

// The four handlers are set or cleared together. av_UI_Alert tests the message handler, so the
// choice made here also decides whether its boxes appear.
void ui_Prompts_Install(bool unattended) {
    // A run nobody watches logs each message and answers it with its first button, and cancels
    // every file chooser.
    plat_Prompt_SetFileHandler(unattended ? nullptr : ui_Prompt_ChooseFile);
    plat_Prompt_SetFileLaterHandler(unattended ? nullptr : ui_Prompt_ChooseFileLater);
    plat_Prompt_SetHandler(unattended ? nullptr : ShowPrompt);
    plat_Video_SetDialogHandler(unattended ? nullptr : ui_Prompt_VideoDialog);
}
