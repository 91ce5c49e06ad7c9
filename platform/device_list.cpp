/*
 * Finds a picked device again in a newer list, searching twice so that an exact match anywhere
 * wins over an earlier entry with the same name.
 */
#include "platform/device_list.h"

int plat_Device_Find(const std::vector<plat_DeviceEntry>& now, const plat_DeviceEntry& picked) {
    const int n = static_cast<int>(now.size());
    for (int i = 0; i < n; i++) {
        const plat_DeviceEntry& e = now[static_cast<size_t>(i)];
        if (e.choice == picked.choice && e.index == picked.index && e.name == picked.name) return i;
    }
    // Among equal names, the first one is taken.
    for (int i = 0; i < n; i++) {
        const plat_DeviceEntry& e = now[static_cast<size_t>(i)];
        if (e.choice == picked.choice && e.name == picked.name) return i;
    }
    return -1;
}
