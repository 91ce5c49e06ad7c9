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

constexpr uint16_t kHeader = 20;

enum Layer { kLo, kHi, kNoLoss, kColourLo, kColourHi, kLayers };

constexpr uint16_t kSubtype[kLayers] = {48, 64, 76, 96, 112};
// Receiver masks for tier 1 only, tiers 1 and 2, all tiers.
constexpr uint32_t kMask[kLayers][3] = {{0x1, 0x5, 0x45},
                                        {0x2, 0xA, 0x8A},
                                        {0x10, 0x30, 0x230},
                                        {0x400, 0xC00, 0x2C00},
                                        {0x4000, 0xC000, 0x1C000}};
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
            h[12] = uint8_t((l >= kColourLo ? 8 : 4) + tier);
            uint32_t length = kHeader;
            if (l == kLo && first) length += av_VC_PutBlockList(c->blockList, c->blockCount + 1u, h + length,
                                                                 kVI_MaxPacket - length);
            const av_VC_PutResult r = PutLayer(l, c, done, units[l] - done, h + length, kVI_MaxPacket - length);
            if (!r.units) {  // a record that fits no packet: the frame cannot be sent
                av_Log_Text(1, "!video record does not fit a packet");
                g_path->abortGroup(h, 0);
                return;
            }
            first = false;
            done += r.units;
            length += r.bytes;
            av_Put16(h + 16, uint16_t(kSubtype[l] | ((0u - length) & 3)));
            av_Put16(h + 18, uint16_t(captureTick));
            const bool last = done >= units[l];
            const bool endOfFrame = last && !more[l];
            av_Session_Budget_Charge(length);
            g_path->write(port, h, uint16_t(length), 0, last, kDependent[l], endOfFrame);
            if (endOfFrame) return;
        }
    }
}

// ---- Receiving ----

namespace {

void Decode(av_VI_RxSlot* s, int level, int colourMode) { av_VI_Receive_Decode(s, level, colourMode); }

void DropSlot(av_VI_Decoder* d) { av_VI_RxSlot_Drop(d); }

// A later-layer packet of another frame: the slot's frame is over.
bool OtherFrame(const av_VI_RxSlot* s, uint16_t captureTime, const char* text) {
    if (s->captureTime == captureTime) return false;
    av_Log_Text(1, text);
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
    s->owner = p;
    d->slot = s;
    s->captureTime = captureTime;
    s->arrival = del->arrivalTick;
    s->loDone = s->hiDone = s->colourLoDone = s->colourHiDone = 0;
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
    av_VC_Sink<T> sink{b.position, b.end};
    if (!reader(payload, length, sink)) return false;
    b.position = sink.position;
    return true;
}

}  // namespace

void av_VI_Receive_Depacketize(const av_Net_Delivery* del, uint16_t subtypeField) {
    cP* p = del->participant;
    if (!p || !p->cP_Decoder || !p->cP_RecvVideo) return;
    av_VI_Decoder* d = p->cP_Decoder;
    const uint8_t* packet = del->packet;
    if (del->length < kHeader) return;
    const uint16_t pad = subtypeField & 3, subtype = subtypeField & ~3u;
    if (del->length < kHeader + pad) {
        av_Log_Text(1, "!video packet shorter than its pad");
        return;
    }
    const uint8_t* payload = packet + kHeader;
    const uint32_t length = del->length - kHeader - pad;
    const uint16_t captureTime = av_Get16(packet + 18);
    const uint8_t part = packet[14] >> 4;
    const bool complete = del->completesGroup != 0;
    const bool colour = p->cP_WantColour != 0, hiWanted = p->cP_WantHighGrey != 0;
    const bool noLossWanted = hiWanted && p->cP_WantLossless && !colour;
    const bool colourHiWanted = colour && p->cP_WantHighColour;
    av_VI_RxSlot* s = d->slot;

    switch (subtype) {
        case 48: {
            if (s && s->loDone) {
                if (colour) {
                    if (s->colourLoDone)
                        Decode(s, 2, 1);
                    else
                        DropSlot(d);
                } else {
                    Decode(s, s->hiDone ? 2 : 1, 0);
                }
                s = nullptr;
            }
            // A lo-res group cut short (the session drain) leaves a slot that the next frame must
            // not continue.
            if (s && (s->captureTime != captureTime || part != s->nextPart)) {
                av_Log_Text(1, "!video frame cut short, dropped");
                DropSlot(d);
                s = nullptr;
            }
            if (s) {
                if (!ReadInto(s->loRes, payload, length, av_VC_GetLoRes)) {
                    av_Log_Text(1, "!bad video lo-res records");
                    DropSlot(d);
                    return;
                }
            } else {
                if (part != 0) {
                    av_Log_Text(1, "!Unexpected error:  got new frame part != 0");
                    return;
                }
                if (!StartFrame(p, d, del, captureTime, payload, length)) return;
                s = d->slot;
            }
            s->nextPart = uint8_t(part + 1);
            if (complete) s->loDone = 1;
            if (s->loDone && !hiWanted && !colour) Decode(s, 1, 0);
            return;
        }
        case 64: {
            if (!hiWanted) return;
            if (!s || !s->loDone) {
                av_Log_Text(1, "!!!Unexpected error:  got hi res before lo res done!");
                DropSlot(d);
                return;
            }
            if (OtherFrame(s, captureTime, "!!!Unexpected error:  new frame (Hi Res) before previous played out !!!")) {
                Decode(s, 1, 0);
                return;
            }
            if (!ReadInto(s->hiRes, payload, length, av_VC_GetHiRes)) {
                av_Log_Text(1, "!bad video hi-res records");
                DropSlot(d);
                return;
            }
            if (complete) {
                s->hiDone = 1;
                if (!noLossWanted && !colour) Decode(s, 2, 0);
            }
            return;
        }
        case 76: {
            if (!noLossWanted) return;
            if (!s || !s->loDone || !s->hiDone) {
                av_Log_Text(1, "!!!Unexpected error:  got NL res before lo and hi res done!");
                DropSlot(d);
                return;
            }
            if (OtherFrame(s, captureTime, "!!!Unexpected error:  new frame (No Loss) before previous played out !!!")) {
                Decode(s, 2, 0);
                return;
            }
            if (!ReadInto(s->noLoss, payload, length, av_VC_GetNoLoss)) {
                av_Log_Text(1, "!bad video no-loss residuals");
                DropSlot(d);
                return;
            }
            if (complete) Decode(s, 3, 0);
            return;
        }
        case 96: {
            if (!colour) return;
            if (!s || !s->loDone || (hiWanted && !s->hiDone)) {
                av_Log_Text(1, "!got lo color before bw done!");
                DropSlot(d);
                return;
            }
            if (OtherFrame(s, captureTime, "!new frame (color) before previous played out !!!")) {
                DropSlot(d);
                return;
            }
            if (!ReadInto(s->colourLo, payload, length, av_VC_GetColourLo)) {
                av_Log_Text(1, "!bad video colour records");
                DropSlot(d);
                return;
            }
            if (complete) {
                s->colourLoDone = 1;
                if (!colourHiWanted) Decode(s, s->hiDone ? 2 : 1, 1);
            }
            return;
        }
        case 112: {
            if (!colourHiWanted) return;
            if (!s || !s->colourLoDone) {
                av_Log_Text(1, "!!!Unexpected error:  got hi color before lo color done!");
                DropSlot(d);
                return;
            }
            if (OtherFrame(s, captureTime,
                           "!!!Unexpected error:  new frame (Hi Color) before previous played out !!!")) {
                Decode(s, 1, 0);
                return;
            }
            if (!ReadInto(s->colourHi, payload, length, av_VC_GetColourHi)) {
                av_Log_Text(1, "!bad video colour records");
                DropSlot(d);
                return;
            }
            if (complete) {
                s->colourHiDone = 1;
                Decode(s, 2, 2);
            }
            return;
        }
        default:
            return;
    }
}

void av_VI_Receive_SetLevel(cP* p) {
    if (!p) return;
    int level = p->cP_VideoQuality;
    if (p->cP_Minimised) level = 1;
    if (level < 1 || level > 3) return;
    const bool colour = p->cP_Decoder && p->cP_Decoder->colourOn;
    p->cP_WantHighGrey = level >= 2;
    p->cP_WantLossless = level == 3 && !colour;
    p->cP_WantHighColour = level == 3 && colour;
    av_Session_ApplyWants(p);
}

bool av_VI_Receive_GetLevel(cP* p) {
    if (!p || !p->cP_Decoder) return false;
    const bool offered = p->cP_Decoder->colourOn ? p->cP_PeerOffersHighColour : p->cP_PeerOffersLossless;
    if (!offered && p->cP_VideoQuality > 2) p->cP_VideoQuality = 2;
    return offered;
}
