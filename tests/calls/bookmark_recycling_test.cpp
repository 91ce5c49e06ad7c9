// With the store nearly full of genuine callers, how a stranger's call ends decides nothing: a
// forged Refuse to its waiting call, its close at a quit, its refusal as a blacklisted caller all
// leave every genuine party in the log.
#include <cstring>

#include "tests/calls/bookmark_test_support.h"
#include "tests/support/open_flood.h"

namespace {

using namespace bmtest;

constexpr int kGenuine = 690;

struct StrangersEnd {
    const char* what;
    bool blacklisted;  // the caller names a user ID the user blacklisted
    void (*end)(CC* cc);
};

// How many Autolog parties' names begin with prefix.
int Named(const char* prefix) {
    int n = 0;
    for (const av_Bookmark_Node* c = av_Bookmark_Folder(av_Bookmark_kAutolog)->firstChild; c; c = c->next)
        if (std::strncmp(c->name, prefix, std::strlen(prefix)) == 0) n++;
    return n;
}

int Genuine() { return Named("Genuine"); }

class StrangersCall : public StoreTest, public ::testing::WithParamInterface<StrangersEnd> {};

TEST_P(StrangersCall, EndsWithoutRecyclingAGenuineParty) {
    MakeFolders();
    Flood_WriteGenuineContacts(data_.Path(), kGenuine);
    if (GetParam().blacklisted)
        WriteEntry(Folder("Blacklist") / "Mallory.TYB", "Mallory", av_Bookmark_kBookmark, 1000, 7);
    av_Bookmark_Initialize();
    ASSERT_EQ(Genuine(), kGenuine);
    // Another stranger's missed call takes what room is left to the log.
    av_Bookmark_OnEvent(Caller("Anon", IP(10, 0, 2, 1), 0), 5);
    ASSERT_EQ(Genuine(), kGenuine);

    CC* cc = Caller("Mallory", IP(10, 0, 3, 1), 0);
    if (GetParam().blacklisted) cc->CC_UserId[7] = 7;
    av_Bookmark_LinkKnown(cc);
    ASSERT_EQ(cc->CC_Bookmark != nullptr, GetParam().blacklisted);
    GetParam().end(cc);
    EXPECT_EQ(Genuine(), kGenuine);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StrangersCall,
    ::testing::Values(StrangersEnd{"ForgedRefuseToItsWaitingCall", false,
                                   [](CC* cc) { av_Bookmark_OnOutgoingResult(cc, false); }},
                      StrangersEnd{"ClosedAtAQuit", false, [](CC* cc) { av_Bookmark_OnDisconnect(cc); }},
                      StrangersEnd{"RefusedAsBlacklisted", true, [](CC* cc) { av_Bookmark_OnEvent(cc, 4); }}),
    [](const ::testing::TestParamInfo<StrangersEnd>& info) { return std::string(info.param.what); });

// A call that needs room in a full store takes it from strangers whose calls nobody answered
// before it takes any genuine party's, even where it may recycle the oldest caller.
using FullStore = StoreTest;
TEST_F(FullStore, AnAnsweredCallRecyclesStrangersMissedCallsBeforeGenuineParties) {
    MakeFolders();
    Flood_WriteGenuineContacts(data_.Path(), kGenuine);
    av_Bookmark_Initialize();
    for (uint8_t i = 1; i <= 3; i++) {
        CC* cc = Caller("Anon", IP(10, 0, 2, i), 0);
        av_Bookmark_OnEvent(cc, 5);
        av_Bookmark_UnlinkCall(cc);  // its record is gone once the call lapsed
    }
    const int strangers = Named("Anon");
    ASSERT_GT(strangers, 0);
    av_Bookmark_OnEvent(Caller("Friend", IP(10, 0, 4, 1), 0), 1);
    EXPECT_EQ(Named("Friend"), 1);
    EXPECT_EQ(Genuine(), kGenuine);
    EXPECT_LT(Named("Anon"), strangers);
}

}  // namespace
