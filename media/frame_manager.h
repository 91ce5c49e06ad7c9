// Video frame manager.
#pragma once

// What the local video status shows.
enum class av_VI_SendState { Disabled, Paused, Running };

void av_VI_Transmit_Tick();
av_VI_SendState av_VI_Transmit_State();
// Frames per second, averaged, of the pictures sent.
double av_VI_FrameRate();
