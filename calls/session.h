// Media session control.
#pragma once

void av_Session_ReceiveTick();
void av_Session_Tick();
