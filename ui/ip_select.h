// Local address selection: the machine's usable IPv4 addresses, the one this session uses, and
// the "Select IP Address" dialog in which the user picks it when there are several.
#pragma once
#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QListWidget;

// The selector the main frame holds: candidates in network order, ascending, and the chosen index.
class CIPSelector {
public:
    // Lists the machine's addresses and keeps the usable ones; false when none was found at all.
    bool Init();
    // The found addresses without 0.0.0.0, 127.0.0.1 and 255.255.255.255, in their order; false
    // only when nothing was found.
    bool FilterAddresses(const std::vector<uint32_t>& found);
    // Chooses: the only candidate, else the stored choice, else the user's pick in the dialog
    // (stored when "&Save choice" was checked). False when no address was chosen.
    bool Choose(QWidget* parent);
    void Reset();  // the single address 0.0.0.0 at index 0
    int GetCount() const { return static_cast<int>(candidates_.size()); }
    int Chosen() const { return chosen_; }
    // The chosen candidate (0 when the index is outside the list).
    uint32_t Address() const { return AddressAt(chosen_); }
    // An index's address (0 outside the list) and dotted text ("0.0.0.0" outside the list).
    uint32_t AddressAt(int index) const;
    std::string DottedAt(int index) const;

private:
    std::vector<uint32_t> candidates_;
    int chosen_ = 0;
};

// The modal "Select IP Address" dialog over a selector. While it runs, the index it points at
// follows the selection. It has no Cancel button and no close box; Escape ends it keeping the save
// flag as it was when the dialog opened.
class CIPSelectDlg : public QDialog {
public:
    // Results as the dialog reports them: OK, Escape, and OK or Escape with the save flag set.
    enum : int { kOK = 1, kCancel = 2, kAbort = 3, kSaved = 0xFFFF };
    CIPSelectDlg(int* index, const CIPSelector* selector, QWidget* parent = nullptr);
    // The caller may preset the save flag (the preference page does when a choice is stored).
    void SetSave(bool save) { save_ = save; }
    bool Save() const { return save_; }
    // Runs the dialog: kSaved when it ended with the save flag set, otherwise its result.
    int DoModal();
    QListWidget* List() const { return list_; }
    QCheckBox* SaveBox() const { return saveBox_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override;

private:
    void OnInitDialog();
    void OnSelChange();
    void OnOK();

    int* index_;
    const CIPSelector* selector_;
    QListWidget* list_;
    QCheckBox* saveBox_;
    bool save_ = false;
};
