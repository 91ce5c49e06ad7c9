// The frame manager's start and end, and the local encoder: its options (delta tolerance, better
// image, the refresh schedule), colour sending, and the picture it codes (the capture's or a
// relayed participant's).
#include <cstdlib>

#include "calls/participants.h"
#include "calls/session.h"
#include "media/frame_manager_internal.h"
#include "media/video_capture.h"
#include "media/video_packets.h"
#include "transport/log.h"

// Holds the state shared by the sending side: the source being coded, the local reference
// pictures, the encoder and its options. Start-up builds the receive side, the local grey picture
// and the encoder, and only then tries colour, which needs all of them. Options are stored in
// params and copied to the encoder if it exists, so one made later starts with the same values. A
// change of colour or source sets the better-image layers first, then the picture in use, whose
// switch also announces the result.
av_VI_Module g_vi{};

namespace {

// Blocks of 8 pixels in 15 rows and 20 columns cover the full 120 by 160 picture.
constexpr av_VC_Grid kGrid{8, 15, 20};

void Announce(bool colour) {
    if (av_Session_LocalSource) av_Session_LocalSource->colourOffered = colour ? 1 : 0;
    av_Session_AnnounceLocal(false);
}

// Points the encoder at the current source pictures; the next frame codes every block.
void Rebind(bool colour) {
    if (!g_vi.encoderMade) return;
    // Row lengths differ in unit: 160 grey pixels at 4 bits take 80 bytes, while colour counts 160
    // 16-bit pixels.
    av_VC_RebindSources(&g_vi.encoder, kGrid, av_VI_SourceGrey(), 80, colour ? av_VI_SourceColour() : nullptr, 160);
}

// The local colour picture is made on first use and then kept. The encoder's colour part is
// likewise initialised once; later calls only point it at the current source. False means colour
// cannot be coded now, and the caller has to settle on grey.
bool ColourOn() {
    av_VI_Context& l = g_vi.local;
    if (!l.colour.bits) av_VI_Frame_Create(&l.colour, 120, 160, 16);
    uint16_t* source = av_VI_SourceColour();
    if (!l.colour.bits || !source || !g_vi.encoderMade) return false;
    if (g_vi.encoder.colourInitialized) {
        Rebind(true);
        return true;
    }
    return av_VC_Colour_Initialize(&g_vi.encoder, kGrid, source, 160, reinterpret_cast<uint16_t*>(l.colour.bits), 160);
}

// Whether the source delivers colour now: the relayed decoder in colour, or the capture in colour.
bool SourceInColour() { return g_vi.source ? g_vi.source->colourOn != 0 : av_VI_Capture_IsColour(); }

}  // namespace

uint8_t* av_VI_SourceGrey() {
    if (g_vi.source) return g_vi.source->context.grey.bits;
    av_VI_Frame* f = av_VI_Capture_GreyPicture();
    return f ? f->bits : nullptr;
}

uint16_t* av_VI_SourceColour() {
    av_VI_Frame* f = g_vi.source ? &g_vi.source->context.colour : av_VI_Capture_ColourPicture();
    return f ? reinterpret_cast<uint16_t*>(f->bits) : nullptr;
}

void av_VI_ApplyBetterImage(bool colour) {
    // One option drives two layers, never both: with betterImage 1, colour gives noLoss 0 and
    // colourHigh 1, grey gives noLoss 1 and colourHigh 0.
    g_vi.params.noLoss = colour ? 0 : g_vi.betterImage;
    g_vi.params.colourHigh = colour ? g_vi.betterImage : 0;
    if (g_vi.encoderMade) {
        g_vi.encoder.noLossEnable = g_vi.params.noLoss;
        g_vi.encoder.colourHighEnable = g_vi.params.colourHigh;
    }
    if (av_Session_LocalSource) av_Session_LocalSource->betterImageOffered = g_vi.betterImage;
}

void av_VI_UseColour(bool colour) {
    av_VI_Context& l = g_vi.local;
    // Without a local colour picture the request falls back to grey, so inUse never points at an
    // empty frame.
    const bool on = colour && l.colour.bits;
    l.inUse = on ? &l.colour : &l.grey;
    l.colourInUse = on ? 1 : 0;
    g_vi.params.colourOn = on ? 1 : 0;
    Announce(on);
}

bool av_VI_Encoder_Make() {
    // Needs both a source picture and the local grey picture; until both exist the encoder stays
    // unmade, and av_VI_Encoder_SetSource tries again.
    uint8_t* source = av_VI_SourceGrey();
    if (!source || !g_vi.local.grey.bits) return false;
    g_vi.encoderMade = av_VC_Encoder_Initialize(&g_vi.encoder, kGrid, g_vi.params, source, 80, g_vi.local.grey.bits, 80);
    return g_vi.encoderMade;
}

// ---- Start and end ----

void av_VI_Defaults() {
    g_vi.colourWanted = 1;
    g_vi.betterImage = 0;
    g_vi.params.p1 = g_vi.params.p2 = 3;
    g_vi.params.colourOn = 0;
    g_vi.params.fourth = 1;
    g_vi.params.noLoss = g_vi.params.colourHigh = g_vi.params.last = 0;
}

void av_VI_Initialize() {
    if (g_vi.started) return;
    g_vi.started = true;
    g_vi.pausedAtStart = av_VI_Capture_IsPaused();
    g_vi.tx = av_VI_Transmit{};
    g_vi.tx.frameSent = true;  // nothing is waiting to be sent: the first tick grabs
    if (!av_VI_Receive_Start()) av_Alert("Insufficient Memory", 0);
    av_VI_Context& l = g_vi.local;
    l = av_VI_Context{};
    l.grid = kGrid;
    av_VI_Frame_Create(&l.grey, 120, 160, 4);
    l.inUse = &l.grey;
    if (!l.grey.bits) {
        av_Alert("Insufficient Memory", 0);
    } else if (!av_VI_Encoder_Make()) {
        av_Log_Text(1, "!no capture picture to code: video is not sent");
    }
    if (av_Session_LocalSource) av_Session_LocalSource->videoOffered = g_vi.encoderMade ? 1 : 0;
    // Comes last because colour needs the encoder, and because the announcement made on the way
    // should carry the videoOffered value set just above.
    av_VI_Encoder_SetColour(g_vi.colourWanted);
}

void av_VI_Shutdown() {
    // The encoder goes first, since it works on the local pictures disposed of below.
    if (g_vi.encoderMade) av_VC_Dispose(&g_vi.encoder);
    av_VI_Receive_Stop();
    av_VC_FreeTables();
    av_VI_Frame_Dispose(&g_vi.local.grey);
    av_VI_Frame_Dispose(&g_vi.local.colour);
    const av_VC_Params params = g_vi.params;
    const uint8_t wanted = g_vi.colourWanted, better = g_vi.betterImage;
    g_vi = av_VI_Module{};
    // The options outlive a restart of the module, as they do the settings load.
    g_vi.params = params;
    // The colour picture and encoder are gone, so colour is no longer in force; the wish survives
    // in colourWanted for the next start.
    g_vi.params.colourOn = 0;
    g_vi.colourWanted = wanted;
    g_vi.betterImage = better;
}

av_VI_Context* av_VI_LocalContext() { return g_vi.started ? &g_vi.local : nullptr; }
const av_VC_Context* av_VI_LocalEncoder() { return g_vi.encoderMade ? &g_vi.encoder : nullptr; }
bool av_VI_Encoder_ColourWanted() { return g_vi.colourWanted != 0; }

// ---- Options ----

void av_VI_Encoder_SetDeltaTolerance(int value) {
    if (value < 0) value = 0;
    if (value > 30) value = 30;
    g_vi.params.deltaTolerance = int16_t(value);
    if (g_vi.encoderMade) g_vi.encoder.deltaTolerance = int16_t(value);
}

int av_VI_Encoder_GetDeltaTolerance() { return g_vi.params.deltaTolerance; }

void av_VI_Encoder_SetBetterImage(int value, int colour) {
    g_vi.betterImage = value ? 1 : 0;
    av_VI_ApplyBetterImage(colour != 0);
    av_Session_AnnounceLocal(false);
}

int av_VI_Encoder_GetBetterImage() { return g_vi.betterImage; }

void av_VI_Encoder_ClearSchedule() {
    if (g_vi.encoderMade) av_VC_SetRate(&g_vi.encoder, g_vi.params, 2);
}

void av_VI_Encoder_LoadSchedule() {
    if (g_vi.encoderMade) av_VC_SetRate(&g_vi.encoder, g_vi.params, 1);
}

void av_VI_Encoder_RefreshAll() {
    if (g_vi.encoderMade) av_VC_SeedRefresh(&g_vi.encoder, 0);
}

void av_VI_Encoder_RefreshSoon() {
    if (g_vi.encoderMade) av_VC_SeedRefresh(&g_vi.encoder, 3);
}

// ---- Colour and source ----

void av_VI_Encoder_RequestColour(bool wanted) {
    g_vi.colourWanted = wanted ? 1 : 0;
    // Compares the wish with the state in force, so repeating a request that already holds does
    // not reconnect the capture.
    if (g_vi.colourWanted != g_vi.params.colourOn) av_VI_Encoder_SetColour(g_vi.colourWanted);
}

int av_VI_Encoder_SetColour(int on) {
    if (on) {
        g_vi.colourWanted = 1;
        // Only the capture can be reconnected for colour; a relayed decoder is taken in whatever
        // mode it has. The test below then checks what was really obtained.
        if (!g_vi.source && !av_VI_Capture_IsColour()) av_VI_Capture_Connect(true);
        if (SourceInColour() && ColourOn()) {
            av_VI_ApplyBetterImage(true);
            av_VI_UseColour(true);
            return 1;
        }
    }
    // Also reached when switching to colour failed, so a failed attempt withdraws the wish as
    // well.
    g_vi.colourWanted = 0;
    if (!g_vi.source && av_VI_Capture_IsColour()) {
        av_VI_Capture_Connect(false);
        if (!av_VI_Capture_GreyPicture()) return 0;
    }
    av_VI_ApplyBetterImage(false);
    av_VI_UseColour(false);
    return 0;
}

// Colour in force may drop here without touching colourWanted: relaying a grey decoder sets
// colourOn to 0 while the wish stays 1, and a later call with null uses that to bring colour back.
void av_VI_Encoder_SetSource(av_VI_Decoder* decoder) {
    if (!g_vi.started) return;
    g_vi.source = decoder;
    const bool colour = g_vi.params.colourOn && SourceInColour() && av_VI_SourceColour();
    if (colour && !g_vi.encoder.colourInitialized) ColourOn();
    av_VI_ApplyBetterImage(colour);
    // Tests the encoder itself, since the attempt above may have failed. This settles colourOn,
    // which the rebind below reads.
    av_VI_UseColour(colour && g_vi.encoder.colourInitialized);
    if (!g_vi.encoderMade) {
        // A newly made encoder takes the current source directly, so no rebind is needed.
        av_VI_Encoder_Make();
        return;
    }
    Rebind(g_vi.params.colourOn != 0);
    // Back on the capture pictures, colour returns when the user still wants it.
    if (!decoder && g_vi.colourWanted && !g_vi.params.colourOn) av_VI_Encoder_SetColour(1);
}
