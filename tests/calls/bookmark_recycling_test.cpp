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

class StrangersCall : public StoreTest, public ::testing::WithParamInterface<StrangersEnd> {
protected:
    static int Genuine() {
        int n = 0;
        for (const av_Bookmark_Node* c = av_Bookmark_Folder(av_Bookmark_kAutolog)->firstChild; c; c = c->next)
            if (std::strncmp(c->name, "Genuine", 7) == 0) n++;
        return n;
    }
};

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

}  // namespace
