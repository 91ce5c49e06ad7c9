// Time stamps: signed seconds since 23 July 1997 00:00 local time, and their display forms.
#pragma once
#include <cstdint>
#include <ctime>

void av_Time_Initialize();
int32_t av_Time_Now();
void av_Time_FormatDay(int32_t stamp, char* buf, int size);
void av_Time_Format(int32_t stamp, char* buf, int size);
// Appends to the text already in buf (of size bytes) the 12-hour time of day of t in local time.
void av_Time_FormatTimeOfDay(char* buf, int size, time_t t);
