/*
 * Passes each log line to up to two sinks held in atomics.
 */
#include "platform/log_sink.h"

#include <atomic>

namespace {
std::atomic<plat_LogSinkFn> g_sink{nullptr};
std::atomic<plat_LogSinkFn> g_viewer{nullptr};
}

void plat_LogSink_Set(plat_LogSinkFn sink) { g_sink.store(sink); }

void plat_LogSink_SetViewer(plat_LogSinkFn viewer) { g_viewer.store(viewer); }

void plat_LogSink_Write(const char* line) {
    if (!line) line = "";
    // One load serves both test and call, so a concurrent reset cannot null the pointer between
    // them.
    if (auto* s = g_sink.load()) s(line);
    if (auto* v = g_viewer.load()) v(line);
}
