// Where debug-log lines go: standard error in the headless peer (and in the program when asked),
// and besides that the program's debug output window while it is open. With neither set, lines
// are dropped. Lines may come from any thread; both sinks are called on the writer's thread.
#pragma once

using plat_LogSinkFn = void (*)(const char* line);
void plat_LogSink_Set(plat_LogSinkFn sink);
// The second place for the same lines (none: nowhere); kept apart from the first so that a
// window that opens and closes never takes the place of the first.
void plat_LogSink_SetViewer(plat_LogSinkFn viewer);
void plat_LogSink_Write(const char* line);
