// Participant records: one per remote party (or played-back recording), taken from a pool of 32
// and kept in an in-use list, newest first. A record outlives its call: it stays, showing how the
// call ended, until the user closes it or it is evicted to make room for a new call.
#pragma once
#include <cstdint>

#include "transport/bandwidth.h"

struct CC;
struct av_UI_CallNotice;
struct av_AU_Source;
struct av_VI_Decoder;
struct av_VI_Frame;
class CRemoteVideo;

constexpr int av_CP_kPoolSize = 32;
constexpr int av_CP_kNameSize = 21;     // 20 characters and a NUL
constexpr int av_CP_kCaptionSize = 64;  // length byte and up to 63 characters
constexpr int av_CP_kStatusSize = 64;   // up to 63 characters and a NUL
constexpr int av_CP_kRequestSize = 60;
constexpr int av_CP_kIconBytes = 2400;  // 40x30 at 16 bits

// Icon receive state.
struct cP_IconState {
    uint32_t total;
    uint32_t received;
    uint16_t number;
    uint8_t kind;  // 1 grey, 2 colour
};

// The record. The first word belongs to the pool while the record is free; a record taken from
// the pool keeps what a previous use left in the fields that initialisation does not set.
struct cP {
    cP* cP_Prev;  // towards the head of the in-use list
    cP* cP_Next;  // towards the tail
    uint8_t cP_InUse;
    char cP_Name[av_CP_kNameSize];
    av_UI_CallNotice* cP_Notice;
    CC* cP_CC;
    uint32_t cP_Source;  // the peer's own address from its user block (network order)
    uint32_t cP_PeerWants;
    uint32_t cP_PeerOffers;
    int32_t cP_OfferTo;      // -1: no entry of its own
    int32_t cP_OfferedToUs;  // -1: all
    uint32_t cP_PrivateBit;

    // Media-session flags.
    uint8_t cP_PeerRecvAudio;
    uint8_t cP_WantAudio;
    uint8_t cP_PeerRecvVideo;
    uint8_t cP_PeerOffersVideo;
    uint8_t cP_PeerOffersLossless;
    uint8_t cP_WantVideo;
    uint8_t cP_WantHighGrey;
    uint8_t cP_WantLossless;
    uint8_t cP_WantTier2;
    uint8_t cP_WantTier3;
    uint8_t cP_PeerOffersColour;
    uint8_t cP_PeerOffersHighColour;
    uint8_t cP_WantColour;
    uint8_t cP_WantHighColour;
    uint8_t cP_PeerRecvText;
    uint8_t cP_WantText;
    uint8_t cP_WantCaption;
    uint8_t cP_Receiver;
    uint8_t cP_RequestsActive;
    uint8_t cP_AnnounceSeen;
    uint8_t cP_RelayText;
    uint8_t cP_RelayAudio;
    uint8_t cP_RelayVideo;
    uint8_t cP_RelayCaption;
    uint8_t cP_LastAnnounceFlags;

    av_BW_Meter cP_Meter;
    int32_t cP_NextRequest;  // tick
    uint8_t cP_Request[av_CP_kRequestSize];
    uint16_t cP_WantedRate;  // kbit/s
    cP_IconState cP_Icon;
    av_VI_Decoder* cP_Decoder;
    av_AU_Source* cP_Audio;  // per-source playout state, owned by playout
    uint8_t cP_Caption[av_CP_kCaptionSize];
    uint8_t cP_VideoQuality;
    uint8_t cP_VideoMode;
    uint8_t cP_RecvVideo;
    uint8_t cP_RecvAudio;
    uint8_t cP_RecvText;
    uint16_t cP_SizeMode;
    uint16_t cP_Status;
    char cP_StatusText[av_CP_kStatusSize];
    int32_t cP_ConnectTime;     // time of day, seconds
    int32_t cP_DisconnectTime;  // 0 while connected or never connected
    uint16_t cP_WindowOpen;
    uint8_t cP_Minimised;
    uint8_t cP_VideoShown;
    uint8_t cP_InfoShown;
    uint8_t cP_ShowCaption;
    uint8_t cP_HideControls;
    int32_t cP_VideoRect[4];
    uint32_t cP_Colour;
    CRemoteVideo* cP_Window;
    void* cP_Window2;
    uint32_t cP_TileState;
    uint8_t cP_IconBits[av_CP_kIconBytes];
    uint32_t cP_IconWrite;  // offset into cP_IconBits
    av_VI_Frame* cP_IconFrame;
    uint8_t cP_IconComplete;
    uint8_t cP_RoomMember;
    uint8_t cP_RoomSelected;
    int32_t cP_GuestRowRect[4];
    void* cP_GuestRow;
    uint32_t cP_GuestRowId;
    uint16_t cP_AudioActivity;
    // 1 while this participant's media cannot be received: a routing pool, here or at the peer,
    // had no record for this node's request. Cleared by the peer's first announcement.
    uint8_t cP_MediaRefused;
};

// The in-use list; every loop over all participants walks it from the head along cP_Next.
extern cP* av_CP_Head;
extern cP* av_CP_Tail;

void av_CP_PoolInitialize();
void av_CP_PoolShutdown();
// Takes a record (evicting one when the pool is empty) and initialises it; none when every
// record is held by an active or never-ended call.
cP* av_CP_New();
cP* av_CP_Alloc();
bool av_CP_Evict();
// Whether av_CP_New would find a record now, free or evictable.
bool av_CP_Available();
void av_CP_Init(cP* p);
void av_CP_Delete(cP* p);
void av_CP_Free(cP* p);

// Number of records in the in-use list (diagnostics and tests).
int av_CP_CountInUse();
