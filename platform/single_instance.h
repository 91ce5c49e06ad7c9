// One running copy per user and settings profile: the first copy listens on a local socket that
// only its user can reach; a later copy hands its command line to it and ends.
#pragma once
#include <cstdint>
#include <string>

// Receives each hand-over on the user-interface thread: the text and its length in bytes (0 when
// the other copy only asked to be brought to the front).
using plat_InstanceHandler = void (*)(const char* text, uint32_t length);

// The name under which this user's copy with this settings profile listens: a socket path in
// $XDG_RUNTIME_DIR when it is the user's alone, else an owner-only folder of the temporary directory.
std::string plat_Instance_Name();
// Hands text to the copy listening under name and waits until it has taken it. False when no
// copy listens there, and (logged) when the folder or the listener is not this user's own.
bool plat_Instance_HandOver(const std::string& name, const char* text, uint32_t length);
// Listens under name (replacing a socket left by a copy that ended without closing it).
bool plat_Instance_Listen(const std::string& name, plat_InstanceHandler handler);
void plat_Instance_Stop();
