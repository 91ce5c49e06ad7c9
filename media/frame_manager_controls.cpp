// A participant's picture controls: grey or colour, and 160x120 or 80x60 (while its window is
// minimised), with the layer wants that follow from them.
#include "calls/participants.h"
#include "calls/session.h"
#include "media/frame_manager_internal.h"
#include "media/video_packets.h"

namespace {

// Each participant call reaches its decoder through cP_Decoder and changes nothing when that is
// null. A start sets the colour mode first, which fills the picture, then the size, which reshapes
// the frames and points the codec at them. The toggle and the size change both end with
// av_VI_Receive_SetLevel, once the decoder's new state is in place.
constexpr uint32_t kGreyFill = 0x66666666u;  // grey level 6

av_VI_Decoder* DecoderOf(cP* p) { return p ? p->cP_Decoder : nullptr; }

void Resize(av_VI_Frame* f, bool small) {
    if (!f->bits) return;
    // Pixels are converted only when the width really changes, so repeating the same size leaves
    // the picture as it was.
    if (small && f->width == 160) av_VI_Frame_Shrink(f);
    if (!small && f->width == 80) av_VI_Frame_Enlarge(f);
    av_VI_Frame_SetSize(f, small ? 60 : 120, small ? 80 : 160);
}

}  // namespace

bool av_VI_Receive_SetColour(av_VI_Decoder* d, bool on) {
    if (!d) return true;  // colour video can always be received
    av_VI_Decoder_UseColour(d, on);
    // Reads the mode back instead of trusting the request, so the fill and the answer match what
    // the decoder ended up in.
    if (d->colourOn)
        av_VI_Frame_FillRGB(&d->context.colour, 14, 14, 14);
    else
        av_VI_Frame_FillGrey(&d->context.grey, kGreyFill);
    return d->colourOn != 0;
}

bool av_VI_ColourOption() { return av_VI_Receive_SetColour(nullptr, true); }

void av_VI_Receive_ToggleColour(cP* p) {
    av_VI_Decoder* d = DecoderOf(p);
    if (!d) return;
    if (d->colourOn) {
        av_VI_Receive_SetColour(d, false);
        p->cP_WantColour = 0;
    } else if (p->cP_PeerOffersColour) {
        p->cP_WantColour = av_VI_Receive_SetColour(d, true) ? 1 : 0;
    }
    av_VI_Receive_SetLevel(p);
    av_VI_Frame_Display(&d->context);
}

void av_VI_Receive_SetSize(cP* p) {
    av_VI_Decoder* d = DecoderOf(p);
    if (!d) return;
    av_VI_Context& c = d->context;
    c.window = p;
    for (int i = 0; i < 4; ++i) c.rect[i] = p->cP_VideoRect[i];
    const bool small = p->cP_Minimised != 0;
    // Halving the block with the picture keeps the grid the same: 160/8 and 80/4 both give 20
    // columns.
    c.grid.blockSize = small ? 4 : 8;
    d->outputMode = small ? 1 : 2;
    Resize(&c.grey, small);
    Resize(&c.colour, small);
    d->codec.outputMode = d->outputMode;
    // Must follow the resizing, which can change the pixels and row length passed here.
    av_VC_Decoder_Rebind(&d->codec, c.grid, c.grey.bits, c.grey.rowBytes, reinterpret_cast<uint16_t*>(c.colour.bits),
                         160);
    av_VI_Receive_SetLevel(p);
}

void av_VI_Decoder_Start(cP* p, bool colour) {
    av_VI_Decoder* d = DecoderOf(p);
    if (!d) return;
    av_VI_Receive_SetColour(d, colour);
    av_VI_Receive_SetSize(p);
}

void av_VI_Decoder_SetGrey(cP* p) { av_VI_Receive_SetColour(DecoderOf(p), false); }
