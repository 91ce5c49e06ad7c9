#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "calls/connection.h"
#include "calls/participants.h"
#include "platform/host.h"
#include "tests/null_ui/null_ui.h"
#include "tests/support/harness.h"
#include "tests/support/transport_fixture.h"
#include "transport/port.h"
#include "media/frame_manager.h"
#include "transport/routing_db.h"
#include "calls/bridge.h"

namespace {

// A decoder record from the frame manager, as a participant receiving video holds one.
av_VI_Decoder* VideoDecoder() { return av_VI_Decoder_New(nullptr); }

class ParticipantPool : public ::testing::Test {
protected:
    void SetUp() override {
        Test_InitLoop();
        NullUi_Reset();
        av_VI_Initialize();
        av_CP_PoolInitialize();
        av_CC_Initialize();
        now_ = static_cast<int32_t>(std::time(nullptr));
    }
    void TearDown() override {
        av_CC_Shutdown();
        av_CP_PoolShutdown();
        av_VI_Shutdown();
        NullUi_Reset();
    }
    // Fills the pool; index 0 is the oldest record (the tail of the in-use list).
    void Fill() {
        for (int i = 0; i < av_CP_kPoolSize; i++) {
            cP* p = av_CP_New();
            ASSERT_NE(p, nullptr);
            all_.push_back(p);
        }
        ASSERT_EQ(av_CP_CountInUse(), av_CP_kPoolSize);
    }
    // Gives a participant a connection record in the given state.
    CC* Attach(cP* p, int16_t state, uint32_t lastByte) {
        CC* cc = av_CC_New(Test_IP(("127.0.1." + std::to_string(lastByte)).c_str()),
                           plat_Net_HostToNet16(av_RFP_kStreamId));
        EXPECT_NE(cc, nullptr);
        cc->CC_State = state;
        cc->CC_Participant = p;
        p->cP_CC = cc;
        return cc;
    }
    bool InUse(cP* p) {
        for (cP* q = av_CP_Head; q; q = q->cP_Next)
            if (q == p) return true;
        return false;
    }
    std::vector<cP*> all_;
    int32_t now_ = 0;
};

TEST_F(ParticipantPool, NewRecordsAreInitialisedAndListedNewestFirst) {
    cP* a = av_CP_New();
    cP* b = av_CP_New();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(av_CP_Head, b);
    EXPECT_EQ(av_CP_Tail, a);
    EXPECT_EQ(b->cP_Next, a);
    EXPECT_EQ(a->cP_Prev, b);
    EXPECT_STREQ(a->cP_Name, "Untitled");
    EXPECT_EQ(a->cP_SizeMode, 2);
    EXPECT_EQ(a->cP_VideoMode, 3);
    EXPECT_EQ(a->cP_Caption[0], 24);
    EXPECT_EQ(a->cP_ShowCaption, 1);
    EXPECT_EQ(a->cP_DisconnectTime, 0);

    av_CP_Free(a);
    EXPECT_EQ(av_CP_Tail, b);
    EXPECT_EQ(b->cP_Next, nullptr);
    // Freeing twice leaves the list and the pool as they are.
    av_CP_Free(a);
    EXPECT_EQ(av_CP_CountInUse(), 1);
    av_CP_Delete(b);
    EXPECT_EQ(av_CP_Head, nullptr);
    EXPECT_EQ(av_CP_Tail, nullptr);
}

// The record whose call ended longest ago goes first, those without incoming video before those
// with it; equal times go to the one nearest the head; never-disconnected records stay.
TEST_F(ParticipantPool, EvictionOrderWhenFull) {
    Fill();
    cP* oldVideo = all_[5];
    cP* newerPlain = all_[10];
    cP* oldestVideo = all_[20];
    cP* tieTail = all_[2];
    cP* tieHead = all_[25];
    oldVideo->cP_Decoder = VideoDecoder();
    oldVideo->cP_DisconnectTime = now_ - 100;
    newerPlain->cP_DisconnectTime = now_ - 50;
    oldestVideo->cP_Decoder = VideoDecoder();
    oldestVideo->cP_DisconnectTime = now_ - 200;
    tieTail->cP_DisconnectTime = now_ - 10;
    tieHead->cP_DisconnectTime = now_ - 10;
    // A record stamped "now" has not ended before now: never chosen.
    all_[30]->cP_DisconnectTime = now_ + 5;

    // The evicted record goes back to the pool and is the one handed out again.
    std::vector<cP*> gone;
    for (int i = 0; i < 5; i++) {
        cP* fresh = av_CP_New();
        ASSERT_NE(fresh, nullptr) << "eviction " << i;
        gone.push_back(fresh);
        EXPECT_EQ(fresh->cP_DisconnectTime, 0);  // a reused record is not evictable at once
    }
    EXPECT_EQ(gone, (std::vector<cP*>{newerPlain, tieHead, tieTail, oldestVideo, oldVideo}));
    EXPECT_EQ(av_CP_New(), nullptr);
    EXPECT_EQ(av_CP_CountInUse(), av_CP_kPoolSize);
}

// Participants of active calls are never evicted, whatever their stamps say; the call whose
// record went on its way out gives room instead, and its window and connection go with it.
TEST_F(ParticipantPool, ActiveCallsAreNeverEvicted) {
    Fill();
    const int16_t active[] = {1, 2, 3, 4, 8, 10, 11};
    for (int i = 0; i < av_CP_kPoolSize; i++) {
        cP* p = all_[i];
        p->cP_DisconnectTime = now_ - 1000 + i;
        Attach(p, active[i % 7], static_cast<uint32_t>(i + 1));
    }
    EXPECT_EQ(av_CP_New(), nullptr);
    EXPECT_EQ(av_CP_CountInUse(), av_CP_kPoolSize);

    // One call ended (dead record) with its window still open: that participant makes room.
    cP* ended = all_[31];
    ended->cP_CC->CC_State = av_CC_kDead;
    av_UI_Video_Open(ended);
    NullUi_State().record = true;
    const int ccs = av_CC_CountInUse();
    cP* fresh = av_CP_New();
    ASSERT_EQ(fresh, ended);  // the same record, reused
    EXPECT_EQ(fresh->cP_CC, nullptr);
    EXPECT_EQ(av_CC_CountInUse(), ccs - 1);
    auto& calls = NullUi_State().calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "close"), calls.end());
    for (int i = 0; i < 31; i++) EXPECT_TRUE(InUse(all_[i]));
}

TEST_F(ParticipantPool, NeverDisconnectedRecordsAreNotEvicted) {
    Fill();
    EXPECT_EQ(av_CP_New(), nullptr);
    all_[7]->cP_DisconnectTime = now_ - 1;
    EXPECT_EQ(av_CP_New(), all_[7]);
}

// Deleting a participant tears down what hangs on it and unlinks its connection record both ways.
TEST_F(ParticipantPool, DeleteDetachesConnectionAndNotice) {
    cP* p = av_CP_New();
    ASSERT_NE(p, nullptr);
    CC* cc = Attach(p, av_CC_kDead, 9);
    av_UI_Video_Open(p);
    av_UI_Call_Notify(p, nullptr);
    ASSERT_NE(p->cP_Notice, nullptr);
    av_CP_Delete(p);
    EXPECT_EQ(cc->CC_Participant, nullptr);
    EXPECT_EQ(av_CP_CountInUse(), 0);
    // The notice is left without a participant: answering it reaches nobody.
    EXPECT_FALSE(NullUi_AnswerNotice(p, av_CC_kAnswerAccept, 0));
}

// Messages the routing layer queued for a participant, and the source records naming it as owner,
// are forgotten when it is deleted: the next call that reuses the record hears none of them.
TEST(ParticipantLifetime, QueuedAnnouncementsDoNotOutliveTheirParticipant) {
    ASSERT_TRUE(Test_OpenPortOnLoopback());
    av_CP_PoolInitialize();
    av_CC_Initialize();
    cP* gone = av_CP_New();
    cP* stays = av_CP_New();
    ASSERT_TRUE(gone && stays);
    uint8_t saa[48] = {};
    av_RFP_Header_Put(saa, av_RFP_kClassSAA, 12, av_RFP_StreamNet(), Test_IP("127.0.0.2"));
    for (cP* owner : {gone, stays, gone}) av_RFP_LPacket_Queue(saa, sizeof saa, owner);
    dbS* source = av_RFP_dbS_Create(Test_IP("127.0.0.2"), av_RFP_StreamNet());
    ASSERT_NE(source, nullptr);
    source->owner = gone;

    av_CP_Delete(gone);
    EXPECT_EQ(av_CP_New(), gone) << "the record is reused at once";
    cP* owner = nullptr;
    uint8_t* m = av_RFP_LPacket_Get(&owner);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(owner, stays);
    av_RFP_LPacket_Free(m);
    EXPECT_EQ(av_RFP_LPacket_Get(&owner), nullptr);
    EXPECT_EQ(av_RFP_LPacket_FreeCount(), av_RFP_kLPacketCount);
    EXPECT_EQ(source->owner, nullptr);

    av_CC_Shutdown();
    av_CP_PoolShutdown();
    av_RFP_Port_Close();
}

}  // namespace
