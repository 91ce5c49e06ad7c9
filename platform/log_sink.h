// Where debug-log lines go: the debug output window in the program, standard error in the headless peer.
// With no sink set, lines are dropped.
#pragma once

using plat_LogSinkFn = void (*)(const char* line);
void plat_LogSink_Set(plat_LogSinkFn sink);
void plat_LogSink_Write(const char* line);
