// Helpers for in-process transport tests: an open routing port on loopback and captured log lines.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Makes the loop, clears the null user interface, starts the datagram layer on 127.0.0.1 and opens
// the routing port there at a free port; answers whether the port is open.
bool Test_OpenPortOnLoopback();

// A plain socket on ip at a free port (written to port, network order); -1 when none could be had.
int Test_BindFree(uint32_t ip, uint16_t* port);

// Debug-log lines, collected while Test_CaptureLog is the log sink.
std::vector<std::string>& Test_Log();
void Test_CaptureLog(const char* line);
// How many captured lines contain part.
int Test_LogCount(const std::string& part);
