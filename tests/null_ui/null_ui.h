// Recording doubles of the user-interface bridge, for core tests and the headless peer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct NullUi {
    uint32_t localIP = 0;             // what the address selection answers
    bool netStatsOpen = false;
    bool record = false;              // tests turn this on; the headless peer leaves it off
    std::vector<std::string> calls;   // one entry per bridge call, in order, while recording
    std::string lastLocalVideoStatus;
};

NullUi& NullUi_State();
void NullUi_Reset();
