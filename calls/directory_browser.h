// Directory browser.
#pragma once
#include <cstdint>

void av_UI_Dir_Tick();
// Recomputes the connected marks of the listed user with that ID (all users for none).
void av_UI_Dir_UpdateUserMarks(const uint8_t* userId);
// The re-join deadline of the joined group becomes now.
void av_UI_Dir_RejoinNow();
// The counts of the last registration or keep-alive reply.
void av_UI_Dir_SetServerCounts(int16_t serverCount, int16_t usersOnline);
// A server message (tag 13) for the group with that id (as received).
void av_UI_Dir_OnServerMessage(int32_t groupId, const char* text);
