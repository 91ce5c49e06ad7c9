// Connection control.
#pragma once

void av_CC_Tick();
