#include "platform/log_sink.h"

#include <atomic>

namespace {
std::atomic<plat_LogSinkFn> g_sink{nullptr};
}

void plat_LogSink_Set(plat_LogSinkFn sink) { g_sink.store(sink); }

void plat_LogSink_Write(const char* line) {
    if (auto* s = g_sink.load()) s(line ? line : "");
}
