// The devices a user can pick from, as the sound and capture device layers report them. A list
// entry names its backend (the choice text that selects it) and its index in that backend's own
// list, so that a pick still means the same device when the lists are made again.
#pragma once
#include <string>
#include <vector>

struct plat_DeviceEntry {
    std::string choice;      // the backend, as its choice text ("portaudio", "null", "v4l2", ...)
    int index = -1;          // the device's index in that backend's list
    std::string name;
    bool isDefault = false;  // the device the backend opens for index -1
};

// Where a device picked from an earlier list is in the list as it is now: the same backend, index
// and name; else the same backend and name at another index (the devices before it changed);
// -1 when it is gone.
int plat_Device_Find(const std::vector<plat_DeviceEntry>& now, const plat_DeviceEntry& picked);
