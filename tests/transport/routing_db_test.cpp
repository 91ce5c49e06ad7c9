/*
 * Exercises the routing database by calling it directly: sources hold routes, routes hold
 * destinations, and neighbour records are shared between them by reference count. The tests create
 * records, set by hand some fields that received packets would otherwise fill, then delete
 * destinations and watch emptied routes, sources and neighbours go with them. One fixture serves
 * the database tests; its clock drives the timeouts and its captured log is counted as evidence.
 * Records come from fixed pools, so a leak shows as a pool that is not full again after the
 * deletions. The last test stands apart and pins a one-byte logarithmic code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/log_sink.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "tests/support/transport_fixture.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/route_stats.h"
#include "transport/routing_db.h"
#include "transport/tick.h"

namespace {


// Ports are passed to the database and compared with its records in network byte order, so
// literals in the tests go through here first.
uint16_t P(uint16_t host) { return plat_Net_HostToNet16(host); }

// The database of an open routing port on 127.0.0.1, under a clock the test moves.
class RoutingDb : public ::testing::Test {
protected:
    // The log is cleared and captured only after the port is open, so the counts in a test cover
    // its own actions and not the opening. A failed ASSERT here makes gtest skip the test body.
    void SetUp() override {
        clock_.Set(9'000'000);
        ASSERT_TRUE(Test_OpenPortOnLoopback());
        local_ = av_Net_LocalIP;
        remote_ = Test_IP("127.0.0.2");
        Test_Log().clear();
        plat_LogSink_Set(Test_CaptureLog);
    }
    // The sink is detached first, so closing the port writes nothing into the captured log.
    void TearDown() override {
        plat_LogSink_Set(nullptr);
        av_RFP_Port_Close();
    }
    // A REQ naming (requester ip, port) for route ac, period 5 seconds.
    std::vector<uint8_t> Req(uint32_t ac, uint32_t ip, uint16_t port, uint8_t mode = 0x10) {
        std::vector<uint8_t> r(60, 0);
        // The length in the header counts 4-byte words: 15 words are the 60 bytes of the vector,
        // and the two must change together.
        av_Put16(r.data(), av_RFP_Header_Word(av_RFP_kClassREQ, 15));
        av_PutNet32(r.data() + 8, ac);  // kept as carried
        av_PutNet32(r.data() + 16, ip);
        av_PutNet16(r.data() + 20, port);
        // The period sets the lifetime of a remote destination: 800 x 5 = 4000 ticks, which is 40
        // seconds at 10 ms a tick.
        r[28] = 5;
        r[29] = mode;
        return r;
    }
    dbD* Dest(dbS* s, uint32_t ac, uint32_t ip, uint16_t port, uint32_t hopIP, uint16_t hopPort) {
        // The packet lives only until this helper returns, so a test that reads the stored request
        // later relies on the record holding its own bytes. The last two arguments name the
        // neighbour the request came from, which becomes the previous hop.
        auto r = Req(ac, ip, port);
        return av_RFP_dbD_Create(s, r.data(), static_cast<uint16_t>(r.size()), hopIP, hopPort);
    }
    void ExpectPoolsFull() {
        // Kinds are pool numbers; the tests below show 0 for sources, 3 for neighbours and 5 for
        // consolidated request buffers. One record not given back leaves its pool one short, and
        // the kind in the message tells which.
        for (int kind = 0; kind < 7; kind++)
            EXPECT_EQ(av_RFP_DB_FreeCount(kind), av_RFP_DB_PoolSize(kind)) << "kind " << kind;
        EXPECT_EQ(av_RFP_dbS_List, nullptr);
        EXPECT_EQ(av_RFP_dbND_List, nullptr);
    }
    // The ring visits the route's destinations in list order and closes on the first.
    void ExpectRing(dbAC* r) {
        std::vector<dbD*> list;
        for (dbD* d = r->first; d; d = d->next) list.push_back(d);
        // A fatal failure leaves only this helper; the calling test goes on.
        ASSERT_EQ(list.size(), r->dbAC_DCount);
        // An empty route has no last element to compare, and the modulo below would divide by
        // zero.
        if (list.empty()) return;
        EXPECT_EQ(r->last, list.back());
        // With four destinations the fourth points back to the first, (3 + 1) % 4 = 0; a single
        // destination points to itself.
        for (size_t i = 0; i < list.size(); i++) EXPECT_EQ(list[i]->ring, list[(i + 1) % list.size()]) << i;
        bool rrInList = false;
        // The round-robin pointer is only compared, not followed, so a pointer to a destination
        // that has left the list fails the check without being read.
        for (dbD* d : list) rrInList |= d == r->roundRobin;
        EXPECT_TRUE(rrInList);
    }

    TestClock clock_;
    uint32_t local_ = 0;
    uint32_t remote_ = 0;
    const uint16_t stream_ = P(av_RFP_kStreamId);
    const uint16_t routing_ = P(av_RFP_kPortNumber);
};

// The cases share one log and one database. Each source is deleted and the pools checked before
// the next case, so a leftover neighbour reference cannot blur the count of 1 expected for a new
// source.
TEST_F(RoutingDb, SourcesKnowWhetherTheyAreLocalAndWhereRequestsGo) {
    struct Case {
        const char* name;
        uint32_t ip;
        uint16_t port;
        uint8_t local;
        uint32_t hopIP;
        uint16_t hopPort;
        uint16_t neighbourPort;
    };
    // On this node's address the port decides: 0xFEFF is still a local source, 0xFF00 and above
    // are playback and not local. A local source keeps its own port as next hop while its
    // neighbour record uses the routing port; a remote source uses the routing port for both.
    const Case cases[] = {
        {"own stream", local_, stream_, 1, local_, stream_, routing_},
        {"playback 0xFF00", local_, P(0xFF00), 0, local_, P(0xFF00), P(0xFF00)},
        {"playback 0xFFFF", local_, P(0xFFFF), 0, local_, P(0xFFFF), P(0xFFFF)},
        {"own address, port 0xFEFF", local_, P(0xFEFF), 1, local_, P(0xFEFF), routing_},
        {"remote", remote_, stream_, 0, remote_, routing_, routing_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dbS* s = av_RFP_dbS_Create(c.ip, c.port);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->local, c.local);
        // An announcement's version is four bits, so 255 equals none of them and the first
        // announcement counts as new.
        EXPECT_EQ(s->version, 255);
        EXPECT_EQ(s->nextHopIP, c.hopIP);
        EXPECT_EQ(s->nextHopPort, c.hopPort);
        ASSERT_NE(s->dbS_REQ_ND, nullptr);
        EXPECT_EQ(s->dbS_REQ_ND->ip, c.hopIP);
        EXPECT_EQ(s->dbS_REQ_ND->port, c.neighbourPort);
        EXPECT_EQ(s->dbS_REQ_ND->dbND_dbCount, 1);
        EXPECT_EQ(av_RFP_dbS_Find(c.ip, c.port), s);
        av_RFP_dbS_Delete(s);
        EXPECT_EQ(av_RFP_dbS_Find(c.ip, c.port), nullptr);
        ExpectPoolsFull();
    }
    // Two of the five cases are local, the own stream and port 0xFEFF, and the log was not cleared
    // between them.
    EXPECT_EQ(Test_LogCount("Local dbS created"), 2);
    EXPECT_EQ(Test_LogCount("Local dbS deleted"), 2);
}

TEST_F(RoutingDb, DestinationsMakeTheirRouteAndTakeNeighbourReferences) {
    dbS* s = av_RFP_dbS_Create(remote_, stream_);
    ASSERT_NE(s, nullptr);
    // The same address as the source's, but port 7000 keeps this neighbour apart from the source's
    // next hop on the routing port. The count of 2 below therefore comes from the two destinations
    // alone.
    const uint32_t far = Test_IP("127.0.0.2");
    // Two remote destinations behind the same previous hop share its neighbour record.
    dbD* a = Dest(s, 7, Test_IP("127.0.0.2"), P(6001), far, P(7000));
    dbD* b = Dest(s, 7, Test_IP("127.0.0.2"), P(6002), far, P(7000));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    dbAC* r = av_RFP_dbAC_Find(s, 7);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(a->dbD_dbAC, r);
    EXPECT_EQ(r->dbAC_DCount, 2);
    EXPECT_EQ(s->dbS_DCount, 2);
    EXPECT_EQ(r->ownRequests, 0) << "remote source, remote destinations";
    EXPECT_EQ(r->first, b) << "newest first";
    EXPECT_EQ(r->roundRobin, b);
    EXPECT_EQ(a->prevHopND, b->prevHopND);
    EXPECT_EQ(a->prevHopND->dbND_dbCount, 2);
    EXPECT_EQ(a->req[29], 0x0C) << "stored mode byte starts 4 below the first REQ's";
    // Timeouts are stored as absolute ticks, so the clock must not move between the creation and
    // this check.
    EXPECT_EQ(a->requestTimeout, av_Tick_Now() + 800 * 5);
    EXPECT_EQ(r->announceTimeout, av_Tick_Now() + 16000);
    EXPECT_EQ(a->media[3].group, 255);
    EXPECT_EQ(av_RFP_dbD_Find(s, Test_IP("127.0.0.2"), P(6002)), b);
    EXPECT_EQ(av_RFP_dbD_Find(nullptr, Test_IP("127.0.0.2"), P(6002)), nullptr);

    // A local destination uses the routing port for both neighbours and makes the route issue
    // its own requests.
    dbD* l = Dest(s, 9, local_, stream_, local_, stream_);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->localDest, 1);
    EXPECT_EQ(l->prevHopND->port, routing_);
    EXPECT_EQ(l->dbD_dbND, l->prevHopND);
    // Previous hop and own neighbour are one record here, and the destination holds a reference
    // for each role, hence 2 from a single destination.
    EXPECT_EQ(l->prevHopND->dbND_dbCount, 2);
    // A local destination gets a fixed 12000 ticks; the period of 5 in its request would have
    // given 4000.
    EXPECT_EQ(l->requestTimeout, av_Tick_Now() + 12000);
    EXPECT_EQ(l->dbD_dbAC->ownRequests, 1);
    EXPECT_EQ(s->dbS_DCount, 3);
    EXPECT_EQ(av_RFP_dbD_Find(s, local_, stream_), l) << "found over all routes";

    // The shared neighbour survives the deletion of one holder and goes with the last.
    dbND* shared = a->prevHopND;
    // The neighbour pointer is saved beforehand because the destination must not be read after its
    // deletion.
    av_RFP_dbD_Delete(s, a, false);
    EXPECT_EQ(av_RFP_dbND_Find(far, P(7000)), shared);
    EXPECT_EQ(shared->dbND_dbCount, 1);
    av_RFP_dbD_Delete(s, b, false);
    EXPECT_EQ(av_RFP_dbND_Find(far, P(7000)), nullptr);
    EXPECT_FALSE(av_RFP_dbAC_IsValid(r));
    EXPECT_TRUE(av_RFP_dbS_IsValid(s)) << "another route still has a destination";
    // Deleting the last destination also takes its route and the source, so from here the source
    // pointer may only be tested for validity.
    av_RFP_dbD_Delete(s, l, false);
    EXPECT_FALSE(av_RFP_dbS_IsValid(s));
    ExpectPoolsFull();
}

// Runs all 16 pairs of deleted position and round-robin position, each on a freshly built route.
TEST_F(RoutingDb, RingAndRoundRobinFollowEveryDeletion) {
    // Delete each position of four destinations, with the round-robin pointer on it and elsewhere.
    for (int victim = 0; victim < 4; victim++) {
        for (int rrAt = 0; rrAt < 4; rrAt++) {
            SCOPED_TRACE("victim " + std::to_string(victim) + " rr " + std::to_string(rrAt));
            dbS* s = av_RFP_dbS_Create(remote_, stream_);
            ASSERT_NE(s, nullptr);
            std::vector<dbD*> ds;
            for (int i = 0; i < 4; i++) ds.push_back(Dest(s, 1, remote_, P(6000 + i), remote_, P(7000)));
            dbAC* r = s->routes;
            ExpectRing(r);
            std::vector<dbD*> list;
            for (dbD* d = r->first; d; d = d->next) list.push_back(d);
            r->roundRobin = list[rrAt];
            // If the deleted destination held the pointer, it moves on to the next in the ring:
            // victim 1 gives position 2, victim 3 wraps to position 0. Otherwise it stays where it
            // was.
            dbD* expectRR = rrAt == victim ? list[(victim + 1) % 4] : list[rrAt];
            av_RFP_dbD_Delete(s, list[victim], false);
            EXPECT_EQ(r->roundRobin, expectRR);
            ExpectRing(r);
            while (s->routes && s->routes->first) {
                // The third of these deletions empties the route and frees the source with it.
                // Validity must be asked before the loop condition reads the source again.
                dbS* keep = s;
                av_RFP_dbD_Delete(keep, s->routes->first, false);
                if (!av_RFP_dbS_IsValid(keep)) break;
                ExpectRing(s->routes);
            }
            ExpectPoolsFull();
        }
    }
}

TEST_F(RoutingDb, LastDestinationWithCancelTakesRouteSourceAndNeighbour) {
    dbS* s = av_RFP_dbS_Create(remote_, stream_);
    dbD* d = Dest(s, 3, local_, stream_, local_, stream_);
    ASSERT_NE(d, nullptr);
    // The last argument asks for a cancellation to be sent towards the source. This single call
    // empties the route, which removes the source, which in turn releases the next hop's neighbour
    // record.
    av_RFP_dbD_Delete(s, d, true);
    EXPECT_EQ(Test_LogCount("Writing raw RCA for S = "), 1);
    EXPECT_EQ(Test_LogCount("deleting dbAC for S ="), 1);
    EXPECT_EQ(Test_LogCount("Deleting dbS for S = "), 1);
    EXPECT_EQ(av_RFP_dbND_Find(remote_, routing_), nullptr);
    ExpectPoolsFull();

    // Without cancel nothing is written upstream.
    Test_Log().clear();
    s = av_RFP_dbS_Create(remote_, stream_);
    d = Dest(s, 3, local_, stream_, local_, stream_);
    av_RFP_dbD_Delete(s, d, false);
    EXPECT_EQ(Test_LogCount("Writing raw RCA"), 0);
    ExpectPoolsFull();
}

TEST_F(RoutingDb, RouteDeletionKeepsASourceThatStillHasDestinations) {
    dbS* s = av_RFP_dbS_Create(remote_, stream_);
    dbD* a = Dest(s, 1, remote_, P(6001), remote_, P(7000));
    dbD* b = Dest(s, 2, remote_, P(6002), remote_, P(7000));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Set by hand, since no announcement arrives in this test to make the route active. Deleting
    // that route must clear the pointer, or the surviving source would refer to a freed record.
    s->dbS_active_AC = a->dbD_dbAC;
    av_RFP_dbD_Delete(s, a, true);
    EXPECT_TRUE(av_RFP_dbS_IsValid(s));
    EXPECT_EQ(s->dbS_active_AC, nullptr) << "the active route went";
    EXPECT_EQ(av_RFP_dbAC_Find(s, 1), nullptr);
    EXPECT_EQ(s->dbS_DCount, 1);
    av_RFP_dbD_Delete(s, b, true);
    ExpectPoolsFull();
}

TEST_F(RoutingDb, FallingBelowTwoDestinationsDropsTheConsolidatedRequest) {
    dbS* s = av_RFP_dbS_Create(remote_, stream_);
    dbD* a = Dest(s, 1, Test_IP("127.0.0.2"), P(6001), remote_, P(7001));
    dbD* b = Dest(s, 1, Test_IP("127.0.0.2"), P(6002), remote_, P(7002));
    dbAC* r = s->routes;
    // Stands in for the consolidation that normally happens when requests are received: the route
    // owns this buffer and must return it to pool 5 when only one destination is left.
    r->REQPtr = av_RFP_REQBuf_Alloc();
    r->ownRequests = 1;
    ASSERT_EQ(av_RFP_DB_FreeCount(5), av_RFP_DB_PoolSize(5) - 1);
    av_RFP_dbD_Delete(s, b, true);
    EXPECT_EQ(r->REQPtr, nullptr);
    EXPECT_EQ(av_RFP_DB_FreeCount(5), av_RFP_DB_PoolSize(5));
    EXPECT_EQ(r->ownRequests, 0) << "the remaining remote destination subscribes on its own";
    EXPECT_EQ(Test_LogCount("removing consol. REQ for S = "), 1);
    // The route survives, so the cancellation names the one destination that left.
    EXPECT_EQ(Test_LogCount("Cancel_dbD => RCA S D"), 1);
    av_RFP_dbD_Delete(s, a, false);
    ExpectPoolsFull();
}

TEST_F(RoutingDb, ExhaustedPoolsAnswerNoneAndLeakNothing) {
    std::vector<dbND*> filler;
    // Distinct ports keep the neighbour records apart while pool 3 is drained completely.
    for (int i = 0; i < av_RFP_DB_PoolSize(3); i++) filler.push_back(av_RFP_dbND_Create(remote_, P(1000 + i)));
    EXPECT_EQ(av_RFP_dbND_Create(remote_, P(999)), nullptr);
    EXPECT_EQ(Test_LogCount("!Routing pool empty: dbND"), 1) << "the log names the pool";
    EXPECT_EQ(av_RFP_dbS_Create(local_, stream_), nullptr) << "no neighbour record for the next hop";
    // The source could not get its neighbour record, so the source record already taken has to be
    // back in its pool.
    EXPECT_EQ(av_RFP_DB_FreeCount(0), av_RFP_DB_PoolSize(0));
    av_RFP_dbND_Delete(filler.back());
    filler.pop_back();

    // The source takes the last neighbour record; the destination cannot have one.
    dbS* s = av_RFP_dbS_Create(local_, stream_);
    ASSERT_NE(s, nullptr);
    // Creation fails after the route has been made for it. The failure must undo the route but not
    // the source, which the caller created and still owns.
    EXPECT_EQ(Dest(s, 4, remote_, P(6000), remote_, P(7000)), nullptr);
    EXPECT_TRUE(av_RFP_dbS_IsValid(s)) << "left for the caller";
    EXPECT_EQ(s->routes, nullptr) << "the route made for it went again";
    EXPECT_EQ(av_RFP_DB_FreeCount(1), av_RFP_DB_PoolSize(1));
    EXPECT_EQ(av_RFP_DB_FreeCount(2), av_RFP_DB_PoolSize(2));
    // No destination exists whose deletion would remove the source, so the test deletes it itself.
    av_RFP_dbS_Delete(s);
    for (dbND* n : filler) av_RFP_dbND_Delete(n);
    ExpectPoolsFull();

    std::vector<dbS*> sources;
    // These sources share one next hop and so one neighbour record, whose count rises to the pool
    // size; the source pool is what runs out.
    for (int i = 0; i < av_RFP_DB_PoolSize(0); i++) sources.push_back(av_RFP_dbS_Create(remote_, P(2000 + i)));
    EXPECT_EQ(av_RFP_dbS_Create(remote_, P(3000)), nullptr);
    EXPECT_EQ(Test_LogCount("!Routing pool empty: dbS"), 1);
    EXPECT_EQ(av_RFP_dbND_Find(remote_, routing_)->dbND_dbCount, av_RFP_DB_PoolSize(0));
    for (dbS* x : sources) av_RFP_dbS_Delete(x);
    ExpectPoolsFull();

    auto shortReq = Req(1, remote_, P(6000));
    dbS* t = av_RFP_dbS_Create(remote_, stream_);
    // The buffer has 60 bytes but the length given is 31, one short of the request's 32-byte fixed
    // part. The length passed decides, and no route may remain after the refusal.
    EXPECT_EQ(av_RFP_dbD_Create(t, shortReq.data(), 31, remote_, P(7000)), nullptr);
    av_RFP_dbS_Delete(t);
    ExpectPoolsFull();
}

// A full conference at one member: each of the 20 members sends its source here and asks for this
// node's own; besides them a recording plays back here. Every record is had, and all go again.
TEST_F(RoutingDb, AFullConferenceWithOwnAndPlaybackSourcesFitsThePools) {
    const uint16_t playback = P(0xFF01);
    std::vector<dbS*> members;
    dbS* own = av_RFP_dbS_Create(local_, stream_);
    ASSERT_NE(own, nullptr);
    for (int i = 0; i < av_RFP_kMembers; i++) {
        const uint32_t member = Test_IP("127.0.1.1") + (uint32_t(i) << 24);
        dbS* s = av_RFP_dbS_Create(member, stream_);
        ASSERT_NE(s, nullptr) << "member " << i;
        members.push_back(s);
        // With 20 members this loop and the playback below need 22 sources, 22 routes and 41
        // destinations: 20 heard members, 20 listeners to this node's source and one listener to
        // the recording.
        ASSERT_NE(Dest(s, 10 + i, local_, routing_, local_, routing_), nullptr) << "hearing member " << i;
        ASSERT_NE(Dest(own, 1, member, routing_, member, routing_), nullptr) << "member " << i << " hearing us";
    }
    dbS* played = av_RFP_dbS_Create(local_, playback);
    ASSERT_NE(played, nullptr);
    ASSERT_NE(Dest(played, 2, local_, routing_, local_, routing_), nullptr);
    // Each route with more than one destination consolidates its requests; one may cancel.
    for (dbS* s : {own, played}) {
        s->routes->REQPtr = av_RFP_REQBuf_Alloc();
        s->routes->RCAPtr = av_RFP_RCABuf_Alloc();
        ASSERT_NE(s->routes->REQPtr, nullptr);
        ASSERT_NE(s->routes->RCAPtr, nullptr);
    }
    EXPECT_EQ(own->dbS_DCount, av_RFP_kMembers);
    EXPECT_EQ(Test_LogCount("!Routing pool empty"), 0);

    av_RFP_dbD_Delete(played, played->routes->first, false);
    // The head is read afresh each turn because each deletion replaces it. The last turn frees the
    // source too, and the loop ends by its count without touching it again.
    for (int i = 0; i < av_RFP_kMembers; i++) av_RFP_dbD_Delete(own, own->routes->first, false);
    for (dbS* s : members) av_RFP_dbD_Delete(s, s->routes->first, false);
    ExpectPoolsFull();
}

TEST_F(RoutingDb, TimeoutScanDeletesWhileWalking) {
    // Two sources, three destinations on one route, all past their request timeout.
    dbS* s1 = av_RFP_dbS_Create(remote_, stream_);
    dbS* s2 = av_RFP_dbS_Create(remote_, P(5002));
    for (int i = 0; i < 3; i++) ASSERT_NE(Dest(s1, 1, remote_, P(6000 + i), remote_, P(7000)), nullptr);
    ASSERT_NE(Dest(s2, 1, remote_, P(6100), remote_, P(7000)), nullptr);
    dbD* fresh = Dest(s2, 2, remote_, P(6101), remote_, P(7000));
    ASSERT_NE(fresh, nullptr);
    for (dbS* s : {s1, s2})
        for (dbAC* r = s->routes; r; r = r->next) r->announceTimeout = av_Tick_Now() + 100'000;
    av_RFP_Timer_Tick();  // stamps the scan
    // 41,000 ms are 4100 ticks, beyond the 4000 each destination was given.
    clock_.Advance(41'000);  // past 800 x 5 ticks
    // Set after the clock has moved, so this destination has 1000 ticks from now and survives the
    // next scan alone; the 11,000 ms further down, 1100 ticks, then end it.
    fresh->requestTimeout = av_Tick_Now() + 1000;
    av_RFP_Timer_Tick();
    EXPECT_EQ(Test_LogCount("REQ timeout for D ="), 4);
    EXPECT_FALSE(av_RFP_dbS_IsValid(s1));
    ASSERT_TRUE(av_RFP_dbS_IsValid(s2));
    EXPECT_EQ(s2->dbS_DCount, 1);
    EXPECT_EQ(av_RFP_dbD_Find(s2, remote_, P(6101)), fresh);
    // The first source's only route and one route of the second are emptied; the route of the
    // surviving destination sends nothing.
    EXPECT_EQ(Test_LogCount("Writing raw RCA for S = "), 2) << "each emptied route cancels upstream";

    clock_.Advance(11'000);
    av_RFP_Timer_Tick();
    ExpectPoolsFull();
}

TEST_F(RoutingDb, AnnouncementTimeoutIsNoticedOncePerScan) {
    dbS* s = av_RFP_dbS_Create(remote_, stream_);
    dbD* d = Dest(s, 1, local_, stream_, local_, stream_);
    ASSERT_NE(d, nullptr);
    av_RFP_Timer_Tick();
    // One tick past the limit: 160,010 ms are 16,001 ticks.
    clock_.Advance(160'010);  // past 16000 ticks; the local destination lasts 12000
    d->requestTimeout = av_Tick_Now() + 100'000;
    av_RFP_Timer_Tick();
    EXPECT_EQ(Test_LogCount("SAA timeout for S ="), 1);
    EXPECT_EQ(Test_LogCount("REQ timeout"), 0) << "a timed-out route skips its destinations";
    av_RFP_dbD_Delete(s, d, false);
    ExpectPoolsFull();
}

// What the network statistics read: destinations of routes addressed here that are other nodes,
// or this node when the source is its own, each with its neighbour's figures copied.
TEST_F(RoutingDb, StatisticsCopyTheDestinationsOfRoutesAddressedHere) {
    const uint32_t third = Test_IP("127.0.0.3");
    dbS* own = av_RFP_dbS_Create(local_, stream_);
    dbS* peer = av_RFP_dbS_Create(remote_, stream_);
    ASSERT_TRUE(own && peer);
    dbD* toPeer = Dest(own, 1, remote_, stream_, remote_, routing_);  // the peer receives this node's source
    dbD* selfView = Dest(own, 1, local_, stream_, local_, stream_);   // this node watches its own source
    dbD* here = Dest(peer, 2, local_, stream_, local_, stream_);      // this node receives the peer
    dbD* relayed = Dest(peer, 2, third, stream_, third, routing_);    // and forwards it to a third
    dbD* passing = Dest(peer, 3, third, P(6000), third, routing_);    // a route not addressed here
    ASSERT_TRUE(toPeer && selfView && here && relayed && passing);
    // An announcement addressed to this node would set this mark; here it is set by hand on two of
    // the three routes.
    av_RFP_dbAC_Find(own, 1)->direct = 1;
    av_RFP_dbAC_Find(peer, 2)->direct = 1;
    // The rates, losses and round-trip time belong to the neighbour record, whereas the forwarded
    // rate set below belongs to the destination. A row has to join the two.
    av_BW_Neighbour& n = toPeer->dbD_dbND->bw;
    n.rateK = 40;
    n.sendRateK = 12;
    n.loss = 53;
    n.avgLoss = 7;
    n.rttAvg = 12345;
    n.bucket.paused = 1;
    toPeer->bw.forwardedRate = 30;

    av_RFP_DestStats rows[av_RFP_kPoolSize];
    int routes = -1;
    // Three of five count: both destinations of this node's own source and the relayed one. This
    // node receiving the peer is left out, as is the route without the mark.
    ASSERT_EQ(av_RFP_Stats_Get(rows, av_RFP_kPoolSize, &routes), 3);
    EXPECT_EQ(routes, 2);
    std::vector<uint32_t> ips;
    for (int i = 0; i < 3; i++) ips.push_back(rows[i].ip);
    // Newest source first, newest destination first.
    EXPECT_EQ(ips, (std::vector<uint32_t>{third, local_, remote_}));
    // The peer's row comes last because its destination was the first created on the older source.
    const av_RFP_DestStats& r = rows[2];
    EXPECT_EQ(r.port, stream_);
    EXPECT_EQ(r.rateK, 40);
    EXPECT_EQ(r.sendRateK, 12);
    EXPECT_EQ(r.forwardedRate, 30);
    EXPECT_EQ(r.loss, 53);
    EXPECT_EQ(r.avgLoss, 7);
    EXPECT_EQ(r.rttAvg, 12345);
    EXPECT_EQ(r.paused, 1);

    // The rows stop at the room given; the routes are still counted.
    EXPECT_EQ(av_RFP_Stats_Get(rows, 1, &routes), 1);
    EXPECT_EQ(routes, 2);
    // No route addressed here: no rows and no routes.
    av_RFP_dbAC_Find(own, 1)->direct = 0;
    av_RFP_dbAC_Find(peer, 2)->direct = 0;
    EXPECT_EQ(av_RFP_Stats_Get(rows, av_RFP_kPoolSize, &routes), 0);
    EXPECT_EQ(routes, 0);
}

TEST(RoutingDbLogCode, PinnedValues) {
    struct Case {
        uint32_t value;
        uint8_t code;
        uint32_t decoded;
    };
    // Each decoded value fits ((17 + high nibble) << low nibble) - 17: 0xF4 gives (32 << 4) - 17 =
    // 495 and 0x3A gives (20 << 10) - 17 = 20463. Here 500 takes the nearer 495 rather than 527,
    // the value of 0x05. Values above the largest, 1048559, stay at 0xFF.
    const Case cases[] = {
        {0, 0x00, 0},          {1, 0x10, 1},           {15, 0xF0, 15},          {17, 0x01, 17},
        {500, 0xF4, 495},      {1000, 0xF5, 1007},     {20000, 0x3A, 20463},    {0xFFFEE, 0xFF, 1048559},
        {0xFFFEF, 0xFF, 1048559}, {0xFFFFFFFFu, 0xFF, 1048559},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(av_RFP_LogCode_Encode(c.value), c.code);
        EXPECT_EQ(av_RFP_LogCode_Decode(c.code), c.decoded);
    }
    // Every code survives a decode and encode.
    for (int code = 0; code < 256; code++)
        EXPECT_EQ(av_RFP_LogCode_Encode(av_RFP_LogCode_Decode(static_cast<uint8_t>(code))), code) << code;
}

}  // namespace
