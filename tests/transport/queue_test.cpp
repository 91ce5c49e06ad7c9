/*
 * Exercises small transport helpers directly: the linked queue, the fixed pool, the bounded string
 * calls and the timestamp formatting. The queue and pool tests read the structs' own fields beside
 * the calls' results, so counts and end pointers are checked along with the order of items.
 * Several string and time cases use fields too small for their text, because a full field gets no
 * terminator. TimeFormat switches the process to UTC for its tests and then puts the old zone
 * back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "transport/memory.h"
#include "transport/queue.h"
#include "transport/text.h"
#include "transport/timestamp.h"

namespace {

// The queue gets a bare void*, so the link lies at the start, where code that does not know Item
// can reach it.
struct Item {
    void* link;
    int value;
};

// The order out is c, a, b. On an empty queue PutFront must set last too, or the Put that follows
// would have no end to append to.
TEST(Queue, PutFrontOnEmptyIsFirstAndLast) {
    av_Queue q;
    av_Queue_Initialize(&q, 0, 0);
    Item a{nullptr, 1}, b{nullptr, 2}, c{nullptr, 3};
    av_Queue_PutFront(&q, &a);
    EXPECT_EQ(q.first, &a);
    EXPECT_EQ(q.last, &a);
    av_Queue_Put(&q, &b);  // appends behind the front item
    av_Queue_PutFront(&q, &c);
    EXPECT_EQ(av_Queue_Get(&q), &c);
    EXPECT_EQ(av_Queue_Get(&q), &a);
    EXPECT_EQ(av_Queue_Get(&q), &b);
    EXPECT_EQ(av_Queue_Get(&q), nullptr);
    EXPECT_EQ(q.count, 0);
    av_Queue_Dispose(&q);
}

TEST(Queue, WithdrawKnownItemAnywhereAndRefuseStrangers) {
    av_Queue q;
    av_Queue_Initialize(&q, 0, 0);
    Item items[4] = {};
    for (auto& it : items) av_Queue_Put(&q, &it);
    Item stranger{};
    EXPECT_EQ(av_Queue_Get(&q, &stranger), nullptr);
    EXPECT_EQ(q.count, 4);
    EXPECT_EQ(av_Queue_Get(&q, &items[3]), &items[3]);  // the last: last moves back
    EXPECT_EQ(q.last, &items[2]);
    EXPECT_EQ(av_Queue_Get(&q, &items[1]), &items[1]);  // the middle
    EXPECT_EQ(av_Queue_CountItems(&q), 2u);
    EXPECT_EQ(q.count, 2);
    Item tail{};
    // If last still named the withdrawn items[3], this item would hang behind it and never come
    // out.
    av_Queue_Put(&q, &tail);  // still appends at the real end
    EXPECT_EQ(av_Queue_Get(&q), &items[0]);
    EXPECT_EQ(av_Queue_Get(&q), &items[2]);
    EXPECT_EQ(av_Queue_Get(&q), &tail);
    av_Queue_Dispose(&q);
}

// A block exists only when size and number are both non-zero; otherwise the queue starts empty.
TEST(Queue, InitialisedWithItemsIsALockedFreeList) {
    av_Queue empty1, empty2, full;
    av_Queue_Initialize(&empty1, 0, 10);
    av_Queue_Initialize(&empty2, 64, 0);
    EXPECT_EQ(empty1.block, nullptr);
    EXPECT_EQ(empty2.block, nullptr);
    EXPECT_EQ(av_Queue_Get(&empty1), nullptr);
    av_Queue_Initialize(&full, 40, 5);
    EXPECT_EQ(full.count, 5);
    // Items come out in address order and are zeroed.
    unsigned char* prev = nullptr;
    for (int i = 0; i < 5; i++) {
        auto* it = static_cast<unsigned char*>(av_Queue_Get(&full));
        ASSERT_NE(it, nullptr);
        if (prev) EXPECT_GT(it, prev);
        EXPECT_EQ(it[39], 0);
        prev = it;
    }
    EXPECT_EQ(av_Queue_Get(&full), nullptr);
    av_Queue_Dispose(&empty1);
    av_Queue_Dispose(&empty2);
    av_Queue_Dispose(&full);
    av_Queue_Dispose(nullptr);  // ignored
}

// Three threads move items to the other queue and back, possibly taking one that another thread
// queued. A lost or doubled link would change the total of 100. The counts are read after the
// joins, when no thread is changing them.
TEST(Queue, ThreadsPuttingAndGettingLoseNothing) {
    av_Queue freeList, line;
    av_Queue_Initialize(&freeList, sizeof(Item), 100);
    av_Queue_Initialize(&line, 0, 0);
    auto worker = [&] {
        for (int i = 0; i < 20000; i++) {
            void* it = av_Queue_Get(&freeList);
            if (it) av_Queue_Put(&line, it);
            void* back = av_Queue_Get(&line);
            if (back) av_Queue_Put(&freeList, back);
        }
    };
    std::thread t1(worker), t2(worker), t3(worker);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(av_Queue_CountItems(&freeList) + av_Queue_CountItems(&line), 100u);
    EXPECT_EQ(freeList.count + line.count, 100);
    av_Queue_Dispose(&freeList);
    av_Queue_Dispose(&line);
}

// Unlike the queue, the pool hands out the highest address first. With all three out, the freed b
// is the only one left to give.
TEST(Pool, HighestItemFirstAndCounts) {
    av_Pool p;
    av_Pool_Initialize(&p, 24, 3);
    EXPECT_EQ(p.count, 3);
    auto* a = static_cast<unsigned char*>(av_Pool_Alloc(&p));
    auto* b = static_cast<unsigned char*>(av_Pool_Alloc(&p));
    auto* c = static_cast<unsigned char*>(av_Pool_Alloc(&p));
    EXPECT_GT(a, b);
    EXPECT_GT(b, c);
    EXPECT_EQ(av_Pool_Alloc(&p), nullptr);
    EXPECT_EQ(p.count, 0);
    av_Pool_Free(&p, b);
    EXPECT_EQ(av_Pool_Alloc(&p), b);
    av_Pool_Dispose(&p);
    av_Pool_Dispose(nullptr);
}

// The result is the number of characters copied, and a terminator is written only if room is left:
// 20 characters fill field20 but not field24. The 'x' fill makes a missing terminator show.
TEST(Text, CopyFillsOrTerminates) {
    const char* name = "abcdefghijklmnopqrst";  // 20 characters
    char field20[20], field24[24];
    std::memset(field20, 'x', sizeof field20);
    EXPECT_EQ(av_Str_Copy(field20, 20, name, 100), 20);
    EXPECT_EQ(std::memcmp(field20, name, 20), 0);  // full, no terminator
    std::memset(field24, 'x', sizeof field24);
    EXPECT_EQ(av_Str_Copy(field24, 24, name, 100), 20);
    EXPECT_STREQ(field24, name);
    // srcMax stops the copy inside the field, terminated; the source is not read beyond it.
    char unterminated[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(av_Str_Copy(field24, 24, unterminated, 5), 5);
    EXPECT_STREQ(field24, "hello");
    EXPECT_EQ(av_Str_Length(field20, 20), 20);
}

TEST(Text, AppendAndLengthPrefixed) {
    char buf[8] = "abc";
    EXPECT_EQ(av_Str_Append(buf, 8, "de", 10), 5);
    EXPECT_STREQ(buf, "abcde");
    // Five characters are in place, so only "fgh" still fits in the 8 bytes.
    EXPECT_EQ(av_Str_Append(buf, 8, "fghij", 10), 8);  // fills without terminator
    EXPECT_EQ(std::memcmp(buf, "abcdefgh", 8), 0);

    uint8_t lp[256];
    std::string thirty(30, 'z');
    EXPECT_EQ(av_Str_ToLengthPrefixed(thirty.c_str(), lp), 30);
    EXPECT_EQ(lp[0], 30);
    // Holds the 10 characters asked for and a terminator.
    char out[11];
    EXPECT_EQ(av_Str_FromLengthPrefixed(lp, out, 10), 10);
    EXPECT_EQ(std::string(out), std::string(10, 'z'));
    EXPECT_EQ(av_Str_ToLengthPrefixed(nullptr, lp), 0);
    std::string long_text(300, 'q');
    // One length byte cannot count past 255, so the 300 characters are cut.
    EXPECT_EQ(av_Str_ToLengthPrefixed(long_text.c_str(), lp), 255);
}

TEST(Text, ParseIP) {
    uint32_t ip = 0;
    // The all-ones address is well formed, yet refused like text that is no address.
    EXPECT_FALSE(av_Str_ParseIP("255.255.255.255", &ip));
    EXPECT_FALSE(av_Str_ParseIP("not an address", &ip));
    ASSERT_TRUE(av_Str_ParseIP("10.1.2.3", &ip));
    const auto* b = reinterpret_cast<const uint8_t*>(&ip);
    EXPECT_EQ(b[0], 10);
    EXPECT_EQ(b[3], 3);
}

TEST(Util, RandomStaysInFifteenBits) {
    for (int i = 0; i < 10000; i++) {
        int r = av_Util_Random();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
}

class TimeFormat : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz ? tz : "";
        // An unset TZ and an empty one can mean different zones, so TearDown has to know which it
        // was.
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
        // Comes after tzset so that it runs with UTC already in force.
        av_Time_Initialize();
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved_;
    bool hadTz_ = false;
};

// 604800 seconds are 7 * 86400: an age of exactly one week still gets the weekday, one second more
// gets the month.
TEST_F(TimeFormat, WeekdayFormUntilOneWeekThenMonthForm) {
    int32_t now = av_Time_Now();
    char buf[32];
    av_Time_Format(now - 604800, buf, sizeof buf);
    EXPECT_EQ(std::string(buf).find(','), 3u) << buf;  // "Www, h:mm"
    EXPECT_NE(std::string(buf).substr(0, 3), "Jan");
    av_Time_Format(now - 604801, buf, sizeof buf);
    std::string month(buf);
    EXPECT_EQ(month[3], ' ') << month;  // "Mmm dd, h:mm"
    EXPECT_NE(month.find(", "), std::string::npos);
}

TEST_F(TimeFormat, EpochIsTwentyThirdJuly1997) {
    char buf[32];
    // Stamp 0 is Wednesday 23 July 1997 00:00.
    av_Time_FormatDay(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "Wed, 0:00");
    // 32700 seconds: the minutes get a leading zero, the hour none.
    av_Time_FormatDay(9 * 3600 + 5 * 60, buf, sizeof buf);
    EXPECT_STREQ(buf, "Wed, 9:05");
    av_Time_Format(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "Jul 23, 0:00");
    // A field too small is cut, never overrun.
    char small[6];
    av_Time_FormatDay(0, small, sizeof small);
    // The full text has nine characters, so all six bytes are filled with no terminator and the
    // length call must be bounded.
    EXPECT_EQ(av_Str_Length(small, 6), 6);
}

// Hours 0 and 12 both read 12 and differ only in AM and PM; from 13 on, 12 is taken off. The text
// goes behind what buf already holds.
TEST_F(TimeFormat, TwelveHourClock) {
    struct Case {
        int h, m, s;
        const char* text;
    } cases[] = {
        {0, 30, 5, "12:30:05  AM"},
        {12, 30, 5, "12:30:05  PM"},
        {13, 30, 5, "1:30:05  PM"},
        {15, 5, 9, "3:05:09  PM"},
    };
    for (const auto& c : cases) {
        std::tm tm{};
        tm.tm_year = 126;
        tm.tm_mon = 2;
        tm.tm_mday = 1;  // Sunday 1 March 2026
        tm.tm_hour = c.h;
        tm.tm_min = c.m;
        tm.tm_sec = c.s;
        // timegm reads the fields as UTC, matching the fixture's zone. The value counts from 1970,
        // unlike the stamps above.
        time_t t = timegm(&tm);
        char buf[64] = "at ";
        av_Time_FormatTimeOfDay(buf, sizeof buf, t);
        EXPECT_EQ(std::string(buf), std::string("at Sun ") + c.text);
    }
}

}  // namespace
