// The receive side of the frame manager: remote decoder records, the receive slots with
// their expiry, and decoding a completed slot into a participant's picture.
#include <cstdlib>

#include "calls/participants.h"
#include "media/frame_manager_internal.h"
#include "media/video_packets.h"
#include "media/video_streams.h"
#include "transport/log.h"
#include "transport/tick.h"
#include "calls/bridge.h"

namespace {

// Lends decoders and receive slots from fixed pools and turns a slot's data into a participant's
// picture. A slot is free while its owner is null, and a lent decoder points back at the slot it
// is filling. av_VI_Receive_Start makes both pools first; av_VI_RxSlot_Take then finds a slot, and
// av_VI_Receive_Decode or av_VI_RxSlot_Drop gives it back. Everything shares g_rx, whose
// suppressDisplay lets an expired frame update the picture unseen.
constexpr int32_t kExpireTicks = 200;

struct ReceiveState {
    av_VI_RxSlot slots[kVI_Slots];
    bool slotsMade;
    av_VI_Decoder* decoders[kVI_Decoders];
    int decoderCount;
    av_VI_Decoder* freeDecoders;  // linked through link
    bool suppressDisplay;
    av_VI_DisplayFn display;
};
ReceiveState g_rx{};

// The end counts in entries, not bytes: 3600 bytes of a 2-byte type would give 1800. Position
// starts at start, and av_VI_Receive_Decode takes their difference as the number of entries
// filled.
template <typename T>
bool MakeBuffer(av_VI_SlotBuffer<T>& b, size_t bytes) {
    b.start = b.position = static_cast<T*>(std::calloc(1, bytes));
    b.end = b.start ? b.start + bytes / sizeof(T) : nullptr;
    return b.start != nullptr;
}
template <typename T>
void FreeBuffer(av_VI_SlotBuffer<T>& b) {
    std::free(b.start);
    b = {};
}

void FreeSlot(av_VI_RxSlot* s) { s->owner = nullptr; }

av_VI_Decoder* NewDecoder() {
    auto* d = static_cast<av_VI_Decoder*>(std::calloc(1, sizeof(av_VI_Decoder)));
    if (!d) return nullptr;
    av_VI_Context& c = d->context;
    av_VI_Frame_Create(&c.grey, 120, 160, 4);
    av_VI_Frame_Create(&c.colour, 120, 160, 16);
    c.colourInUse = c.colour.bits != nullptr;
    c.inUse = c.colourInUse ? &c.colour : &c.grey;
    // Blocks of 8 pixels, 15 by 20 of them, cover the 120 by 160 frames.
    c.grid = av_VC_Grid{8, 15, 20};
    d->outputMode = 2;
    // Only a missing grey frame is fatal; without a colour frame the decoder is set up for grey
    // alone.
    if (!c.grey.bits ||
        !av_VC_Decoder_Initialize(&d->codec, c.grid, 2, c.colour.bits ? 1 : 0, c.grey.bits, c.grey.rowBytes,
                                  reinterpret_cast<uint16_t*>(c.colour.bits), 160)) {
        av_VI_Frame_Dispose(&c.grey);
        av_VI_Frame_Dispose(&c.colour);
        std::free(d);
        return nullptr;
    }
    return d;
}

void DeleteDecoder(av_VI_Decoder* d) {
    av_VC_Decoder_Dispose(&d->codec);
    av_VI_Frame_Dispose(&d->context.grey);
    av_VI_Frame_Dispose(&d->context.colour);
    std::free(d);
}

}  // namespace

bool av_VI_Receive_Start() {
    bool ok = true;
    if (!g_rx.slotsMade) {
        for (av_VI_RxSlot& s : g_rx.slots) {
            s = av_VI_RxSlot{};
            s.blockList = static_cast<uint16_t*>(std::calloc(kVI_BlockListEntries, sizeof(uint16_t)));
            // The chain stops at the first failed allocation, so a slot with colourHi has every
            // buffer before it. av_VI_RxSlot_Take relies on this order when it tests only the
            // block list and colourHi.
            ok = s.blockList && MakeBuffer(s.loRes, 3600) && MakeBuffer(s.hiRes, 10200) &&
                 MakeBuffer(s.noLoss, 9608) && MakeBuffer(s.colourLo, 10800) && MakeBuffer(s.colourHi, 30600) && ok;
        }
        g_rx.slotsMade = true;
    }
    while (g_rx.decoderCount < kVI_Decoders) {
        av_VI_Decoder* d = NewDecoder();
        if (!d) break;  // fewer decoders, fewer pictures
        g_rx.decoders[g_rx.decoderCount++] = d;
        d->link = g_rx.freeDecoders;
        g_rx.freeDecoders = d;
    }
    return ok;
}

void av_VI_Receive_Stop() {
    // The array holds lent decoders as well as free ones, so no decoder pointer may be used after
    // this.
    for (int i = 0; i < g_rx.decoderCount; ++i) DeleteDecoder(g_rx.decoders[i]);
    if (g_rx.slotsMade)
        for (av_VI_RxSlot& s : g_rx.slots) {
            std::free(s.blockList);
            FreeBuffer(s.loRes);
            FreeBuffer(s.hiRes);
            FreeBuffer(s.noLoss);
            FreeBuffer(s.colourLo);
            FreeBuffer(s.colourHi);
        }
    // The hook is carried over the reset, so a later start displays without setting it again.
    const av_VI_DisplayFn display = g_rx.display;
    g_rx = ReceiveState{};
    g_rx.display = display;
}

void av_VI_SetDisplayHook(av_VI_DisplayFn hook) { g_rx.display = hook; }

void av_VI_Frame_Display(av_VI_Context* context) {
    if (!context || !g_rx.display) return;
    const bool local = context == av_VI_LocalContext();
    // A remote context's window is the participant holding the decoder, so a decoder back in the
    // pool displays nothing.
    if (local ? av_UI_LocalVideo_Exists() : context->window != nullptr) g_rx.display(context);
}

av_VI_Decoder* av_VI_Decoder_New(cP* p) {
    av_VI_Decoder* d = g_rx.freeDecoders;
    if (!d) {
        av_Log_Text(1, "!Video decoder pool empty");
        return nullptr;
    }
    g_rx.freeDecoders = static_cast<av_VI_Decoder*>(d->link);
    d->link = nullptr;
    d->slot = nullptr;
    d->context.window = p;
    return d;
}

void av_VI_Decoder_Put(av_VI_Decoder* d) {
    if (!d) return;
    // A relayed picture must not outlive its decoder.
    if (g_vi.source == d) av_VI_Encoder_SetSource(nullptr);
    av_VI_RxSlot_Drop(d);
    d->context.window = nullptr;
    d->link = g_rx.freeDecoders;
    g_rx.freeDecoders = d;
}

void av_VI_Decoder_UseColour(av_VI_Decoder* d, bool on) {
    av_VI_Context& c = d->context;
    const bool colour = on && c.colour.bits;
    c.inUse = colour ? &c.colour : &c.grey;
    c.colourInUse = colour ? 1 : 0;
    d->colourOn = c.colourInUse;
}

av_VI_RxSlot* av_VI_RxSlot_Take() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (av_VI_RxSlot& s : g_rx.slots)
            if (!s.owner && s.blockList && s.colourHi.start) return &s;
        // Expiry may free a slot, so the search runs once more before giving up with null.
        if (attempt == 0) av_VI_RxSlot_Expire();
    }
    return nullptr;
}

void av_VI_RxSlot_Drop(av_VI_Decoder* d) {
    if (!d || !d->slot) return;
    FreeSlot(d->slot);
    d->slot = nullptr;
}

void av_VI_RxSlot_Expire() {
    const int32_t now = av_Tick_Now();
    for (av_VI_RxSlot& s : g_rx.slots) {
        // At 10 ms a tick the limit is two seconds: an age of 200 still waits, 201 expires.
        if (!s.owner || av_Tick_Diff(now, s.arrival) <= kExpireTicks) continue;
        av_Log_Text(1, "!Incomplete frame wait expired");
        cP* p = s.owner;
        av_VI_Decoder* d = p->cP_Decoder;
        // The decoder is gone or has moved to another slot, so its own link must be left alone.
        if (!d || d->slot != &s) {
            FreeSlot(&s);
        } else if (p->cP_WantColour || !s.loDone) {
            av_VI_RxSlot_Drop(d);
        } else {
            // A grey picture with its low-resolution part done is still worth decoding, at level 2
            // if the high-resolution part is done too, otherwise 1. It is neither displayed nor
            // counted in the meter.
            g_rx.suppressDisplay = true;
            av_VI_Receive_Decode(&s, s.hiDone ? 2 : 1, 0);
            g_rx.suppressDisplay = false;
        }
    }
}

void av_VI_Receive_Decode(av_VI_RxSlot* s, int greyLevel, int colourMode) {
    cP* p = s->owner;
    av_VI_Decoder* d = p ? p->cP_Decoder : nullptr;
    if (!d) {
        FreeSlot(s);
        return;
    }
    av_VC_DecoderContext& c = d->codec;
    c.blockList = s->blockList;
    c.blockListCount = kVI_BlockListEntries;
    c.loRes = s->loRes.start;
    c.loResCount = uint32_t(s->loRes.position - s->loRes.start);
    c.hiRes = s->hiRes.start;
    c.hiResCount = uint32_t(s->hiRes.position - s->hiRes.start);
    c.noLoss = s->noLoss.start;
    c.noLossCount = uint32_t(s->noLoss.position - s->noLoss.start);
    c.colourLo = s->colourLo.start;
    c.colourLoCount = uint32_t(s->colourLo.position - s->colourLo.start);
    c.colourHi = s->colourHi.start;
    c.colourHiCount = uint32_t(s->colourHi.position - s->colourHi.start);
    c.greyLevel = uint8_t(greyLevel);
    c.colourMode = uint8_t(colourMode);
    av_VC_DecodeLuma(&c);
    if (colourMode) av_VC_DecodeColour(&c);
    if (!g_rx.suppressDisplay) {
        av_VI_Frame_Display(&d->context);
        p->cP_Meter.events++;
    }
    // The codec reads the slot's buffers in place, so the slot is released only after both decode
    // calls.
    FreeSlot(s);
    d->slot = nullptr;
}
