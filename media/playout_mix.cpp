// Mixing one source into an output fragment, concealment of lost frames, and media time of frames
// that carry a counter in place of a time stamp.
#include <algorithm>
#include <cstring>

#include "media/audio_capture.h"
#include "media/playout_internal.h"
#include "transport/log.h"
#include "transport/tick.h"

namespace {

// Writes into the fragment's wide mix, bytes counted as in the 16-bit fragment.
struct MixCursor {
    av_AU_Frag* frag;
    bool copy;
    int32_t ticksLeft = av_AU_kFragTicks;
    int32_t bytesLeft = av_AU_kFragBytes;
    int32_t* write = nullptr;
};

// Copies the samples, or adds them to those already mixed. The sum is kept wide: the limiter on the
// way to the device keeps it within 16 bits without cutting it flat.
void PutBytes(MixCursor& c, const uint8_t* from, int32_t bytes) {
    const auto* in = reinterpret_cast<const int16_t*>(from);
    if (c.copy) {
        for (int32_t i = 0; i < bytes / 2; i++) c.write[i] = in[i];
        return;
    }
    for (int32_t i = 0; i < bytes / 2; i++) c.write[i] += in[i];
}

void PutSilence(MixCursor& c, int32_t bytes) {
    if (c.copy) std::fill(c.write, c.write + bytes / 2, 0);
}

// Leaves the fragment: a source that wrote into it, or reports sound, owns the rest of it when it
// was first (zeroed, so no earlier fragment's samples are heard).
bool Finish(MixCursor& c, bool sound) {
    const bool wrote = c.bytesLeft < av_AU_kFragBytes;
    if (!sound && !wrote) return false;
    PutSilence(c, c.bytesLeft);
    c.frag->fresh = 0;
    return true;
}

void HalveFrame(av_AU_Source* s, AUFrame* f) {
    auto* p = reinterpret_cast<int16_t*>(f->pcmStart);
    const int32_t n = static_cast<int32_t>(f->pcmEnd - f->pcmStart) / 2;
    for (int32_t i = 0; i < n; i++) p[i] = static_cast<int16_t>(p[i] / 2);
    s->level = static_cast<int16_t>(av_AU_PeakLevel(16, f->pcmStart, static_cast<uint32_t>(n * 2)));
}

void PlayedThrough(AUFrame* f) {
    f->read = f->pcmStart;
    f->remaining = f->duration;
    if (f->repeats < 255) f->repeats++;
}

}  // namespace

bool av_AU_Receive_MixSource(av_AU_Source* s, av_AU_Frag* frag) {
    MixCursor c{frag, frag->fresh != 0};
    c.write = frag->mix;
    uint16_t pos = static_cast<uint16_t>(g_play.P - s->offset);
    const int32_t now = av_Tick_Now();
    while (c.ticksLeft > 0) {
        auto* head = static_cast<AUFrame*>(s->queue.first);
        AUFrame* cur = s->current;
        if (head) {
            int16_t dt = static_cast<int16_t>(pos - head->time);
            if (dt < 0 && cur && cur->repeats > 0 &&
                (s->runCount > 200 || static_cast<int32_t>(av_Queue_CountItems(&s->queue)) > s->pendingLimit)) {
                // Skip the gap: pull the delay in by it.
                s->offset = static_cast<int16_t>(s->offset + dt);
                pos = static_cast<uint16_t>(pos - dt);
                av_Log_Text3Ints(1, "Reduce delay: delta delay pending ", dt, s->offset - s->base,
                                 static_cast<int>(av_Queue_CountItems(&s->queue)));
                dt = 0;
            }
            if (dt >= 0) {
                av_Queue_Get(&s->queue);
                if (cur) av_AU_Receive_ReturnFrame(cur);
                s->current = cur = head;
                s->offset = static_cast<int16_t>(s->offset + dt);
                pos = static_cast<uint16_t>(pos - dt);
                s->maximum = std::max(s->maximum, s->offset);
                s->runCount++;
                cur->remaining = cur->duration;
                cur->read = cur->pcmStart;
                s->level = static_cast<int16_t>(
                    av_AU_PeakLevel(16, cur->pcmStart, static_cast<uint32_t>(cur->pcmEnd - cur->pcmStart)));
                s->dAve = (15 * s->dAve + av_Tick_Diff(now, cur->arrival) + 8) / 16;
            } else if (!cur) {
                return Finish(c, true);
            } else if (cur->repeats > 0 && cur->read == cur->pcmStart && cur->repeats > 1) {
                HalveFrame(s, cur);
            }
        } else if (!cur) {
            s->runCount = 0;
            return Finish(c, s->active != 0);
        } else if (cur->repeats > 0) {
            if (!s->active) return Finish(c, false);
            s->runCount = 0;
            if (cur->read == cur->pcmStart && cur->repeats > 1) {
                if (cur->repeats > 30) {
                    s->active = 0;
                    return Finish(c, false);
                }
                HalveFrame(s, cur);
            }
        }
        // Copying from the current frame.
        const int32_t available = static_cast<int32_t>(cur->pcmEnd - cur->read);
        if (available >= c.bytesLeft) {
            PutBytes(c, cur->read, c.bytesLeft);
            cur->read += c.bytesLeft;
            cur->remaining -= c.ticksLeft;
            c.write += c.bytesLeft / 2;
            c.bytesLeft = 0;
            frag->fresh = 0;
            return true;
        }
        if (available > 0) {
            PutBytes(c, cur->read, available);
            c.ticksLeft -= cur->remaining;
            c.bytesLeft -= available;
            pos = static_cast<uint16_t>(pos + cur->remaining);
            c.write += available / 2;
        } else if (cur->pcmEnd == cur->pcmStart) {
            // A frame without samples stands for silence of its duration, so that time moves on.
            // (One read to its end in the fragment before has nothing left: it is simply through.)
            const int32_t ticks = std::min(std::max(cur->remaining, 1), c.ticksLeft);
            const int32_t bytes = std::min(ticks * 160, c.bytesLeft);
            PutSilence(c, bytes);
            c.ticksLeft -= ticks;
            c.bytesLeft -= bytes;
            pos = static_cast<uint16_t>(pos + ticks);
            c.write += bytes / 2;
        }
        PlayedThrough(cur);
    }
    return Finish(c, true);
}

uint16_t av_AU_Receive_SequenceTime(av_AU_Source* s, uint16_t sequence, int32_t now) {
    const int16_t d = static_cast<int16_t>(sequence - s->lastSequence);
    if (d < 0) {
        av_Log_Text(1, "!Negative seq dif");
        if (s->playing && d >= -4) return static_cast<uint16_t>(s->sequenceClock - 1);
        s->lastSequence = sequence;
        s->sequenceClock = static_cast<uint16_t>(now);
        return s->sequenceClock;
    }
    if (d > 1) av_Log_TextInt(1, "!Lost Packets ", d - 1);
    s->lastSequence = sequence;
    if (s->playing && av_Tick_Diff(now, s->lastArrival) < 100) {
        s->sequenceClock = static_cast<uint16_t>(s->sequenceClock + d * s->duration);
        return s->sequenceClock;
    }
    av_Log_Text2Ints(1, "!Reinitialize seqNum clock ", now, s->lastArrival);
    s->sequenceClock = static_cast<uint16_t>(now);
    return s->sequenceClock;
}
