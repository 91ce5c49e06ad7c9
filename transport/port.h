// The routing port: the transport protocol's socket, its common header and the dispatcher.
#pragma once
#include <cstdint>

void av_RFP_Deferred_Process();
void av_RFP_Timer_Tick();
