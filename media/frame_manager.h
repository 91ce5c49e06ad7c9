// Video frame manager.
#pragma once

#include <cstdint>

struct av_VI_Decoder;
struct av_VI_Context;
struct av_VC_Context;
struct cP;

// Start-up defaults (before the settings load), the video module's start and its end.
void av_VI_Defaults();
void av_VI_Initialize();
void av_VI_Shutdown();

// ---- Sending ----

// What the local video status shows.
enum class av_VI_SendState { Disabled, Paused, Running };

// Housekeeping: paces grabs by the capture frame rate and the send budget, sends what was grabbed.
void av_VI_Transmit_Tick();
// Codes the picture in use and sends it, stamped with the capture tick; shows it locally.
void av_VI_Transmit_SendFrame(int32_t captureTick);
av_VI_SendState av_VI_Transmit_State();
// Frames per second, averaged, of the pictures sent.
double av_VI_FrameRate();
// The local context (its frames are the encoder's reference pictures) and the encoder; none
// before the module starts.
av_VI_Context* av_VI_LocalContext();
const av_VC_Context* av_VI_LocalEncoder();
// Sees every coded frame after it was handed to the packetiser (tests and the headless peer).
using av_VI_SendTap = void (*)(const av_VC_Context* encoder, uint32_t captureTick, const av_VI_Context* local);
void av_VI_SetSendTap(av_VI_SendTap tap);

// Encoder options: the delta tolerance (0 to 30), and Better Image, whose meaning follows the
// colour state (the no-loss layer in grey, colour high in colour).
void av_VI_Encoder_SetDeltaTolerance(int tolerance);
int av_VI_Encoder_GetDeltaTolerance();
void av_VI_Encoder_SetBetterImage(int betterImage, int colour);
int av_VI_Encoder_GetBetterImage();
// The refresh schedule: cleared while a recording is made, loaded for every new connection and
// at the end of a recording; every block refreshed at once, or soon (a receiver asked).
void av_VI_Encoder_ClearSchedule();
void av_VI_Encoder_LoadSchedule();
void av_VI_Encoder_RefreshAll();
void av_VI_Encoder_RefreshSoon();
// Colour sending: the user's wish (switches when it differs from the state in force), and the
// switch itself, answering the colour state that resulted.
void av_VI_Encoder_RequestColour(bool wanted);
int av_VI_Encoder_SetColour(int on);
bool av_VI_Encoder_ColourWanted();
// The encoder codes a relayed participant's picture (none: the capture pictures again).
void av_VI_Encoder_SetSource(av_VI_Decoder* decoder);

// ---- Receiving ----

// Gives a remote video decoder back to the free queue.
void av_VI_Decoder_Put(av_VI_Decoder* decoder);
// A remote decoder for the participant (kept in cP_Decoder), none when all are taken.
av_VI_Decoder* av_VI_Decoder_New(cP* p);
// Gives the decoder the window, its colour mode and the remote frame size.
void av_VI_Decoder_Start(cP* p, bool colour);
// Switches a decoder in colour mode back to grey.
void av_VI_Decoder_SetGrey(cP* p);
// The colour option: whether colour is wanted from peers that offer it.
bool av_VI_ColourOption();
// A decoder's colour mode (none: whether colour video is available), filling its picture.
bool av_VI_Receive_SetColour(av_VI_Decoder* decoder, bool on);
// The participant's grey/colour switch.
void av_VI_Receive_ToggleColour(cP* p);
// The participant's picture follows its window: 80x60 while minimised, else 160x120.
void av_VI_Receive_SetSize(cP* p);

// ---- Receive side: remote decoders and receive slots ----

#include "media/video_codec.h"
#include "media/video_frame.h"
#include "transport/queue.h"
#include "transport/routing_db.h"

// One picture source or sink.
struct av_VI_Context {
    cP* window;  // the participant whose window shows it, none for no window
    int32_t rect[4];
    av_VI_Frame grey;    // 160x120x4
    av_VI_Frame colour;  // 160x120x16, or empty
    uint8_t colourInUse;
    av_VI_Frame* inUse;
    av_VC_Grid grid;
};

struct av_VI_RxSlot;

struct av_VI_Decoder {
    void* link;  // next free record
    av_VI_Context context;
    av_VC_DecoderContext codec;
    uint8_t outputMode;  // 2 for 160x120, 1 for 80x60
    uint8_t colourOn;
    av_VI_RxSlot* slot;
};

// A receive buffer with its start, write position and end.
template <typename T>
struct av_VI_SlotBuffer {
    T* start;
    T* position;
    T* end;
};

struct av_VI_RxSlot {
    int32_t arrival;  // tick of the frame's first packet
    cP* owner;        // none when free
    uint8_t loDone, hiDone, colourLoDone, colourHiDone;
    uint16_t captureTime;
    uint8_t nextPart;  // of the lo-res group, to notice a cut group
    uint16_t* blockList;  // 301 entries
    av_VI_SlotBuffer<uint16_t> loRes, hiRes, colourLo, colourHi;
    av_VI_SlotBuffer<uint8_t> noLoss;
};

constexpr int kVI_Slots = 6;
// One decoder for every member of a full conference and one for a recording played back here.
constexpr int kVI_Decoders = av_RFP_kMembers + 1;

av_VI_RxSlot* av_VI_RxSlot_Take();
void av_VI_RxSlot_Expire();
// Drops the decoder's current slot without decoding it.
void av_VI_RxSlot_Drop(av_VI_Decoder* decoder);
// Decodes the slot into its participant's picture and frees the slot.
void av_VI_Receive_Decode(av_VI_RxSlot* slot, int greyLevel, int colourMode);
void av_VI_Decoder_UseColour(av_VI_Decoder* decoder, bool on);
// Shows a picture: the display hook gets every decoded or sent picture (the window's redraw).
void av_VI_Frame_Display(av_VI_Context* context);
using av_VI_DisplayFn = void (*)(av_VI_Context* context);
void av_VI_SetDisplayHook(av_VI_DisplayFn hook);
// Makes the six receive slots and the sixteen decoder records (false when a slot buffer could not
// be made); frees them all.
bool av_VI_Receive_Start();
void av_VI_Receive_Stop();
