// The program started in process through its own windowed start-up (a first run: the main frame,
// the local video, chat and directory windows), on 127.0.0.2, the one usable address of the
// test's network; prompts are answered by script. For window tests that call or are called by
// headless peers.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"

class CMainFrame;

struct WindowedProgram : testing::Test {
    WindowedProgram();
    ~WindowedProgram() override;
    // Serves events, with the housekeeping that the program's idle time runs, until pred() holds
    // or ms pass; answers pred().
    bool RunUntil(const std::function<bool()>& pred, uint32_t ms = 3000);
    void RunFor(uint32_t ms);
    // Serves events until the peer has printed a line that starts with prefix (false when it ended first).
    bool PeerSays(PeerProcess& peer, const std::string& prefix, uint32_t ms = 8000);
    TestConfigHome home;
    CMainFrame* frame;
    // The data folder (inside home) stands in for the one before, which comes back after.
    std::string dataBefore;
};
