// The debug log and the alert box. Lines go to the debug output when it exists and are dropped otherwise.
#pragma once
#include <cstdint>

void av_Log_Text(uint8_t level, const char* text);
void av_Log_TextInt(uint8_t level, const char* text, int n);
void av_Log_Text2Ints(uint8_t level, const char* text, int a, int b);
void av_Log_Text3Ints(uint8_t level, const char* text, int a, int b, int c);
void av_Log_Text4Ints(uint8_t level, const char* text, int a, int b, int c, int d);
void av_Log_TextInts(uint8_t level, const char* text, const int16_t* values, uint16_t count);
void av_Log_Output(const char* text);

void av_Alert(const char* text, int n);
void av_Alert_Show(const char* text, int n);
