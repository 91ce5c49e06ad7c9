/*
 * Turns second counts into short local-time text built piece by piece in the caller's buffer.
 * av_Time_Initialize has to run first, because av_Time_Now and the stamp formatters count from
 * g_epoch, which is 0 until then. Text that does not fit is cut at the buffer size.
 */
#include "transport/timestamp.h"

#include <cstdio>
#include <cstring>

#include "transport/text.h"

namespace {

time_t g_epoch = 0;
const char* const kDays[7] = {"Sun, ", "Mon, ", "Tue, ", "Wed, ", "Thu, ", "Fri, ", "Sat, "};
const char* const kShortDays[7] = {"Sun ", "Mon ", "Tue ", "Wed ", "Thu ", "Fri ", "Sat "};
const char* const kMonths[12] = {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",
                                 "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};

bool LocalTm(time_t t, std::tm* out) { return localtime_r(&t, out) != nullptr; }

// Copies head bounded by size with the rest zero-filled, as a fixed field is written.
void PutHead(char* buf, int size, const char* head) {
    std::memset(buf, 0, size);
    av_Str_Copy(buf, static_cast<int16_t>(size), head, static_cast<int16_t>(size));
}

void AppendFormatted(char* buf, int size, const char* fmt, int v) {
    char part[16];
    std::snprintf(part, sizeof part, fmt, v);
    av_Str_Append(buf, static_cast<int16_t>(size), part, static_cast<int16_t>(sizeof part));
}

void AppendHourMinute(char* buf, int size, const std::tm& tm) {
    AppendFormatted(buf, size, "%d:", tm.tm_hour);
    // The padding zero is added by hand: 14 hours 5 minutes gives "14:05", while the hour stays
    // unpadded.
    if (tm.tm_min < 10) av_Str_Append(buf, static_cast<int16_t>(size), "0", 2);
    AppendFormatted(buf, size, "%d", tm.tm_min);
}

}  // namespace

void av_Time_Initialize() {
    std::tm tm;
    std::memset(&tm, 0, sizeof tm);  // daylight saving marked as not in effect
    // tm_year counts from 1900 and tm_mon from 0, so 97 and 6 mean July 1997.
    tm.tm_year = 97;
    tm.tm_mon = 6;
    tm.tm_mday = 23;
    g_epoch = std::mktime(&tm);
}

int32_t av_Time_Now() { return static_cast<int32_t>(std::time(nullptr) - g_epoch); }

void av_Time_FormatDay(int32_t stamp, char* buf, int size) {
    if (!buf || size <= 0) return;
    std::tm tm;
    if (!LocalTm(g_epoch + stamp, &tm)) {
        buf[0] = 0;
        return;
    }
    PutHead(buf, size, kDays[tm.tm_wday]);
    AppendHourMinute(buf, size, tm);
}

void av_Time_Format(int32_t stamp, char* buf, int size) {
    if (!buf || size <= 0) return;
    // 604800 seconds are seven days. Stamps up to that age, and those in the future, show the
    // weekday as in "Wed, 14:05"; older ones show the date as in "Jul 23, 14:05".
    if (av_Time_Now() - stamp <= 604800) {
        av_Time_FormatDay(stamp, buf, size);
        return;
    }
    std::tm tm;
    if (!LocalTm(g_epoch + stamp, &tm)) {
        buf[0] = 0;
        return;
    }
    PutHead(buf, size, kMonths[tm.tm_mon]);
    AppendFormatted(buf, size, "%2d, ", tm.tm_mday);
    AppendHourMinute(buf, size, tm);
}

// The buffer must hold terminated text on entry, if only an empty string, since appending starts
// at its first zero byte. If the conversion fails, that text is left unchanged.
void av_Time_FormatTimeOfDay(char* buf, int size, time_t t) {
    if (!buf || size <= 0) return;
    std::tm tm;
    if (!LocalTm(t, &tm)) return;
    int16_t s = static_cast<int16_t>(size);
    av_Str_Append(buf, s, kShortDays[tm.tm_wday], 8);
    int hour = tm.tm_hour % 12;
    // Hours 0 and 12 both leave remainder 0 and show as 12; hour 15 shows as 3.
    AppendFormatted(buf, size, "%d:", hour == 0 ? 12 : hour);
    if (tm.tm_min < 10) av_Str_Append(buf, s, "0", 2);
    AppendFormatted(buf, size, "%d:", tm.tm_min);
    if (tm.tm_sec < 10) av_Str_Append(buf, s, "0", 2);
    AppendFormatted(buf, size, "%d ", tm.tm_sec);
    av_Str_Append(buf, s, tm.tm_hour < 12 ? " AM" : " PM", 4);
}
