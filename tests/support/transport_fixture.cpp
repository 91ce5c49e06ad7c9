#include "tests/support/transport_fixture.h"

#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "transport/datagram.h"
#include "transport/port.h"

bool Test_OpenPortOnLoopback() {
    Test_InitLoop();
    NullUi_Reset();
    NullUi_State().localIP = Test_IP("127.0.0.1");
    av_Net_Init();
    // Another test may take the free port between the look-up and the open: try a few.
    for (int i = 0; i < 10 && !av_RFP_Port_IsOpen(); i++) av_RFP_Port_OpenAt(Test_FreePort(Test_IP("127.0.0.1")));
    return av_RFP_Port_IsOpen();
}

int Test_BindFree(uint32_t ip, uint16_t* port) {
    // Another test may take the port between the look-up and the bind: try a few.
    for (int i = 0; i < 10; i++) {
        *port = Test_FreePort(ip);
        int fd = Test_RawSocket(ip, *port);
        if (fd >= 0) return fd;
    }
    return -1;
}

std::vector<std::string>& Test_Log() {
    static std::vector<std::string> lines;
    return lines;
}

void Test_CaptureLog(const char* line) { Test_Log().push_back(line); }

int Test_LogCount(const std::string& part) {
    int n = 0;
    for (auto& l : Test_Log())
        if (l.find(part) != std::string::npos) n++;
    return n;
}
