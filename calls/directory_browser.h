// Directory browser.
#pragma once
#include <cstdint>

void av_UI_Dir_Tick();
// Recomputes the connected marks of the listed user with that ID (all users for none).
void av_UI_Dir_UpdateUserMarks(const uint8_t* userId);
// The re-join deadline of the joined group becomes now.
void av_UI_Dir_RejoinNow();
void av_UI_Dir_Initialize();
void av_UI_Dir_Shutdown();
