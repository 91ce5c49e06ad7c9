// Bandwidth probing and rate control.
#pragma once

void av_BW_Tick();
