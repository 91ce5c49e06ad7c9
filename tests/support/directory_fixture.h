// The core a directory test needs, with a plain socket on loopback standing in for the directory
// server and the client's ports pointed at it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/harness.h"

class Test_DirectoryFixture : public ::testing::Test {
protected:
    // Loop, null user interface on 127.0.0.1, the clock at startMs, datagrams, connections and the
    // server socket; the client itself is the test's to start.
    void StartCore(uint64_t startMs);
    // Undoes StartCore, after the test has shut the client down.
    void StopCore();

    TestClock clock_;
    uint32_t lo_ = 0;
    int server_ = -1;
    uint16_t serverPort_ = 0;
};
