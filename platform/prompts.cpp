/*
 * Answers message boxes and file choosers through an installed handler, or else from queues of
 * scripted answers used up in order. Handlers and queues are process-wide and share one mutex,
 * which is not held while a handler runs. The waiting chooser returns its path, while the deferred
 * one posts a task that calls back; both draw on the same queue of paths.
 */
#include "platform/prompts.h"

#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/event_loop.h"
#include "platform/log_sink.h"

namespace {
std::mutex g_mutex;
plat_PromptHandler g_handler = nullptr;
std::deque<int> g_script;

int FirstButton(plat_PromptButtons b) {
    return (b == plat_PromptButtons::YesNo || b == plat_PromptButtons::YesNoCancel) ? plat_IDYES : plat_IDOK;
}
}  // namespace

int plat_Prompt_Message(const char* text, plat_PromptIcon icon, plat_PromptButtons buttons) {
    plat_PromptHandler h;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        h = g_handler;
    }
    // Called with the mutex released, so a handler may itself prompt or change the handlers; the
    // mutex is not recursive and would deadlock.
    if (h) return h(text ? text : "", icon, buttons);
    char line[600];
    // The 14-character prefix and the terminator leave room for 585 bytes of text; longer text is
    // cut.
    std::snprintf(line, sizeof line, "[message box] %s", text ? text : "");
    plat_LogSink_Write(line);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_script.empty()) return FirstButton(buttons);
    // A scripted answer is returned as it stands, without a check that these buttons offer it.
    int a = g_script.front();
    g_script.pop_front();
    return a;
}

void plat_Prompt_SetHandler(plat_PromptHandler handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handler = handler;
}

plat_PromptHandler plat_Prompt_Handler() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_handler;
}

void plat_Prompt_ScriptAnswer(int answer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_script.push_back(answer);
}

namespace {
plat_FileDialogHandler g_fileHandler = nullptr;
std::deque<std::string> g_fileScript;
}  // namespace

std::string plat_Prompt_ChooseFile(const plat_FileDialogRequest& request) {
    plat_FileDialogHandler h;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        h = g_fileHandler;
    }
    if (h) return h(request);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fileScript.empty()) return {};
    std::string path = g_fileScript.front();
    g_fileScript.pop_front();
    return path;
}

void plat_Prompt_SetFileHandler(plat_FileDialogHandler handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fileHandler = handler;
}

plat_FileDialogHandler plat_Prompt_FileHandler() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_fileHandler;
}

void plat_Prompt_ScriptFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fileScript.push_back(path);
}

namespace {
plat_FileDialogLaterHandler g_fileLaterHandler = nullptr;

// Carries one deferred answer to the loop. The path is a copy owned here; the context is only
// borrowed and must live until done has run.
struct LaterAnswer {
    plat_FileChosenFn done;
    void* context;
    std::string path;
};

void Answer(void* arg) {
    auto* a = static_cast<LaterAnswer*>(arg);
    a->done(a->context, a->path);
    // Freed after the callback, since done receives a reference to the path in it and must copy
    // what it keeps.
    delete a;
}
}  // namespace

void plat_Prompt_ChooseFileLater(const plat_FileDialogRequest& request, plat_FileChosenFn done, void* context) {
    plat_FileDialogLaterHandler h;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        h = g_fileLaterHandler;
    }
    if (h) {
        h(request, done, context);
        return;
    }
    // The path is taken now, not when the task runs, so scripted paths are matched to requests in
    // the order of the calls.
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_fileScript.empty()) {
            path = g_fileScript.front();
            g_fileScript.pop_front();
        }
    }
    plat_Loop_PostTask(Answer, new LaterAnswer{done, context, path});
}

void plat_Prompt_SetFileLaterHandler(plat_FileDialogLaterHandler handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fileLaterHandler = handler;
}
