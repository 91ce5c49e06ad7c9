// The program's core started as start-up starts it, on 127.0.0.2, with its main frame shown, for
// window tests that need calls, ticks and housekeeping; stopped in the reverse order.
#pragma once
#include <gtest/gtest.h>

#include "tests/support/config_home.h"

class CMainFrame;
class CTimerWnd;

struct ProgramCore : testing::Test {
    ProgramCore();
    ~ProgramCore() override;
    TestConfigHome home;
    CMainFrame* frame;
    CTimerWnd* tick;
};
