// The Audio, Video and Codec pages of the preference sheet, their device lists, and the Record
// Settings dialog.
#include "ui/preferences.h"
#include "ui/preferences_internal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <tuple>

#include "calls/glue.h"
#include "calls/settings.h"
#include "media/audio_capture.h"
#include "media/audio_codec.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/recording.h"
#include "media/video_capture.h"
#include "platform/prompts.h"
#include "platform/video_driver.h"
#include "platform/wave_audio.h"

namespace {

// The two level maxima are also the full scale of the percentages: a gain of 750 shows as 50%, and
// the lowest gain, 50, as 3% because the fraction is cut off.
constexpr int kVolumeMax = 1000, kGainMin = 50, kGainMax = 1500, kRateMax = 60, kToleranceMax = 30;

QSlider* Slider(const char* id, int lo, int hi, int tick) {
    auto* s = new QSlider(Qt::Horizontal);
    s->setObjectName(id);
    // The range also bounds values set from code: a value outside it is moved to the nearer end
    // and is read back as that end when the page is saved.
    s->setRange(lo, hi);
    s->setTickInterval(tick);
    s->setTickPosition(QSlider::TicksBelow);
    return s;
}

QLabel* Label(const char* id, const QString& text = {}) {
    auto* l = new QLabel(text);
    l->setObjectName(id);
    // Plain text keeps Qt from taking a text with angle brackets for markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QComboBox* Combo(const char* id) { return ui_Pref_Combo(id); }

QPushButton* Button(const char* id, const QString& text) {
    auto* b = new QPushButton(text);
    b->setObjectName(id);
    return b;
}

// A device list with a level slider below it and the slider's percentage beside it.
QGroupBox* LevelGroup(const char* title, QWidget* picture, const char* listText, QComboBox* list,
                      const char* sliderText, QSlider* slider, QLabel* percent) {
    auto* box = new QGroupBox(title);
    auto* grid = new QGridLayout(box);
    // The picture spans both rows at the left. The list spans columns 2 and 3, over the slider and
    // its percentage, and only column 2 stretches, so a wider sheet goes to the list and slider.
    grid->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(new QLabel(listText), 0, 1);
    grid->addWidget(list, 0, 2, 1, 2);
    grid->addWidget(new QLabel(sliderText), 1, 1);
    grid->addWidget(slider, 1, 2);
    grid->addWidget(percent, 1, 3);
    grid->setColumnStretch(2, 1);
    // Room for the widest text is kept from the start; otherwise the slider would change its
    // length under the mouse as the label goes from "9%" to "10%" and "100%".
    percent->setMinimumWidth(percent->fontMetrics().horizontalAdvance("100%") + 4);
    return box;
}

// Sound choices other than the stand-ins all mean the machine's devices.
std::string SoundChoice(const std::string& choice) {
    // "null" and names that begin with "wav:" pass unchanged and everything else becomes
    // "portaudio". Select() and the pages compare choices as exact strings, so the real devices
    // need one single name.
    return choice == "null" || choice.rfind("wav:", 0) == 0 ? choice : std::string("portaudio");
}

// A "%d/%d" frame-rate label.
QString RateText(int fps) { return QString::asprintf("%d/%d", fps, kRateMax); }

}  // namespace

QComboBox* ui_Pref_Combo(const char* id) {
    auto* c = new QComboBox;
    c->setObjectName(id);
    // The width comes from 24 characters and not from the items. The lists are filled only after
    // the sheet has measured its pages, and a long device name would otherwise ask for more room
    // than was measured.
    c->setMinimumContentsLength(24);
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return c;
}

// ---- Device lists ----

std::vector<plat_DeviceEntry> CDeviceList::Devices() const {
    // Asks the device layer anew on each call and keeps nothing. Picked() depends on this to
    // compare the present devices with the list made in Fill().
    switch (kind_) {
        case kPlayback: return plat_Wave_Devices(false);
        case kRecording: return plat_Wave_Devices(true);
        default: return plat_Video_Devices();
    }
}

std::string CDeviceList::ChoiceInForce() const {
    switch (kind_) {
        case kPlayback: return SoundChoice(plat_Wave_OutputChoice());
        case kRecording: return SoundChoice(plat_Wave_InputChoice());
        default: return plat_Video_Choice();
    }
}

// Has to run before Select() or SelectDefault(), which search the entries taken here and set the
// item of the same place in the combo. Calling it again replaces both the entries and the items.
void CDeviceList::Fill(QComboBox* combo) {
    combo_ = combo;
    entries_ = Devices();
    combo->clear();
    for (size_t i = 0; i < entries_.size(); i++)
        combo->addItem(QString::fromStdString(entries_[i].name), static_cast<int>(i));
    // Qt selects the first item by itself when it is added to an empty combo. Without this line an
    // unlisted device would show as the first one, and saving would switch to it.
    combo->setCurrentIndex(-1);
}

bool CDeviceList::Select(const std::string& choice, int index) {
    for (size_t i = 0; i < entries_.size(); i++) {
        const plat_DeviceEntry& e = entries_[i];
        // Both parts have to match, as an index counts only within its backend. Index 3 finds that
        // backend's entry with index 3; index -1 finds its entry marked as default. When nothing
        // matches, the selection stays as it was.
        if (e.choice == choice && (index < 0 ? e.isDefault : e.index == index)) {
            combo_->setCurrentIndex(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

// Takes the first entry marked default, whichever backend it belongs to, and the first entry of
// all when none is marked. False means that the list is empty.
bool CDeviceList::SelectDefault() {
    for (size_t i = 0; i < entries_.size(); i++)
        if (entries_[i].isDefault) {
            combo_->setCurrentIndex(static_cast<int>(i));
            return true;
        }
    if (entries_.empty()) return false;
    combo_->setCurrentIndex(0);
    return true;
}

// When this returns false, *picked is left untouched. The Audio page builds on that: it presets
// its entries to the default device and ignores the result.
bool CDeviceList::Picked(plat_DeviceEntry* picked) const {
    const int item = combo_ ? combo_->currentIndex() : -1;
    if (item < 0) return false;
    const plat_DeviceEntry& was = entries_[static_cast<size_t>(combo_->itemData(item).toInt())];
    const std::vector<plat_DeviceEntry> now = Devices();
    // The lookup goes by the remembered entry, and the answer is taken from the fresh list, so a
    // device whose index moved after a plug or unplug is handed on with its present index.
    const int at = plat_Device_Find(now, was);
    if (at >= 0) {
        *picked = now[static_cast<size_t>(at)];
        return true;
    }
    // Unplugged since the list was made.
    if (kind_ == kCapture) {
        // False makes the Video page skip its driver change, so the connected driver goes on
        // working.
        const std::string text = "The capture device \"" + was.name + "\" is no longer there; the one in use is kept.";
        plat_Prompt_Message(text.c_str(), plat_PromptIcon::Exclamation);
        return false;
    }
    // Sound answers true with the same backend and index -1, the mark for that backend's default
    // device; the name stays empty.
    const std::string text = "The sound device \"" + was.name + "\" is no longer there; the default device is used.";
    plat_Prompt_Message(text.c_str(), plat_PromptIcon::Exclamation);
    *picked = plat_DeviceEntry{was.choice, -1, std::string(), true};
    return true;
}

// ---- Audio ----

CPrefHardDevPage::CPrefHardDevPage() : CPrefPage("Audio") { TakeCopies(); }

// Records the state in force, as the page's values and as the "old" ones that a save is compared
// with. It runs in the constructor and after each save, so a second Apply without changes restarts
// no sound.
void CPrefHardDevPage::TakeCopies() {
    oldPlayIndex_ = playIndex_ = av_Pref_AudioPlaybackDeviceIndex_Get();
    oldRecIndex_ = recIndex_ = av_Pref_AudioRecordingDeviceIndex_Get();
    playChoice_ = playback_.ChoiceInForce();
    recChoice_ = recording_.ChoiceInForce();
    // The engine reports half duplex while the box says full duplex, so the flag is turned round
    // here.
    oldFullDuplex_ = fullDuplex_ = av_AU_Transmit_Status().halfDuplex ? 0 : 1;
}

// Only builds and connects. The lists stay empty and the sliders at their low ends until
// OnStart(), because the sheet builds all pages for measuring before any is shown.
void CPrefHardDevPage::OnInitDialog() {
    auto* recordingList = Combo("1150");
    auto* playbackList = Combo("1149");
    micSlider_ = Slider("1013", kGainMin, kGainMax, 150);
    micLabel_ = Label("1124");
    volumeSlider_ = Slider("1008", 0, kVolumeMax, 10);
    volumeLabel_ = Label("1123");
    duplexBox_ = new QCheckBox("Full-duplex");
    duplexBox_->setObjectName("1155");

    QGroupBox* input = LevelGroup("Input", BitmapPlace(ui_kBmpPrefMicrophone, 48, 48), "Recording:", recordingList,
                                  "Mic Sensitivity", micSlider_, micLabel_);
    QGroupBox* output = LevelGroup("Output", BitmapPlace(ui_kBmpPrefSpeaker, 48, 48), "Playback:", playbackList,
                                   "Volume", volumeSlider_, volumeLabel_);

    auto* options = new QGroupBox("Options");
    auto* o = new QVBoxLayout(options);
    o->addWidget(duplexBox_);
    o->addWidget(new QLabel("* Required for Squelch Mode."));

    auto* layout = new QVBoxLayout(this);
    for (QWidget* w : {input, output, options}) layout->addWidget(w);
    layout->addStretch(1);
    playbackList_ = playbackList;
    recordingList_ = recordingList;

    // Moving a slider shows its new percentage.
    for (auto [slider, label, full] : {std::tuple{micSlider_, micLabel_, kGainMax}, {volumeSlider_, volumeLabel_, kVolumeMax}})
        connect(slider, &QSlider::valueChanged, this, [this, label, full](int v) {
            label->setText(av_UI_FormatPercent(v, full));
            SetModified();
        });
    connect(duplexBox_, &QCheckBox::toggled, this, [this] { SetModified(); });
    // activated comes only from a choice by the user, not from setCurrentIndex(), so filling and
    // selecting in OnStart() does not mark the page as changed.
    for (QComboBox* c : {playbackList, recordingList})
        connect(c, &QComboBox::activated, this, [this] { SetModified(); });
}

void CPrefHardDevPage::OnStart() {
    // The lists show every device; the selection is the one the engine uses.
    playback_.Fill(playbackList_);
    recording_.Fill(recordingList_);
    // The result is not needed: a device that is not listed leaves the list without a selection,
    // which a save reads as the default device.
    playback_.Select(playChoice_, playIndex_);
    recording_.Select(recChoice_, recIndex_);
    micSlider_->setValue(av_AU_Transmit_GetGain());
    volumeSlider_->setValue(av_AU_Receive_GetVolume());
    // A slider sends valueChanged only when its value really changes. A gain of 50 equals the
    // position the slider already has from its range, so without these two lines its label would
    // stay empty.
    micLabel_->setText(av_UI_FormatPercent(micSlider_->value(), kGainMax));
    volumeLabel_->setText(av_UI_FormatPercent(volumeSlider_->value(), kVolumeMax));
}

// Only the check box is shown here; OnStart() has already set the lists and sliders. Saving first
// collects the entries, then applies levels, duplex mode and devices, and last takes new copies to
// compare with.
bool CPrefHardDevPage::DoDataExchange(bool save) {
    if (!save) {
        duplexBox_->setChecked(fullDuplex_);
        return true;
    }
    // A list without a selection means the default device of the sound in force.
    plat_DeviceEntry play{playback_.ChoiceInForce(), -1, {}, true}, rec{recording_.ChoiceInForce(), -1, {}, true};
    // A false answer keeps the preset default entry, so the result is ignored on purpose.
    playback_.Picked(&play);
    recording_.Picked(&rec);
    fullDuplex_ = duplexBox_->isChecked() ? 1 : 0;

    // The slider tops of 1000 and 1500 keep both values well inside 16 bits. The shared controls
    // are written first, since the calls below read the volume and gain from them.
    av_AudioControls.volume = static_cast<int16_t>(volumeSlider_->value());
    av_AudioControls.gain = static_cast<int16_t>(micSlider_->value());
    av_UI_Local_ApplyMute();
    av_UI_Remote_RefreshAll();
    av_AU_Receive_SetVolume(av_AudioControls.volume);
    av_AU_Transmit_SetGain(av_AudioControls.gain);
    av_Settings_SaveAudio();
    // A running engine gets a new duplex mode by stop and start, which interrupts the sound, so it
    // is done only on a real change.
    if (fullDuplex_ != oldFullDuplex_) {
        av_AU_Stop();
        av_AU_Start(fullDuplex_);
    }
    // The backend counts as well as the index: index 0 of "null" and index 0 of "portaudio" are
    // different devices. With no selection, a stored index of 2 against the preset -1 also counts
    // as a change.
    const bool playChanged = play.choice != playChoice_ || play.index != oldPlayIndex_;
    const bool recChanged = rec.choice != recChoice_ || rec.index != oldRecIndex_;
    if (playChanged || recChanged) {
        // One change sets both directions anew, as they share the restart. The backends are chosen
        // before the indexes that belong to them, and the indexes are stored before the engine
        // starts again.
        plat_Wave_Choose(false, play.choice);
        plat_Wave_Choose(true, rec.choice);
        av_AU_Receive_SetDevice(play.index);
        av_AU_Digitizer_SetDevice(rec.index);
        av_AU_Stop();
        av_Pref_AudioRecordingDeviceIndex_Set(rec.index);
        av_Pref_AudioPlaybackDeviceIndex_Set(play.index);
        av_AU_Start(fullDuplex_);
    }
    // Reads back what is in force now instead of trusting the entries, so the next comparison
    // starts from the actual state.
    TakeCopies();
    return true;
}

// ---- Video ----

CPrefHardCntrlPage::CPrefHardCntrlPage() : CPrefPage("Video") {
    // The index, backend and rate in force are what a save compares with. A negative index stands
    // for no driver connected so far.
    capIndex_ = av_Pref_capindex_Get();
    capChoice_ = plat_Video_Choice();
    fps_ = av_Pref_fps_Get();
    oldOption_ = option_ = av_VI_Capture_GetOption();
}

void CPrefHardCntrlPage::EnableDriverDialogs() {
    // The zeroed struct leaves each dialog flag false if the call fills in nothing. A button needs
    // both a connected driver and that driver's own dialog, so this has to run again after each
    // driver change.
    av_VI_CaptureCaps caps{};
    av_VI_Capture_GetCaps(&caps);
    const bool connected = av_VI_Capture_IsConnected();
    source_->setEnabled(connected && caps.hasSourceDialog);
    format_->setEnabled(connected && caps.hasFormatDialog);
    display_->setEnabled(connected && caps.hasDisplayDialog);
}

void CPrefHardCntrlPage::OnInitDialog() {
    auto* list = Combo("1124");
    format_ = Button("1039", "&Format");
    source_ = Button("1067", "&Source");
    display_ = Button("1069", "&Display");
    auto* sourceBox = new QGroupBox("Source");
    auto* s = new QGridLayout(sourceBox);
    s->addWidget(BitmapPlace(ui_kBmpPrefVideo, 48, 48), 0, 0, 2, 1, Qt::AlignTop);
    s->addWidget(new QLabel("Capture:"), 0, 1);
    s->addWidget(list, 0, 2, 1, 3);
    s->addWidget(format_, 1, 2);
    s->addWidget(source_, 1, 3);
    s->addWidget(display_, 1, 4);
    s->setColumnStretch(2, 1);

    rateSlider_ = Slider("1045", 1, kRateMax, 4);
    rateLabel_ = Label("1127");
    auto* adjust = new QGroupBox("Adjustments");
    auto* a = new QHBoxLayout(adjust);
    a->addWidget(new QLabel("Max frames/sec"));
    a->addWidget(rateSlider_, 1);
    a->addWidget(rateLabel_);

    background_[0] = new QRadioButton("Capture video while in background");
    background_[1] = new QRadioButton("Pause video while in background (default)");
    background_[2] = new QRadioButton("Disable video while in background");
    // The user cannot pick the third choice, but code can still check it, so an option of 2 in
    // force is shown and comes back unchanged on saving.
    background_[2]->setEnabled(false);
    auto* options = new QGroupBox("Options");
    auto* o = new QVBoxLayout(options);
    const char* ids[3] = {"1311", "1312", "1313"};
    for (int i = 0; i < 3; i++) {
        background_[i]->setObjectName(ids[i]);
        o->addWidget(background_[i]);
    }

    auto* layout = new QVBoxLayout(this);
    for (QWidget* w : {sourceBox, adjust, options}) layout->addWidget(w);
    layout->addStretch(1);
    driverList_ = list;

    connect(format_, &QPushButton::clicked, this, [] { av_VI_Capture_FormatDialog(); });
    connect(source_, &QPushButton::clicked, this, [] { av_VI_Capture_SourceDialog(); });
    connect(display_, &QPushButton::clicked, this, [] { av_VI_Capture_DisplayDialog(); });
    connect(rateSlider_, &QSlider::valueChanged, this, [this](int v) {
        rateLabel_->setText(RateText(v));
        SetModified();
    });
    // The first two buttons are enough: the three exclude one another and the last is disabled, so
    // a pick by the user always turns one of these two on.
    for (int i = 0; i < 2; i++) connect(background_[i], &QRadioButton::toggled, this, [this] { SetModified(); });
}

void CPrefHardCntrlPage::OnStart() {
    drivers_.Fill(driverList_);
    // With no driver ever connected nothing is selected, so leaving the page connects nothing.
    if (capIndex_ >= 0) drivers_.Select(capChoice_, capIndex_);
    EnableDriverDialogs();
}

bool CPrefHardCntrlPage::DoDataExchange(bool save) {
    if (!save) {
        rateSlider_->setValue(fps_);
        // Set directly because the slider stays silent when its value does not change: a rate of 1
        // is where its range of 1 to 60 already put it.
        rateLabel_->setText(RateText(fps_));
        // An option outside 0 to 2 checks no button. The saving loop then finds none checked and
        // leaves option_ alone.
        if (option_ >= 0 && option_ < 3) background_[option_]->setChecked(true);
        return true;
    }
    plat_DeviceEntry picked;
    // The order matters: picked holds an entry only if Picked() answered true. Without a
    // selection, or with the same backend and index as before, the running driver is not touched.
    if (drivers_.Picked(&picked) && (picked.choice != capChoice_ || picked.index != capIndex_)) {
        const std::string before = capChoice_;
        const int previous = capIndex_;
        // The source is switched before the driver is selected, because the index is counted
        // within the source's own list.
        if (picked.choice != before) plat_Video_Choose(picked.choice);
        av_VI_Capture_SelectDriver(picked.index);
        // A driver of another source that will not connect: the source before stays.
        if (picked.choice != before &&
            (!av_VI_Capture_IsConnected() || av_Pref_capname_Get() != picked.name) && previous >= 0) {
            // The name is compared too, as being connected alone does not prove that the new
            // driver is the one connected. Going back takes the source first and then its index.
            // Within one source, or with no driver before (-1), nothing is undone here.
            plat_Video_Choose(before);
            av_VI_Capture_SelectDriver(previous);
        }
        // Runs for whichever driver ended up connected, the new one or the one put back.
        EnableDriverDialogs();
    }
    if (rateSlider_->value() != fps_) av_VI_Capture_SetFrameRate(rateSlider_->value());
    for (int i = 0; i < 3; i++)
        if (background_[i]->isChecked()) option_ = i;
    if (option_ != oldOption_) av_VI_Capture_SetOption(option_);
    // Driver and rate are read back, since the selection may have been refused or undone above;
    // the next save then compares with the real state and not with what was asked for.
    capIndex_ = av_Pref_capindex_Get();
    capChoice_ = plat_Video_Choice();
    fps_ = av_Pref_fps_Get();
    oldOption_ = option_;
    return true;
}

// ---- Codec ----

namespace {
// The name is what the list shows; the code travels as the item's data and is what the audio
// engine takes.
struct CodecItem {
    const char* name;
    uint16_t code;
};
constexpr CodecItem kCodecs[] = {{"Tarsel Vondra QR5200 (8kbps)", av_AU_kSpeech}, {"ADPCM4 (32kbps)", av_AU_kADPCM4}};
}  // namespace

CPrefCompressionPage::CPrefCompressionPage() : CPrefPage("Codec") {
    betterImage_ = av_VI_Encoder_GetBetterImage();
    oldColour_ = av_VI_Capture_IsColour();
    colour_ = oldColour_;
    oldCodec_ = av_AU_Codec_GetCurrent();
}

void CPrefCompressionPage::OnInitDialog() {
    tolerance_ = new QSpinBox;
    tolerance_->setObjectName("1185");
    tolerance_->setRange(0, kToleranceMax);
    betterBox_ = new QCheckBox("Better Image (may reduce fps)");
    betterBox_->setObjectName("1178");
    colourBox_ = new QCheckBox("Encode color");
    colourBox_->setObjectName("1180");
    auto* video = new QGroupBox("Video");
    auto* v = new QGridLayout(video);
    v->addWidget(new QLabel("Delta Tolerance"), 0, 0);
    v->addWidget(tolerance_, 0, 1);
    v->addWidget(betterBox_, 1, 0, 1, 3);
    v->addWidget(colourBox_, 2, 0, 1, 3);
    v->setColumnStretch(2, 1);

    codecs_ = Combo("1196");
    // This list comes from a fixed table and needs no engine, so it can be filled while building,
    // unlike the device lists.
    for (const CodecItem& c : kCodecs) codecs_->addItem(c.name, c.code);
    auto* audio = new QGroupBox("Audio");
    auto* a = new QHBoxLayout(audio);
    a->addWidget(new QLabel("Codec:"));
    a->addWidget(codecs_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(video);
    layout->addWidget(audio);
    layout->addStretch(1);

    connect(tolerance_, &QSpinBox::valueChanged, this, [this] { SetModified(); });
    connect(betterBox_, &QCheckBox::toggled, this, [this] { SetModified(); });
    connect(colourBox_, &QCheckBox::toggled, this, [this] { SetModified(); });
    connect(codecs_, &QComboBox::activated, this, [this] { SetModified(); });
}

void CPrefCompressionPage::OnStart() {
    // The stored tolerance is what shows (12 when none is stored).
    const int32_t stored = av_Pref_VideoDeltaTol_Get();
    // -1 means nothing stored, and gives 12. A stored value outside 0 to 30 is drawn to the nearer
    // end by the spin box, so 45 shows as 30, and 30 is what the next save stores.
    deltaTol_ = stored == -1 ? 12 : stored;
    // A codec in force that is not in the table gives -1: the list shows no selection, and saving
    // leaves the codec alone until the user picks one.
    codecIndex_ = codecs_->findData(oldCodec_);
}

bool CPrefCompressionPage::DoDataExchange(bool save) {
    if (!save) {
        tolerance_->setValue(deltaTol_);
        betterBox_->setChecked(betterImage_);
        colourBox_->setChecked(colour_);
        codecs_->setCurrentIndex(codecIndex_);
        return true;
    }
    deltaTol_ = tolerance_->value();
    betterImage_ = betterBox_->isChecked() ? 1 : 0;
    colour_ = colourBox_->isChecked() ? 1 : 0;
    codecIndex_ = codecs_->currentIndex();

    // The encoder is given the colour mode capture has at this moment; a change of the colour box
    // is made further down. The setting goes both to the running encoder and to the preferences,
    // and so does the tolerance below.
    av_VI_Encoder_SetBetterImage(betterImage_, av_VI_Capture_IsColour());
    av_Pref_VideoNoLoss_Set(betterImage_);
    av_VI_Encoder_SetDeltaTolerance(deltaTol_);
    av_Pref_VideoDeltaTol_Set(deltaTol_);
    if (codecIndex_ >= 0) {
        const uint16_t code = static_cast<uint16_t>(codecs_->itemData(codecIndex_).toInt());
        // Sound restarts with it and it is stored; one capture cannot send is refused with a word.
        if (code != av_AU_Codec_GetCurrent()) av_AU_SelectSendCodec(code);
    }
    // Compared with the last known state so that capture is not set again on each save of the
    // page.
    if (static_cast<bool>(colour_) != oldColour_) av_VI_Capture_SetColour(colour_);
    oldColour_ = colour_;
    oldCodec_ = av_AU_Codec_GetCurrent();
    return true;
}

// ---- Record Settings ----

namespace {
// The one open dialog, or null. It is not an owner: the dialog deletes itself on closing and
// clears this pointer.
CRecordSettingsDlg* g_recordSettings = nullptr;

// A signed number as typed; anything else counts as 0.
int32_t SignedNumber(const QLineEdit* e) {
    bool ok = false;
    // Spaces around the number are dropped, so " 64 " gives 64. "64k", an empty field and
    // "3000000000", which overflows an int, all give 0, while "-5" passes as -5.
    const int v = e->text().trimmed().toInt(&ok);
    return ok ? v : 0;
}
}  // namespace

CRecordSettingsDlg::CRecordSettingsDlg() {
    setWindowTitle("Record Settings");
    // The dialog is made with new and nobody deletes it, so closing has to do so. A pointer to it
    // must not be kept past that.
    setAttribute(Qt::WA_DeleteOnClose);
    rate_ = new QLineEdit;
    rate_->setObjectName("1277");
    size_ = new QLineEdit;
    size_->setObjectName("1276");
    cancel_ = Button("1278", "Cancel");
    apply_ = Button("1250", "Apply");
    ok_ = Button("1279", "OK");
    ok_->setDefault(true);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Recording Rate (kbps)"), 0, 0);
    grid->addWidget(rate_, 0, 1);
    grid->addWidget(new QLabel("Maximum File Size (KBytes)"), 1, 0);
    grid->addWidget(size_, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {cancel_, apply_, ok_}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { close(); });
    // However it closes (Cancel, the close box, Escape, OK) the dialog goes, and may open again.
    connect(this, &QDialog::finished, this, [this] {
        // Cleared on finishing already, because the deletion may come later and a new dialog may
        // be opened in between. The comparison keeps an old dialog from wiping out the pointer to
        // a newer one.
        if (g_recordSettings == this) g_recordSettings = nullptr;
    });
    connect(apply_, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
}

bool CRecordSettingsDlg::Create(QWidget* parent) {
    // Setting a parent resets the window flags and hides the widget. Without the Dialog flag it
    // would become a child drawn inside the parent, and show() has to come after this. The fields
    // take the recorder's present values each time.
    setParent(parent, Qt::Dialog);
    rate_->setText(QString::number(av_Record_GetRate()));
    size_->setText(QString::number(av_Record_GetMaxSize()));
    show();
    return true;
}

// Changes only the running recorder; the numbers are stored in the preferences by OK alone.
void CRecordSettingsDlg::OnApply() {
    av_Record_SetRate(SignedNumber(rate_));
    av_Record_SetMaxSize(SignedNumber(size_));
}

void CRecordSettingsDlg::OnOK() {
    // Apply comes first so that the recorder and the preferences get the same numbers, and close()
    // comes last because it ends the dialog whose fields are read here.
    OnApply();
    av_Pref_RecordRate_Set(SignedNumber(rate_));
    av_Pref_RecordSize_Set(SignedNumber(size_));
    close();
}

CRecordSettingsDlg::~CRecordSettingsDlg() {
    // Covers a dialog destroyed without being closed, such as along with its parent window, when
    // finished is not sent.
    if (g_recordSettings == this) g_recordSettings = nullptr;
}

void ui_RecordSettings_Open(QWidget* parent) {
    // A second command while the dialog is open does nothing, so numbers typed but not yet applied
    // are kept.
    if (g_recordSettings) return;
    g_recordSettings = new CRecordSettingsDlg;
    g_recordSettings->Create(parent);
}

// Null when none is open; the pointer holds only until the dialog closes.
CRecordSettingsDlg* ui_RecordSettings_Dialog() { return g_recordSettings; }
