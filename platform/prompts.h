// Message boxes behind one seam: Qt dialogs in the program, scripted answers in tests and the headless peer.
#pragma once

enum class plat_PromptIcon { None, Stop, Question, Exclamation, Information };
enum class plat_PromptButtons { Ok, OkCancel, YesNo, YesNoCancel };
// Answers, as the original's message boxes gave them.
enum { plat_IDOK = 1, plat_IDCANCEL = 2, plat_IDYES = 6, plat_IDNO = 7 };

using plat_PromptHandler = int (*)(const char* text, plat_PromptIcon icon, plat_PromptButtons buttons);

int plat_Prompt_Message(const char* text, plat_PromptIcon icon, plat_PromptButtons buttons = plat_PromptButtons::Ok);
void plat_Prompt_SetHandler(plat_PromptHandler handler);
// The handler in force (none: the log and the scripted answers).
plat_PromptHandler plat_Prompt_Handler();
// Without a handler the text goes to the log sink and these scripted answers are used in turn
// (the first button when none is left).
void plat_Prompt_ScriptAnswer(int answer);

// File choosers: the Open and Save As dialogs. The answer is the chosen path, empty when cancelled.
#include <string>
enum class plat_FileDialogKind { Open, SaveAs };
struct plat_FileDialogRequest {
    plat_FileDialogKind kind;
    const char* defaultExtension;  // without the dot
    const char* defaultName;       // may be empty
    const char* filter;            // "Description (*.ext)|*.ext||"
};
using plat_FileDialogHandler = std::string (*)(const plat_FileDialogRequest& request);
std::string plat_Prompt_ChooseFile(const plat_FileDialogRequest& request);
void plat_Prompt_SetFileHandler(plat_FileDialogHandler handler);
plat_FileDialogHandler plat_Prompt_FileHandler();
// Without a handler these scripted paths are answered in turn (cancel when none is left).
void plat_Prompt_ScriptFile(const std::string& path);

// The same choosers without waiting for the answer: done(context, path) runs later on the loop
// thread (path empty when cancelled), never inside this call, so that a caller in the middle of a
// housekeeping turn is not run again from a dialog's loop. The program's handler opens the dialog
// and answers when it closes; without one the scripted paths are answered from the loop.
using plat_FileChosenFn = void (*)(void* context, const std::string& path);
using plat_FileDialogLaterHandler = void (*)(const plat_FileDialogRequest& request, plat_FileChosenFn done,
                                             void* context);
void plat_Prompt_ChooseFileLater(const plat_FileDialogRequest& request, plat_FileChosenFn done, void* context);
void plat_Prompt_SetFileLaterHandler(plat_FileDialogLaterHandler handler);
