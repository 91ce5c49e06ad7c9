// The program's message boxes and file choosers (Qt dialogs, run by the program's modal rule).
#pragma once
#include <QStringList>

#include <string>

#include "platform/prompts.h"

// Installs both handlers; unattended runs log message boxes and answer each with its first button,
// and cancel file choosers.
void ui_Prompts_Install(bool unattended);
// The file chooser the program installs.
std::string ui_Prompt_ChooseFile(const plat_FileDialogRequest& request);
// The file chooser that answers when it closes, without a loop of its own.
void ui_Prompt_ChooseFileLater(const plat_FileDialogRequest& request, plat_FileChosenFn done, void* context);
// The name filters of a "Description (*.ext)|*.ext||" filter text.
QStringList ui_Prompt_NameFilters(const char* filter);
