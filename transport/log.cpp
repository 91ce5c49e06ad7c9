/*
 * Forms log lines from a text and integers in a fixed stack buffer and hands them to the log sink,
 * while alerts go to a prompt box with a stop icon. The level parameter is unnamed and unused, so
 * a line is written whatever level the caller passes. A null text counts as empty.
 */
#include "transport/log.h"

#include <cstdio>

#include "platform/log_sink.h"
#include "platform/prompts.h"

namespace {
constexpr int kLine = 256;  // a formed line is cut at 255 characters
}

void av_Log_Output(const char* text) { plat_LogSink_Write(text); }

void av_Log_Text(uint8_t, const char* text) {
    char line[kLine];
    std::snprintf(line, sizeof line, "%s", text ? text : "");
    av_Log_Output(line);
}

void av_Log_TextInt(uint8_t, const char* text, int n) {
    char line[kLine];
    std::snprintf(line, sizeof line, "%s %d", text ? text : "", n);
    av_Log_Output(line);
}

void av_Log_Text2Ints(uint8_t, const char* text, int a, int b) {
    char line[kLine];
    std::snprintf(line, sizeof line, " %s %d %d", text ? text : "", a, b);
    av_Log_Output(line);
}

void av_Log_Text3Ints(uint8_t, const char* text, int a, int b, int c) {
    char line[kLine];
    std::snprintf(line, sizeof line, " %s %d %d %d", text ? text : "", a, b, c);
    av_Log_Output(line);
}

void av_Log_Text4Ints(uint8_t, const char* text, int a, int b, int c, int d) {
    char line[kLine];
    std::snprintf(line, sizeof line, " %s %d %d %d %d", text ? text : "", a, b, c, d);
    av_Log_Output(line);
}

void av_Log_TextInts(uint8_t, const char* text, const int16_t* values, uint16_t count) {
    char line[kLine];
    int used = std::snprintf(line, sizeof line, "%s", text ? text : "");
    // snprintf returns the length it wanted, not what fitted, so used can pass the end of line.
    // The test stops the loop before the remaining size could wrap: a 300-character text gives
    // used = 300, and no value is added.
    for (uint16_t i = 0; values && i < count && used < kLine - 1; i++)
        used += std::snprintf(line + used, sizeof line - used, " %d ", values[i]);
    av_Log_Output(line);
}

void av_Alert(const char* text, int n) { av_Alert_Show(text, n); }

void av_Alert_Show(const char* text, int n) {
    char line[kLine];
    std::snprintf(line, sizeof line, "%s %d", text ? text : "", n);
    plat_Prompt_Message(line, plat_PromptIcon::Stop);
}
