// Audio capture and transmit.
#pragma once

void av_AU_Transmit_ProcessCaptured();
