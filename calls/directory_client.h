// Directory client: transactions and registration.
#pragma once
#include <cstdint>

constexpr uint16_t av_DS_kServerPort = 9945;  // host order

void av_DS_Idle();
// The user's published texts, each as length-prefixed text, with the show-name flag.
void av_DS_SetUserName(const uint8_t* text, uint8_t show);
void av_DS_SetUserEmail(const uint8_t* text, uint8_t show);
void av_DS_SetUserInfo(const uint8_t* text, uint8_t show);
// The server's address while registered (network order), else 0.
uint32_t av_DS_GetServerAddr();
// The server name and its length; none and 0 without a client.
const char* av_DS_GetServerName(uint16_t* length);
// Start-up with the profile's server name (sends the first registration), unregistering at
// shutdown, and the end of the client.
void av_DS_Initialize(const char* serverName);
void av_DS_Unregister();
void av_DS_Shutdown();
// Asks the server to connect this user with another (ticket may be none); status is the caller's
// status byte: 1 pending, 0 done, 254 not sent, 255 no response, else the server's error.
void av_DS_Connect(const uint8_t* userId, const uint8_t* ticket, uint8_t* status);
