// Helpers of the tests of the preference sheet, the setup wizard and the parental lock: the
// program with a sheet of pages over its main frame, message boxes answered and kept, and modal
// dialogs answered as they come up.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/sound_files.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "ui/preferences.h"

class QLineEdit;

// The whole text of a file (the settings file, say).
std::string Test_FileText(const std::string& path);
// Types into a field in place of what it holds.
void Test_Type(QLineEdit* field, const QString& text);

// Runs 'answer' on each modal dialog of that kind as it comes up, once it is the active window
// (where the focus it gives a field takes effect), until it answers true.
template <class Dialog>
void Test_AnswerModal(std::function<bool(Dialog*)> answer) {
    auto* timer = new QTimer(Test_Answerers());
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* d = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
        if (!d || d->property("answered").toBool()) return;
        d->setProperty("answered", true);
        QPointer<Dialog> shown(d);
        QTest::qWaitForWindowActive(d, 10000);
        if (!shown || !answer(d)) return;
        timer->stop();
        timer->deleteLater();
    });
    timer->start(10);
}

struct SheetTest : WindowedProgram {
    SheetTest();
    ~SheetTest() override;
    // Shows a sheet over the main frame; 'addPages' puts its pages in.
    CPrefSheet* Show(CPrefSheet* made, void (*addPages)(CPrefSheet*));
    // A control of the page in view by its number.
    template <class T>
    T* Control(const char* id);
    // A picture of the sheet as it stands, in the build tree's screenshots.
    void Shot(const char* name);
    // Whether a message box said exactly that.
    bool Said(const std::string& text) const;
    std::vector<std::string>& said;
    CPrefSheet* sheet = nullptr;
    // The machine's sound devices: ALSA's null devices, as the pages list them through PortAudio.
    TestAlsaDevices alsa;
};

template <class T>
T* SheetTest::Control(const char* id) {
    T* c = sheet->ActivePage()->findChild<T*>(id);
    EXPECT_NE(c, nullptr) << id;
    return c;
}
