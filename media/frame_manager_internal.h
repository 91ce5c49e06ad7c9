// State shared by the frame manager's files: the sending side (pacing, the local encoder and its
// options, colour, the relayed source, the held icon). The receive side keeps its own in
// frame_manager_receive.cpp.
#pragma once
#include <cstdint>

#include "media/frame_manager.h"
#include "media/video_codec.h"

struct av_VI_Transmit {
    int32_t nextGrab;    // tick
    int32_t nextPaused;  // tick
    bool frameSent;      // since the last grab
    uint32_t lastGrabMs;
    uint32_t lastFrameMs;
    double rate;  // frames per second, averaged
};

struct av_VI_Module {
    av_VC_Params params;
    uint8_t colourWanted;
    uint8_t betterImage;
    bool started;
    bool pausedAtStart;
    bool encoderMade;
    av_VI_Context local;
    av_VC_Context encoder;
    av_VI_Decoder* source;  // a relayed remote picture, none: the capture pictures
    av_VI_Transmit tx;
    uint8_t iconKind;  // 1 grey, 2 colour, 0 none held
    uint16_t iconSize;
    uint8_t icon[2400];
};
extern av_VI_Module g_vi;

// The pictures the encoder reads: the relayed decoder's, else the capture's working pictures.
uint8_t* av_VI_SourceGrey();
uint16_t* av_VI_SourceColour();
// Applies Better Image for the colour state in force and copies the options into the encoder.
void av_VI_ApplyBetterImage(bool colour);
// Makes the local encoder over the current source (false when it cannot be made).
bool av_VI_Encoder_Make();
// The local context follows the colour state: frame in use, colour-in-use, the source's flag.
void av_VI_UseColour(bool colour);
