// Shared state of the playout family: received frames, output fragments, per-source playout.
#pragma once
#include <atomic>
#include <cstdint>

#include "media/audio_capture.h"
#include "media/audio_codec.h"
#include "media/playout.h"
#include "platform/wave_audio.h"
#include "transport/queue.h"

struct cP;

constexpr int32_t av_AU_kFragTicks = 25;
constexpr int32_t av_AU_kFragBytes = 4000;
constexpr int32_t av_AU_kFrameCount = 101;
constexpr int32_t av_AU_kFragCount = 4;
constexpr uint32_t av_AU_kPayloadRoom = av_AU_kFramePCMBytes;

// One received frame: the payload as it came and, once decoded, its samples.
struct AUFrame {
    void* link;
    cP* participant;
    uint8_t* pcmStart;
    uint8_t* pcmEnd;
    uint8_t* read;      // playing position
    int32_t arrival;    // tick
    int32_t duration;   // ticks
    int32_t remaining;  // ticks left to play of this pass
    uint16_t code;
    uint16_t time;  // media time
    uint16_t length;  // payload bytes
    uint8_t isPrivate;
    uint8_t repeats;
    uint8_t payload[av_AU_kPayloadRoom];
    alignas(2) uint8_t pcm[av_AU_kFramePCMBytes];
};

// The part shared by fragments and one-shot buffers: the callback tells them apart by oneShot.
struct av_AU_FragHead {
    void* link;
    plat_WaveBuffer header;
    uint8_t oneShot;
    uint8_t fresh;
    std::atomic<uint8_t> done;
    int32_t length;
};

struct av_AU_Frag : av_AU_FragHead {
    int16_t samples[av_AU_kFragBytes / 2];  // as written to the device: the mix, at the volume, limited
    int32_t mix[av_AU_kFragBytes / 2];      // the sources added up, wider than 16 bits so none is cut
};

struct av_AU_Source {
    uint8_t decodable;
    uint8_t isPrivate;
    uint16_t lastSequence;
    int16_t level;
    av_AU_Source* nextActive;
    uint32_t codec;
    int32_t duration;
    int16_t bitsPerSample;
    uint8_t timeStamped;
    uint8_t active;
    uint8_t playing;
    uint32_t runCount;
    int32_t lastArrival;
    uint16_t sequenceClock;
    uint16_t nextExpected;
    int16_t offset;
    int16_t base;
    int16_t maximum;
    int16_t pendingLimit;
    int32_t dAve;
    AUFrame* current;
    av_Queue queue;
    av_AU_Decoder decoder;
    uint8_t inList;
};

struct av_AU_PlayoutState {
    bool started = false;
    int32_t P = 0;
    int32_t queued = 0;
    int32_t runOfFrags = 0;
    std::atomic<int32_t> lastSchedule{0};
    int32_t outputLevel = 0;
    std::atomic<bool> framesPosted{false};
    std::atomic<bool> schedulePending{false};
    bool running = false;
    bool outputOpen = false;
    plat_WaveOut* device = nullptr;
    av_Queue framePool;
    av_Queue received;
    av_Queue fragPool;
    av_Queue written;
    av_AU_Source* activeHead = nullptr;
    av_AU_Frag* frags = nullptr;
    av_AU_Limiter limiter;  // between the mix at the volume and the device
};

extern av_AU_PlayoutState g_play;
extern int32_t frag_queue_target;

// Mixes one source into the fragment at the playout clock; true when it gave sound.
bool av_AU_Receive_MixSource(av_AU_Source* s, av_AU_Frag* f);
// The media time of a frame of a code without time stamp.
uint16_t av_AU_Receive_SequenceTime(av_AU_Source* s, uint16_t sequence, int32_t now);
void av_AU_Receive_ReturnFrame(AUFrame* f);
