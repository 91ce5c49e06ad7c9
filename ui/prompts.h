// The program's message boxes and file choosers (Qt dialogs, run by the program's modal rule).
#pragma once
#include <QStringList>

#include <string>
#include <vector>

#include "platform/prompts.h"

struct plat_VideoFormat;
enum class plat_VideoDialog;

// Installs the handlers of message boxes, file choosers and the video driver's dialogs; unattended
// runs log message boxes and answer each with its first button, and cancel the others.
void ui_Prompts_Install(bool unattended);
// The file chooser the program installs.
std::string ui_Prompt_ChooseFile(const plat_FileDialogRequest& request);
// The file chooser that answers when it closes, without a loop of its own.
void ui_Prompt_ChooseFileLater(const plat_FileDialogRequest& request, plat_FileChosenFn done, void* context);
// The video driver's dialogs the program installs: the format dialog lists the formats the driver
// offers; the drivers here have no source or display dialog of their own.
bool ui_Prompt_VideoDialog(plat_VideoDialog kind, const std::vector<plat_VideoFormat>& offered,
                           plat_VideoFormat* format);
// The name filters of a "Description (*.ext)|*.ext||" filter text.
QStringList ui_Prompt_NameFilters(const char* filter);
