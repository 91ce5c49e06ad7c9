/*
 * Filters the machine's IPv4 addresses and settles which one the session uses. Init, through
 * FilterAddresses, fills the candidate list; Choose must come after it and sets an index into that
 * list, which AddressAt and DottedAt turn back into an address. The dialog writes the selected row
 * straight into the selector's index while it runs, so no result has to be copied back. Its return
 * code tells Choose whether to store the index as a preference.
 */
#include "ui/ip_select.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "calls/settings.h"
#include "platform/host.h"
#include "platform/log_sink.h"
#include "platform/prompts.h"
#include "ui/app.h"

// ---- The selector ----

bool CIPSelector::Init() {
    // The machine's address table, ascending (in place of the SNMP walk).
    uint32_t found[64];
    // A count of zero or less ends here, before it is used as the length of the copied range.
    const int n = plat_Host_LocalAddresses(found, 64);
    return n > 0 && FilterAddresses(std::vector<uint32_t>(found, found + n));
}

bool CIPSelector::FilterAddresses(const std::vector<uint32_t>& found) {
    if (found.empty()) return false;
    for (uint32_t ip : found) {
        char text[32];
        plat_Net_AddressToDotted(ip, text, sizeof text);
        const std::string t = text;
        // Addresses no peer can reach this machine at.
        if (t == "0.0.0.0" || t == "127.0.0.1" || t == "255.255.255.255") continue;
        candidates_.push_back(ip);
    }
    return true;
}

bool CIPSelector::Choose(QWidget* parent) {
    if (candidates_.empty()) return false;
    if (candidates_.size() == 1) {
        chosen_ = 0;
        return true;
    }
    // The stored value is a position in the list, not an address, and -1 means that none is
    // stored. With two candidates a stored 2 is out of range and fails without opening the dialog.
    const int32_t stored = av_Pref_IPSelectIndex_Get();
    if (stored != -1) {
        if (stored < 0 || stored >= GetCount()) return false;
        chosen_ = stored;
        return true;
    }
    CIPSelectDlg dialog(&chosen_, this, parent);
    const int result = dialog.DoModal();
    // Escape is no failure: kCancel passes this test, and the row selected at that moment stays
    // chosen.
    if (result == 0 || result == CIPSelectDlg::kAbort) {
        plat_Prompt_Message("Error occured during IP Selection dialog box execution.", plat_PromptIcon::None);
        return false;
    }
    // A result other than kSaved writes -1 here, so the next Choose with several candidates asks
    // again.
    av_Pref_IPSelectIndex_Set(result == CIPSelectDlg::kSaved ? chosen_ : -1);
    return true;
}

void CIPSelector::Reset() {
    candidates_.assign(1, 0);
    chosen_ = 0;
}

uint32_t CIPSelector::AddressAt(int index) const {
    // The range check comes before the cast, which would turn -1 into a huge index.
    return index >= 0 && index < GetCount() ? candidates_[static_cast<size_t>(index)] : 0;
}

std::string CIPSelector::DottedAt(int index) const {
    char text[32];
    plat_Net_AddressToDotted(AddressAt(index), text, sizeof text);
    return text;
}

// ---- The dialog ----

CIPSelectDlg::CIPSelectDlg(int* index, const CIPSelector* selector, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), index_(index), selector_(selector) {
    setWindowTitle("Select IP Address");
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(
        "Tessaly has determined that you have more then one IP address for this machine.  This may be the result "
        "of being on a LAN and using a dial-up adapter such as modem.  Please select the IP address you wish to use "
        "for this Tessaly session.",
        this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    list_ = new QListWidget(this);
    list_->setObjectName("1319");
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->installEventFilter(this);
    layout->addWidget(list_);
    saveBox_ = new QCheckBox("&Save choice", this);
    saveBox_->setObjectName("1320");
    layout->addWidget(saveBox_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton("&OK", QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    layout->addWidget(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    resize(340, 280);
}

// Runs from DoModal rather than the constructor, so a save flag preset through SetSave reaches the
// check box.
void CIPSelectDlg::OnInitDialog() {
    saveBox_->setChecked(save_);
    for (int i = 0; selector_ && i < selector_->GetCount(); i++) {
        auto* item = new QListWidgetItem(QString::fromStdString(selector_->DottedAt(i)), list_);
        item->setData(Qt::UserRole, selector_->AddressAt(i));
    }
    if (index_ && *index_ >= 0 && *index_ < list_->count()) list_->setCurrentRow(*index_);
    // The signal is not connected yet, so this call brings the index in line with the list: an
    // index of 5 among three rows selects nothing and becomes 0.
    OnSelChange();
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { OnSelChange(); });
}

void CIPSelectDlg::OnSelChange() {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    if (index_) *index_ = selected.isEmpty() ? 0 : list_->row(selected.first());
}

void CIPSelectDlg::OnOK() {
    save_ = saveBox_->isChecked();
    done(kOK);
}

bool CIPSelectDlg::eventFilter(QObject* o, QEvent* e) {
    // The list would take Enter for itself.
    if (o == list_ && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OnOK();
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

void CIPSelectDlg::keyPressEvent(QKeyEvent* e) {
    // Enter is OK wherever the focus is.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        OnOK();
        return;
    }
    QDialog::keyPressEvent(e);
}

// Escape (and a close by other means) ends the dialog without reading the controls.
void CIPSelectDlg::reject() { done(kCancel); }

int CIPSelectDlg::DoModal() {
    OnInitDialog();
    int result;
    if (ui_App_Unattended()) {
        // Nobody would answer: the selection as it stands, as OK would take it.
        std::string line = "[dialog] Select IP Address: " + selector_->DottedAt(index_ ? *index_ : 0);
        plat_LogSink_Write(line.c_str());
        save_ = saveBox_->isChecked();
        result = kOK;
    } else {
        result = ui_App_RunModal(this);
    }
    return result != kAbort && save_ ? kSaved : result;
}
