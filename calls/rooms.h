// Incoming-call decision and room membership.
#pragma once

void av_UI_Room_Tick();
