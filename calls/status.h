// Per-connection status, controls and chat link.
#pragma once

void av_UI_CP_Tick();
