// Host names, name look-up and the machine's IPv4 addresses. Addresses are in network order.
#pragma once
#include <cstdint>

bool plat_Host_Name(char* buf, int size);
// Blocking look-up; the first IPv4 address, or 0 when the name does not resolve.
uint32_t plat_Host_Lookup(const char* name);
// The classic dotted conversion; 0xFFFFFFFF when the text is not an address.
uint32_t plat_Net_DottedToAddress(const char* text);
void plat_Net_AddressToDotted(uint32_t ip, char* buf, int size);
// The machine's IPv4 addresses in ascending order; answers how many were written.
int plat_Host_LocalAddresses(uint32_t* out, int max);
uint32_t plat_Net_HostToNet32(uint32_t v);
uint16_t plat_Net_HostToNet16(uint16_t v);
uint32_t plat_Net_NetToHost32(uint32_t v);
uint16_t plat_Net_NetToHost16(uint16_t v);
// Ends the process at once (the one fatal start-up failure).
[[noreturn]] void plat_Process_Exit(int code);
