// Layered video packets: a coded frame cut into layer packets on the media packet path, and a
// peer's frame put back together in a receive slot.
#include "media/video_packets.h"

#include <cstdlib>

#include "calls/participants.h"
#include "calls/session.h"
#include "media/frame_manager.h"
#include "media/video_codec.h"
#include "media/video_streams.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/log.h"
#include "transport/media_path.h"

namespace {

// Cuts the coded layers of a video frame into packets and rebuilds a peer's frame from them.
// Packetize walks the layers in Layer order, each as its own packet group, and marks the last
// packet that is wanted as the end of the frame. On arrival, Depacketize strips header and pad,
// records what the participant wants and hands the packet to one handler per layer. The handlers
// share the decoder's current slot: lo-res packets open it, later layers append to it only once
// the layers they need are done, and the slot is decoded as soon as the last wanted layer
// completes, or dropped on an error.
constexpr uint16_t kHeader = 20;

enum Layer { kLo, kHi, kNoLoss, kColourLo, kColourHi, kLayers };

// Values must be multiples of 4, since the low two bits of the field carry the pad count, and they
// must match the cases in av_VI_Receive_Depacketize.
constexpr uint16_t kSubtype[kLayers] = {48, 64, 76, 96, 112};
// Receiver masks for tier 1 only, tiers 1 and 2, all tiers.
constexpr uint32_t kMask[kLayers][3] = {{0x1, 0x5, 0x45},
                                        {0x2, 0xA, 0x8A},
                                        {0x10, 0x30, 0x230},
                                        {0x400, 0xC00, 0x2C00},
                                        {0x4000, 0xC000, 0x1C000}};
// Each entry equals the last column of kMask for its layer, and together they make up
// kVI_VideoBits (0x1EEFF).
constexpr uint32_t kWantedBits[kLayers] = {0x45, 0x8A, 0x230, 0x2C00, 0x1C000};
constexpr bool kDependent[kLayers] = {false, true, true, false, true};

uint16_t PortNet() {
    uint16_t v;
    uint8_t b[2];
    av_Put16(b, kVI_Port);
    v = av_GetNet16(b);
    return v;
}

const av_VI_PacketPath kMediaPath{av_RFP_Data_Allocate, av_RFP_Data_Write, av_RFP_Data_AbortGroup};
const av_VI_PacketPath* g_path = &kMediaPath;

// Here done and left count records of the layer, not bytes; the result tells how many records were
// used and how many bytes they took.
av_VC_PutResult PutLayer(int layer, const av_VC_Context* c, uint32_t done, uint32_t left, uint8_t* out,
                         uint32_t room) {
    switch (layer) {
        case kLo: return av_VC_PutLoRes(c->loRes + done, left, out, room);
        case kHi: return av_VC_PutHiRes(c->hiRes + done, left, out, room);
        case kNoLoss: return av_VC_PutNoLoss(c->noLoss + done, left, out, room);
        case kColourLo: return av_VC_PutColourLo(c->colourLo + done, left, out, room);
        default: return av_VC_PutColourHi(c->colourHi + done, left, out, room);
    }
}

}  // namespace

// The pointer is kept, not the struct's contents, so the path must stay alive until another one is
// set.
void av_VI_SetPacketPath(const av_VI_PacketPath* path) { g_path = path ? path : &kMediaPath; }

void av_VI_Transmit_Packetize(const av_VC_Context* c, uint32_t captureTick, uint32_t wanted) {
    if (!(wanted & kVI_VideoBits) || !c->blockCount) return;
    const uint32_t units[kLayers] = {c->loResLength, c->hiResLength, c->noLossLength, c->colourLoLength,
                                     c->colourHiLength};
    bool has[kLayers];
    bool want[kLayers];
    for (int l = 0; l < kLayers; ++l) {
        has[l] = units[l] != 0;
        want[l] = (wanted & kWantedBits[l]) != 0;
    }
    // The wanted bits only settle where the frame ends. A layer with data that comes before that
    // end is sent even if its own bits are not wanted.
    const bool colour = want[kColourLo] && (has[kColourLo] || (want[kColourHi] && has[kColourHi]));
    const bool more[kLayers] = {
        (want[kHi] && (has[kHi] || (want[kNoLoss] && has[kNoLoss]))) || colour,
        (want[kNoLoss] && has[kNoLoss]) || colour,
        colour,
        want[kColourHi] && has[kColourHi],
        false,
    };
    const int tier = c->s != 0 ? 0 : c->m != 0 ? 1 : 2;
    const uint16_t port = PortNet();
    for (int l = 0; l < kLayers; ++l) {
        uint32_t done = 0;
        bool first = true;
        while (done < units[l]) {
            uint8_t* h = g_path->allocate(port);
            if (!h) {
                g_path->abortGroup(nullptr, 0);
                return;
            }
            av_Put32(h + 8, kMask[l][tier]);
            // Grey layers give 4 to 6 and colour layers 8 to 10, depending on the tier.
            h[12] = uint8_t((l >= kColourLo ? 8 : 4) + tier);
            uint32_t length = kHeader;
            // The block list travels just once, ahead of the first lo-res records, which is why a
            // receiver can start a frame only at part 0.
            if (l == kLo && first) length += av_VC_PutBlockList(c->blockList, c->blockCount + 1u, h + length,
                                                                 kVI_MaxPacket - length);
            const av_VC_PutResult r = PutLayer(l, c, done, units[l] - done, h + length, kVI_MaxPacket - length);
            // Without this exit done would never advance and the loop would not end.
            if (!r.units) {  // a record that fits no packet: the frame cannot be sent
                av_Log_Text(1, "!video record does not fit a packet");
                g_path->abortGroup(h, 0);
                return;
            }
            first = false;
            done += r.units;
            length += r.bytes;
            // The low two bits hold the bytes needed to reach a multiple of 4: a length of 1001
            // gives a pad of 3. The receiver subtracts them, or it would read the pad as records.
            // The length passed to write leaves the pad out.
            av_Put16(h + 16, uint16_t(kSubtype[l] | ((0u - length) & 3)));
            // Only the low 16 bits are sent. They identify the frame on arrival, so every packet
            // of a frame has to carry the same value.
            av_Put16(h + 18, uint16_t(captureTick));
            const bool last = done >= units[l];
            // Closing a layer's group is not the same as ending the frame, which also needs that
            // no further wanted layer has data.
            const bool endOfFrame = last && !more[l];
            if (av_Session_LocalSource && av_Session_LocalSource->live) av_Session_Budget_Charge(length);
            g_path->write(port, h, uint16_t(length), 0, last, kDependent[l], endOfFrame);
            if (endOfFrame) return;
        }
    }
}

// ---- Receiving ----

namespace {

// Callers here treat the slot as finished with after this call and do not touch it again.
void Decode(av_VI_RxSlot* s, int level, int colourMode) { av_VI_Receive_Decode(s, level, colourMode); }

void DropSlot(av_VI_Decoder* d) { av_VI_RxSlot_Drop(d); }

// A later-layer packet of another frame: the slot's frame is over.
bool OtherFrame(const av_VI_RxSlot* s, uint16_t captureTime, const char* text) {
    if (s->captureTime == captureTime) return false;
    av_Log_Text(1, text);
    // The signed 16-bit difference copes with wrap-around: a slot at 5 and a packet at 65530
    // differ by 11, so the packet is the older one. This affects the log alone.
    if (int16_t(s->captureTime - captureTime) > 0) av_Log_Text(1, "!!! Misordered packet !!!");
    return true;
}

template <typename T>
void ResetBuffer(av_VI_SlotBuffer<T>& b) {
    b.position = b.start;
}

bool StartFrame(cP* p, av_VI_Decoder* d, const av_Net_Delivery* del, uint16_t captureTime, const uint8_t* payload,
                uint32_t length) {
    av_VI_RxSlot* s = av_VI_RxSlot_Take();
    if (!s) return false;
    // The slot is attached to the decoder before parsing, so that DropSlot can release it if the
    // records turn out bad.
    s->owner = p;
    d->slot = s;
    s->captureTime = captureTime;
    s->arrival = del->arrivalTick;
    s->loDone = s->hiDone = s->colourLoDone = s->colourHiDone = 0;
    // Slots are reused, so the write positions must go back to the start or this frame would be
    // appended to an earlier one.
    ResetBuffer(s->loRes);
    ResetBuffer(s->hiRes);
    ResetBuffer(s->noLoss);
    ResetBuffer(s->colourLo);
    ResetBuffer(s->colourHi);
    av_VC_Sink<uint16_t> list{s->blockList, s->blockList + kVI_BlockListEntries};
    const int listBytes = av_VC_GetBlockList(payload, length, list);
    av_VC_Sink<uint16_t> lo{s->loRes.position, s->loRes.end};
    if (listBytes < 0 || !av_VC_GetLoRes(payload + listBytes, length - uint32_t(listBytes), lo)) {
        av_Log_Text(1, "!bad video block list or lo-res records");
        DropSlot(d);
        return false;
    }
    s->loRes.position = lo.position;
    return true;
}

template <typename T>
bool ReadInto(av_VI_SlotBuffer<T>& b, const uint8_t* payload, uint32_t length,
              bool (*reader)(const uint8_t*, uint32_t, av_VC_Sink<T>&)) {
    // Reading continues where the previous packet of the layer stopped. The position moves on only
    // after success, so a failed read adds nothing to the count.
    av_VC_Sink<T> sink{b.position, b.end};
    if (!reader(payload, length, sink)) return false;
    b.position = sink.position;
    return true;
}

}  // namespace

namespace {

// One received layer packet and what its participant wants.
struct Arrival {
    // Filled anew for each packet. The payload points into the delivery's own packet, so an
    // Arrival must not be kept beyond the call.
    cP* p;
    av_VI_Decoder* d;
    const av_Net_Delivery* del;
    const uint8_t* payload;
    uint32_t length;
    uint16_t captureTime;
    uint8_t part;
    bool complete, colour, hiWanted, noLossWanted, colourHiWanted;
};

// The slot's frame is over when a new frame's first lo-res packet comes: decode what it has.
void FinishFrame(const Arrival& a, av_VI_RxSlot* s) {
    // Lo-res is done at this point, but a layer that was wanted never completed. A grey viewer
    // gets the best level reached; a colour viewer gets the frame only if its lo colour is in,
    // otherwise nothing.
    if (!a.colour)
        Decode(s, s->hiDone ? 2 : 1, 0);
    else if (s->colourLoDone)
        Decode(s, 2, 1);
    else
        DropSlot(a.d);
}

void ReceiveLoRes(const Arrival& a) {
    av_VI_RxSlot* s = a.d->slot;
    // Once lo-res is complete, a further lo-res packet can only belong to a new frame.
    if (s && s->loDone) {
        FinishFrame(a, s);
        s = nullptr;
    }
    // A lo-res group cut short (the session drain) leaves a slot that the next frame must not continue.
    if (s && (s->captureTime != a.captureTime || a.part != s->nextPart)) {
        av_Log_Text(1, "!video frame cut short, dropped");
        DropSlot(a.d);
        s = nullptr;
    }
    if (s) {
        if (!ReadInto(s->loRes, a.payload, a.length, av_VC_GetLoRes)) {
            av_Log_Text(1, "!bad video lo-res records");
            DropSlot(a.d);
            return;
        }
    } else {
        // The start of this frame was missed and the block list with it, so its remaining parts
        // are ignored until a part 0 comes.
        if (a.part != 0) {
            av_Log_Text(1, "!Unexpected error:  got new frame part != 0");
            return;
        }
        if (!StartFrame(a.p, a.d, a.del, a.captureTime, a.payload, a.length)) return;
        s = a.d->slot;
    }
    // Parts arrive as 4 bits, so after part 15 the expected 16 can never match; a lo-res group is
    // limited to 16 packets.
    s->nextPart = uint8_t(a.part + 1);
    if (a.complete) s->loDone = 1;
    // With nothing else wanted the frame is shown now; otherwise the slot waits for the later
    // layers.
    if (s->loDone && !a.hiWanted && !a.colour) Decode(s, 1, 0);
}

// The checks every later layer makes: the layers before it done (else the slot is dropped with
// 'orderText') and the same frame (else 'otherText', and the caller's way out). Answers the slot
// when the packet belongs to it.
av_VI_RxSlot* LaterLayer(const Arrival& a, bool ready, const char* orderText, const char* otherText,
                         void (*onOther)(av_VI_Decoder*, av_VI_RxSlot*)) {
    av_VI_RxSlot* s = a.d->slot;
    // This test comes before the frame comparison, so a slot whose earlier layers are incomplete
    // is dropped, whichever frame the packet belongs to.
    if (!s || !ready) {
        av_Log_Text(1, orderText);
        DropSlot(a.d);
        return nullptr;
    }
    if (OtherFrame(s, a.captureTime, otherText)) {
        onOther(a.d, s);
        return nullptr;
    }
    return s;
}

// These are the ways out for LaterLayer when the packet is from another frame: show what the slot
// already holds, or give it up. The packet itself is discarded.
void DecodeLevel1(av_VI_Decoder*, av_VI_RxSlot* s) { Decode(s, 1, 0); }
void DecodeLevel2(av_VI_Decoder*, av_VI_RxSlot* s) { Decode(s, 2, 0); }
void Drop(av_VI_Decoder* d, av_VI_RxSlot*) { DropSlot(d); }

template <typename T>
bool Read(const Arrival& a, av_VI_SlotBuffer<T>& b, bool (*reader)(const uint8_t*, uint32_t, av_VC_Sink<T>&),
          const char* text) {
    if (ReadInto(b, a.payload, a.length, reader)) return true;
    av_Log_Text(1, text);
    DropSlot(a.d);
    return false;
}

void ReceiveHiRes(const Arrival& a) {
    const av_VI_RxSlot* slot = a.d->slot;
    av_VI_RxSlot* s = LaterLayer(a, slot && slot->loDone, "!!!Unexpected error:  got hi res before lo res done!",
                                 "!!!Unexpected error:  new frame (Hi Res) before previous played out !!!", DecodeLevel1);
    if (!s || !Read(a, s->hiRes, av_VC_GetHiRes, "!bad video hi-res records") || !a.complete) return;
    s->hiDone = 1;
    // Lossless residuals or colour still to come would refine this frame, so decoding is left to
    // their handlers.
    if (!a.noLossWanted && !a.colour) Decode(s, 2, 0);
}

void ReceiveNoLoss(const Arrival& a) {
    const av_VI_RxSlot* slot = a.d->slot;
    av_VI_RxSlot* s =
        LaterLayer(a, slot && slot->loDone && slot->hiDone, "!!!Unexpected error:  got NL res before lo and hi res done!",
                   "!!!Unexpected error:  new frame (No Loss) before previous played out !!!", DecodeLevel2);
    if (!s || !Read(a, s->noLoss, av_VC_GetNoLoss, "!bad video no-loss residuals") || !a.complete) return;
    // Nothing can follow this layer, because noLossWanted is set only when colour is not.
    Decode(s, 3, 0);
}

void ReceiveColourLo(const Arrival& a) {
    const av_VI_RxSlot* slot = a.d->slot;
    // Hi-res must be done first only if it is wanted; a viewer without it goes straight from
    // lo-res to colour.
    av_VI_RxSlot* s = LaterLayer(a, slot && slot->loDone && (!a.hiWanted || slot->hiDone),
                                 "!got lo color before bw done!", "!new frame (color) before previous played out !!!", Drop);
    if (!s || !Read(a, s->colourLo, av_VC_GetColourLo, "!bad video colour records") || !a.complete) return;
    s->colourLoDone = 1;
    if (!a.colourHiWanted) Decode(s, s->hiDone ? 2 : 1, 1);
}

void ReceiveColourHi(const Arrival& a) {
    const av_VI_RxSlot* slot = a.d->slot;
    av_VI_RxSlot* s = LaterLayer(a, slot && slot->colourLoDone, "!!!Unexpected error:  got hi color before lo color done!",
                                 "!!!Unexpected error:  new frame (Hi Color) before previous played out !!!", DecodeLevel1);
    if (!s || !Read(a, s->colourHi, av_VC_GetColourHi, "!bad video colour records") || !a.complete) return;
    s->colourHiDone = 1;
    Decode(s, 2, 2);
}

}  // namespace

void av_VI_Receive_Depacketize(const av_Net_Delivery* del, uint16_t subtypeField) {
    cP* p = del->participant;
    if (!p || !p->cP_Decoder || !p->cP_RecvVideo || del->length < kHeader) return;
    const uint16_t pad = subtypeField & 3, subtype = subtypeField & ~3u;
    // The length is unsigned, so a pad larger than the payload would wrap a.length to a huge
    // value. A field of 51 means subtype 48 with a pad of 3.
    if (del->length < kHeader + pad) {
        av_Log_Text(1, "!video packet shorter than its pad");
        return;
    }
    Arrival a{};
    a.p = p;
    a.d = p->cP_Decoder;
    a.del = del;
    a.payload = del->packet + kHeader;
    a.length = del->length - kHeader - pad;
    a.captureTime = av_Get16(del->packet + 18);
    a.part = del->packet[14] >> 4;
    a.complete = del->completesGroup != 0;
    a.colour = p->cP_WantColour != 0;
    a.hiWanted = p->cP_WantHighGrey != 0;
    // Lossless grey and colour exclude each other here, and hi colour needs colour, so each viewer
    // has a single final layer that triggers decoding.
    a.noLossWanted = a.hiWanted && p->cP_WantLossless && !a.colour;
    a.colourHiWanted = a.colour && p->cP_WantHighColour;
    switch (subtype) {
        case 48: return ReceiveLoRes(a);
        // Layers that are not wanted are ignored without touching the slot, so they cannot cause
        // an order error.
        case 64: return a.hiWanted ? ReceiveHiRes(a) : void();
        case 76: return a.noLossWanted ? ReceiveNoLoss(a) : void();
        case 96: return a.colour ? ReceiveColourLo(a) : void();
        case 112: return a.colourHiWanted ? ReceiveColourHi(a) : void();
        default: return;
    }
}

void av_VI_Receive_SetLevel(cP* p) {
    if (!p) return;
    int level = p->cP_VideoQuality;
    if (p->cP_Minimised) level = 1;
    // A level outside 1 to 3 leaves the earlier wants in force and sends nothing. Being minimised
    // sets level 1 before this test, whatever quality is stored.
    if (level < 1 || level > 3) return;
    const bool colour = p->cP_Decoder && p->cP_Decoder->colourOn;
    p->cP_WantHighGrey = level >= 2;
    // Level 3 means lossless for a grey stream and hi colour for a colour one: with colour on, it
    // sets high grey and high colour and clears lossless.
    p->cP_WantLossless = level == 3 && !colour;
    p->cP_WantHighColour = level == 3 && colour;
    av_Session_ApplyWants(p);
}

bool av_VI_Receive_GetLevel(cP* p) {
    if (!p || !p->cP_Decoder) return false;
    const bool offered = p->cP_Decoder->colourOn ? p->cP_PeerOffersHighColour : p->cP_PeerOffersLossless;
    // Only the stored quality is lowered; the want flags change when av_VI_Receive_SetLevel is
    // next called.
    if (!offered && p->cP_VideoQuality > 2) p->cP_VideoQuality = 2;
    return offered;
}
