/*
 * Brings up the core layers around a loopback server socket and takes them down in reverse order.
 * Clock and local address are set before the layers start.
 */
#include "tests/support/directory_fixture.h"

#include <unistd.h>

#include "calls/connection.h"
#include "calls/directory_internal.h"
#include "calls/participants.h"
#include "platform/host.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/transport_fixture.h"
#include "transport/datagram.h"
#include "transport/timestamp.h"

void Test_DirectoryFixture::StartCore(uint64_t startMs) {
    Test_InitLoop();
    NullUi_Reset();
    lo_ = Test_IP("127.0.0.1");
    NullUi_State().localIP = lo_;
    clock_.Set(startMs);
    av_Time_Initialize();
    av_Net_Init();
    av_CP_PoolInitialize();
    av_CC_Initialize();
    server_ = Test_BindFree(lo_, &serverPort_);
    // A failed assertion leaves only StartCore, so the calling test has to check for it before
    // going on.
    ASSERT_GE(server_, 0);
    av_DS_SetPortsForTest(plat_Net_NetToHost16(Test_FreePort(lo_)), plat_Net_NetToHost16(serverPort_));
}

void Test_DirectoryFixture::StopCore() {
    av_DS_SetPortsForTest(0, 0);
    av_CC_Shutdown();
    av_CP_PoolShutdown();
    av_Net_Shutdown();
    if (server_ >= 0) close(server_);
    server_ = -1;
    NullUi_Reset();
}
