/*
 * Answers the program's message boxes with OK, keeping their texts, and drives one preference
 * sheet for a test. Show stores the sheet that Shot later draws, so it must run first. The fixture
 * owns that sheet and deletes it.
 */
#include "tests/ui/windows/sheet_test.h"

#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/prompts.h"
#include "tests/ui/windows/window_test.h"

namespace {

std::vector<std::string> g_said;

int Say(const char* text, plat_PromptIcon, plat_PromptButtons) {
    g_said.emplace_back(text);
    return plat_IDOK;
}

}  // namespace

std::string Test_FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Test_Type(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    // Typing an empty string sends no keys, so Delete removes the selected text instead.
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    else
        QTest::keyClicks(field, text);
}

SheetTest::SheetTest() : said(g_said) {
    // The list outlives each fixture, so an earlier test's texts are dropped here.
    g_said.clear();
    plat_Prompt_SetHandler(Say);
}

SheetTest::~SheetTest() {
    // Deleted while Say is still installed, so prompts raised during destruction are answered;
    // null if Show never ran.
    delete sheet;
    plat_Prompt_SetHandler(nullptr);
}

CPrefSheet* SheetTest::Show(CPrefSheet* made, void (*addPages)(CPrefSheet*)) {
    sheet = made;
    addPages(sheet);
    sheet->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    return sheet;
}

void SheetTest::Shot(const char* name) {
    // As the user sees it: at the size the sheet has, not one worked out for the picture.
    QCoreApplication::processEvents();
    sheet->grab().save(Test_ScreenshotPath(name));
}

bool SheetTest::Said(const std::string& text) const {
    return std::find(said.begin(), said.end(), text) != said.end();
}
