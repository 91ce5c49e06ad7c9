// Audio receive and playout: received frames are decoded, timed and queued per source, and the
// scheduler keeps mixed fragments queued at the wave-output device.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "calls/participants.h"
#include "media/audio_capture.h"
#include "media/playout_internal.h"
#include "platform/prompts.h"
#include "transport/log.h"
#include "transport/tick.h"
#include "calls/settings.h"

// Carries received audio from the frame pool through a waiting queue to Accept, which decodes each
// frame, places it on the playout clock g_play.P and hangs it on its source. RunSchedule then
// mixes the active sources into fragments and writes them to the device. When a fragment has been
// played, the device callback flags it and asks for another schedule, which keeps the cycle going
// until no source gives sound. g_play is set up by av_AU_Receive_Start and torn down by
// av_AU_Receive_Stop, while g_ctl and the chosen device table outlast both.
av_AU_PlayoutState g_play;
int32_t frag_queue_target = 50;

namespace {

// Controls kept across starts.
struct Controls {
    bool speakerMute = false;
    int volume = 100;
    double factor = 1.0;
    int32_t method = 0;
    int32_t deviceIndex = -1;
};
Controls g_ctl;

const av_AU_OutputDevice kWaveDevice{plat_WaveOut_Open, plat_WaveOut_Write, plat_WaveOut_Reset, plat_WaveOut_Close};
const av_AU_OutputDevice* g_dev = &kWaveDevice;

void Post(uint32_t code) {
    if (CTimerWnd* w = av_TimerWnd) w->Notify(code, false);
}

// Asks for a schedule unless one is already asked for; any thread.
void RequestSchedule() {
    // Only the first of several requests posts an event, until av_AU_Receive_Schedule clears the
    // flag. Stamping lastSchedule gives that event time to arrive before av_AU_Receive_Watchdog
    // counts it as overdue.
    if (g_play.schedulePending.exchange(true)) return;
    g_play.lastSchedule = av_Tick_Now();
    Post(av_TimerEvent_Playout);
}

// The device thread (or the thread that resets).
void OnPlayed(void*, plat_WaveBuffer* header) {
    auto* f = static_cast<av_AU_FragHead*>(header->user);
    if (f->oneShot) {
        delete f;
        return;
    }
    // The flag is set before the request, so the schedule it leads to finds this fragment ready.
    // Moving it between queues is left to Reclaim, away from the device thread.
    f->done.store(1);
    RequestSchedule();
}

void Initialize() {
    static constexpr plat_WaveFormat kFormat{8000, 1, 16};
    const int err = g_dev->open(&g_play.device, g_ctl.deviceIndex, kFormat, OnPlayed, nullptr);
    if (err != plat_kWaveOK) {
        av_Log_TextInt(0, "!av_AU_Receive_Initialize: waveOutOpen err= ", err);
        g_play.outputOpen = false;
        g_play.device = nullptr;
        plat_Prompt_Message("Failed to open audio output device", plat_PromptIcon::Exclamation);
        return;
    }
    g_play.outputOpen = true;
}

void Shutdown() {
    if (!g_play.outputOpen) return;
    int err = g_dev->reset(g_play.device);
    if (err != plat_kWaveOK) av_Log_TextInt(0, "!av_AU_Receive_Shutdown: waveOutReset err= ", err);
    // Each still-playing answer brings another reset, for at most 100 closes; any other answer
    // ends the loop. The output counts as closed whatever the result.
    for (int tries = 0; tries < 100; tries++) {
        err = g_dev->close(g_play.device);
        if (err != plat_kWaveStillPlaying) break;
        g_dev->reset(g_play.device);
    }
    if (err != plat_kWaveOK) av_Log_TextInt(0, "!av_AU_Receive_Shutdown: waveOutClose err= ", err);
    g_play.outputOpen = false;
    g_play.device = nullptr;
}

// Fragments the device has played go back to the pool; true when any was at the device.
bool Reclaim() {
    bool inFlight = false;
    while (auto* f = static_cast<av_AU_Frag*>(g_play.written.first)) {
        inFlight = true;
        // Fragments are written in queue order, so the first one not yet played ends the walk.
        // inFlight stays true even when all were reclaimed, which tells RunSchedule that the
        // device ran dry rather than was never fed.
        if (!f->done.load()) break;
        av_Queue_Get(&g_play.written);
        av_Queue_Put(&g_play.fragPool, f);
        g_play.queued -= av_AU_kFragTicks;
    }
    return inFlight;
}

// The mix at the volume factor (the product truncated toward zero), through the limiter in place of
// a clamp.
bool Enqueue(av_AU_Frag* f) {
    if (!g_play.outputOpen) return false;
    if (g_ctl.factor != 1.0) {
        // The bounds of 2^24 either way keep the product within int32_t, which a factor of 10
        // could otherwise exceed. A sample of 1001 at 0.5 is 500.5 and becomes 500.
        for (int32_t& s : f->mix) s = static_cast<int32_t>(std::clamp(s * g_ctl.factor, -16777216.0, 16777216.0));
    }
    av_AU_Limit(&g_play.limiter, f->mix, f->samples, av_AU_kFragBytes / 2);
    f->header.data = reinterpret_cast<uint8_t*>(f->samples);
    f->header.length = static_cast<uint32_t>(f->length);
    // OnPlayed reads this pointer back as an av_AU_FragHead, so the head must lie at the very
    // start of av_AU_Frag.
    f->header.user = f;
    const int err = g_dev->write(g_play.device, &f->header);
    if (err != plat_kWaveOK) {
        av_Log_TextInt(0, "!av_AU_Receive_Enqueue: waveOutWrite err= ", err);
        return false;
    }
    return true;
}

// Removes a source from the active list.
void Unlist(av_AU_Source* s) {
    // link addresses the pointer leading to each source, so the head needs no special case.
    for (av_AU_Source** link = &g_play.activeHead; *link; link = &(*link)->nextActive) {
        if (*link != s) continue;
        *link = s->nextActive;
        s->nextActive = nullptr;
        s->inList = 0;
        return;
    }
}

// Returns the source's frames to the pool but leaves it on the active list; MixAll unlists it on
// its next pass. base and maximum stay, as StartSpurt works out its carry from them.
void StopSourceState(av_AU_Source* s) {
    if (s->playing) av_Log_Text2Ints(1, "Stop cP Play, delay d_ave ", s->offset - s->base, s->dAve);
    s->active = 0;
    s->playing = 0;
    s->level = 0;
    if (s->current) av_AU_Receive_ReturnFrame(s->current);
    s->current = nullptr;
    while (auto* f = static_cast<AUFrame*>(av_Queue_Get(&s->queue))) av_AU_Receive_ReturnFrame(f);
}

// A new codec on the source: its registry entry.
void TakeCodec(av_AU_Source* s, uint16_t code) {
    s->codec = code;
    s->decodable = av_AU_Codec_IsSupported(code);
    s->duration = av_AU_Codec_FrameTicks(code);
    s->timeStamped = av_AU_Codec_IsTimestamped(code);
    s->bitsPerSample = static_cast<int16_t>(av_AU_Codec_BitsPerSample(code));
    // Room for 250 ticks of frames, 2.5 seconds: a 20 ms frame lasts 2 ticks, giving 125. The test
    // avoids a division by zero, and Accept refuses such a codec anyway.
    if (s->duration > 0) s->pendingLimit = static_cast<int16_t>(250 / s->duration);
}

void StartSpurt(av_AU_Source* s, uint16_t t) {
    s->active = 1;
    s->playing = 1;
    s->nextExpected = static_cast<uint16_t>(t + s->duration);
    s->dAve = 0;
    // Taken before base changes: how far the last spurt's maximum stood above its base. Half of it
    // delays the new spurt, so a carry of 40 adds 20 ticks; 0 or less, or 250 and more, adds
    // nothing.
    const int16_t carry = static_cast<int16_t>(s->maximum - s->base);
    // A spurt that starts playout is placed a whole target ahead: the scheduler fills the device
    // queue at once, so every fragment mixed before the spurt's next frames can have arrived holds
    // zeros, rather than its first frame repeated and faded while the rest are on their way.
    const int32_t lead = g_play.running ? frag_queue_target - av_AU_kFragTicks : frag_queue_target;
    // base turns sender time into playout time. With P at 1000, a lead of 50 and t at 300 it is
    // 750, so the frame falls at 1050 before any carry.
    s->base = static_cast<int16_t>(g_play.P + lead - t);
    s->offset = (carry > 0 && carry < 250) ? static_cast<int16_t>(s->base + carry / 2) : s->base;
    s->maximum = s->offset;
    // A source stopped but not yet unlisted by MixAll is still linked; adding it again could make
    // it point to itself and the walk never end.
    if (!s->inList) {
        s->nextActive = g_play.activeHead;
        g_play.activeHead = s;
        s->inList = 1;
    }
}

// One received frame; false when it went back to the pool.
bool Accept(AUFrame* f, int32_t now) {
    av_AU_Source* s = f->participant ? f->participant->cP_Audio : nullptr;
    if (!s) return false;
    s->isPrivate = f->isPrivate;
    if (!f->participant->cP_RecvAudio || g_ctl.speakerMute) {
        s->active = 0;
        return false;
    }
    if (f->code == av_AU_kEndOfSpurt) {
        av_Log_Text(1, "Got Silence");
        // Only active falls; playing stays set, so MixAll still asks for the frames already
        // queued.
        s->active = 0;
        return false;
    }
    if (f->code != s->codec) TakeCodec(s, f->code);
    if (!s->decodable || s->duration <= 0) {
        av_Log_Text(1, "!Unknown encoding");
        return false;
    }
    uint32_t bytes = 0;
    if (!av_AU_Codec_Decode(f->code, f->payload, f->length, reinterpret_cast<int16_t*>(f->pcm), &bytes,
                            &s->decoder))
        return false;
    if (s->bitsPerSample == 8) av_AU_ConvertSampleSize(8, f->pcm, &bytes);
    const uint16_t t = s->timeStamped ? f->time : av_AU_Receive_SequenceTime(s, f->time, now);
    f->time = t;
    if (!g_play.running) {
        // The clock must be set before StartSpurt, which places the spurt relative to P.
        g_play.P = now;
        av_Log_TextInt(1, "Begin playout ", now);
    }
    if (s->playing) {
        s->active = 1;
        // The signed 16-bit difference survives a wrap: with 65534 expected, a t of 2 gives 4 and
        // is taken, while 100 against 104 gives -4 and is dropped. A gap ahead is accepted.
        if (static_cast<int16_t>(t - s->nextExpected) < 0) {
            av_Log_Text2Ints(1, "Out of order audio time last ", t, s->nextExpected);
            return false;
        }
        s->nextExpected = static_cast<uint16_t>(t + s->duration);
    } else {
        StartSpurt(s, t);
    }
    s->lastArrival = now;
    f->arrival = now;
    f->pcmStart = f->pcm;
    f->pcmEnd = f->pcm + std::min<uint32_t>(bytes, av_AU_kFramePCMBytes);
    f->read = f->pcmStart;
    f->duration = s->duration;
    f->remaining = s->duration;
    av_Queue_Put(&s->queue, f);
    if (!g_play.running) {
        // running comes first because RunSchedule mixes nothing without it, and the frame is
        // already queued so that the first mix finds it. If a schedule is already pending, that
        // one does the work.
        g_play.running = true;
        if (!g_play.schedulePending.exchange(true)) {
            g_play.lastSchedule = now;
            av_AU_Receive_Schedule();
        }
    }
    return true;
}

// Mixes every playing source into the fragment; answers the loudest level, -1 when none gave sound.
int MixAll(av_AU_Frag* f) {
    int loudest = -1;
    for (av_AU_Source* s = g_play.activeHead; s;) {
        // Read first, because Unlist clears the link of the source it removes.
        av_AU_Source* next = s->nextActive;
        if (s->playing && av_AU_Receive_MixSource(s, f)) {
            loudest = std::max(loudest, static_cast<int>(s->level));
        } else {
            StopSourceState(s);
            Unlist(s);
        }
        s = next;
    }
    return loudest;
}

void RunSchedule(int32_t now) {
    // Runs even when playout has stopped, so that the last fragments still return to the pool.
    const bool inFlight = Reclaim();
    if (!g_play.running) return;
    // The device had fragments but is down to one or none, so the steady run starts over. If
    // nothing was left, the target grows by a fragment while it is below 75 ticks.
    if (inFlight && g_play.queued <= av_AU_kFragTicks) {
        g_play.runOfFrags = 0;
        if (g_play.queued == 0 && frag_queue_target < 75) {
            frag_queue_target += av_AU_kFragTicks;
            av_Log_TextInt(1, "!increase queue duration ", frag_queue_target);
        }
    }
    while (g_play.queued < frag_queue_target) {
        auto* f = static_cast<av_AU_Frag*>(av_Queue_Get(&g_play.fragPool));
        if (!f) {
            av_Log_TextInt(1, "!Couldn't get frag ", g_play.queued);
            break;
        }
        f->fresh = 1;
        // Cleared before the write, since the device thread may set it at any time afterwards.
        f->done.store(0);
        const int loudest = MixAll(f);
        g_play.P = av_Tick_Add(g_play.P, av_AU_kFragTicks);
        if (loudest < 0) {
            g_play.running = false;
            g_play.outputLevel = 0;
            av_Log_Text3Ints(1, "Stop Playout ", frag_queue_target, g_play.fragPool.count, g_play.framePool.count);
            av_Queue_Put(&g_play.fragPool, f);
            return;
        }
        // P has already moved on, so the sound in this fragment is given up, not tried again.
        if (!Enqueue(f)) {
            av_Queue_Put(&g_play.fragPool, f);
            return;
        }
        g_play.queued += av_AU_kFragTicks;
        av_Queue_Put(&g_play.written, f);
        // The 501st fragment in a row without the device running low shortens the target by one
        // fragment, which cuts the delay.
        if (++g_play.runOfFrags > 500) {
            g_play.runOfFrags = 0;
            frag_queue_target -= av_AU_kFragTicks;
            av_Log_TextInt(1, "!Reduce frag_queue_target ", frag_queue_target);
        }
        g_play.outputLevel = loudest;
        Reclaim();
    }
    g_play.lastSchedule = now;
}

}  // namespace

void av_AU_Receive_ReturnFrame(AUFrame* f) {
    f->repeats = 0;
    av_Queue_Put(&g_play.framePool, f);
}

// Null selects the wave device. Enqueue and Shutdown use whichever table is set, so change it only
// while no output is open.
void av_AU_Receive_UseDevice(const av_AU_OutputDevice* device) { g_dev = device ? device : &kWaveDevice; }

void av_AU_Receive_Start() {
    if (g_play.started) {
        if (!g_play.outputOpen) Initialize();
        return;
    }
    g_play.P = 0;
    g_play.queued = 0;
    g_play.runOfFrags = 0;
    g_play.lastSchedule = 0;
    g_play.outputLevel = 0;
    g_play.framesPosted = false;
    g_play.schedulePending = false;
    g_play.running = false;
    g_play.activeHead = nullptr;
    frag_queue_target = 50;
    av_Queue_Initialize(&g_play.framePool, sizeof(AUFrame), av_AU_kFrameCount);
    av_Queue_Initialize(&g_play.received, 0, 0);
    av_Queue_Initialize(&g_play.fragPool, 0, 0);
    av_Queue_Initialize(&g_play.written, 0, 0);
    g_play.frags = new av_AU_Frag[av_AU_kFragCount]();
    for (int i = 0; i < av_AU_kFragCount; i++) {
        av_AU_Frag* f = &g_play.frags[i];
        f->length = av_AU_kFragBytes;
        f->oneShot = 0;
        f->header = plat_WaveBuffer{reinterpret_cast<uint8_t*>(f->samples), av_AU_kFragBytes, 0, f, nullptr};
        av_Queue_Put(&g_play.fragPool, f);
    }
    // Set whether or not the device opens, so that av_AU_Receive_Reopen can try again later.
    g_play.started = true;
    Initialize();
}

void av_AU_Receive_Stop() {
    if (!g_play.started) return;
    // The order matters: the device lets go of the fragments before they are deleted, and the
    // sources return their frames before the frame pool is disposed of.
    Shutdown();
    for (cP* p = av_CP_Head; p; p = p->cP_Next)
        if (p->cP_Audio) StopSourceState(p->cP_Audio);
    for (cP* p = av_CP_Head; p; p = p->cP_Next)
        if (p->cP_Audio) p->cP_Audio->inList = 0, p->cP_Audio->nextActive = nullptr;
    g_play.activeHead = nullptr;
    av_Queue_Dispose(&g_play.written);
    av_Queue_Dispose(&g_play.fragPool);
    av_Queue_Dispose(&g_play.received);
    av_Queue_Dispose(&g_play.framePool);
    delete[] g_play.frags;
    g_play.frags = nullptr;
    g_play.started = false;
    g_play.running = false;
}

void av_AU_Receive_CloseDevice() {
    Shutdown();
    // Reset handed every fragment back as played.
    if (g_play.started) Reclaim();
}

void av_AU_Receive_Reopen() {
    if (g_play.started && !g_play.outputOpen) Initialize();
}

void av_AU_Receive_QueueFrame(cP* p, const uint8_t* payload, uint16_t length, uint16_t code, uint16_t field,
                              bool isPrivate) {
    if (!g_play.started || !p) return;
    if (length > av_AU_kPayloadRoom) {
        av_Log_TextInt(1, "!av_AU_Receive_QueueFrame: payload too long ", length);
        return;
    }
    // With the pool empty the new frame is dropped and those already queued are kept.
    auto* f = static_cast<AUFrame*>(av_Queue_Get(&g_play.framePool));
    if (!f) {
        av_Log_Text(1, "!Couldn't get AUFrame");
        return;
    }
    f->participant = p;
    if (length) std::memcpy(f->payload, payload, length);
    f->length = length;
    f->code = code;
    f->time = field;
    f->isPrivate = isPrivate ? 1 : 0;
    f->repeats = 0;
    av_Queue_Put(&g_play.received, f);
    if (!g_play.framesPosted.exchange(true)) Post(av_TimerEvent_AudioFrames);
}

void av_AU_Receive_ProcessFrames() {
    if (!g_play.started) return;
    while (auto* f = static_cast<AUFrame*>(av_Queue_Get(&g_play.received)))
        if (!Accept(f, av_Tick_Now())) av_AU_Receive_ReturnFrame(f);
    g_play.framesPosted = false;
}

void av_AU_Receive_Schedule() {
    if (!g_play.started) return;
    // Taken first, so that a fragment played while this runs asks for the next schedule.
    g_play.schedulePending = false;
    RunSchedule(av_Tick_Now());
}

void av_AU_Receive_Watchdog() {
    if (!g_play.started || g_play.framesPosted) return;
    const int32_t now = av_Tick_Now();
    // After a whole queue target without a schedule, the device may have played all it was given.
    if (av_Tick_Diff(now, g_play.lastSchedule) <= frag_queue_target) return;
    if (g_play.running) av_Log_Text(1, "!Scheduling from periodic task");
    RequestSchedule();
}

void av_AU_Receive_InitSource(cP* p) {
    if (!p) return;
    if (!p->cP_Audio) {
        p->cP_Audio = new av_AU_Source();
        av_Queue_Initialize(&p->cP_Audio->queue, 0, 0);
    }
    av_AU_Source* s = p->cP_Audio;
    if (s->current || s->queue.first) StopSourceState(s);
    // Unlisting precedes the wipe, which would clear nextActive and cut off the sources behind
    // this one. The queue is carried across because it is initialised only when the source is
    // created.
    if (s->inList) Unlist(s);
    av_AU_Decoder_Release(&s->decoder);
    const av_Queue q = s->queue;
    *s = av_AU_Source{};
    s->queue = q;
}

void av_AU_Receive_FreeSource(cP* p) {
    if (!p || !p->cP_Audio) return;
    av_AU_Source* s = p->cP_Audio;
    StopSourceState(s);
    if (s->inList) Unlist(s);
    // Frames of this participant still waiting to be decoded are dropped with it.
    for (void* it = g_play.received.first; it;) {
        auto* f = static_cast<AUFrame*>(it);
        // Read before the frame is moved, because the pool links it anew.
        it = f->link;
        if (f->participant == p && av_Queue_Get(&g_play.received, f)) av_AU_Receive_ReturnFrame(f);
    }
    av_AU_Decoder_Release(&s->decoder);
    av_Queue_Dispose(&s->queue);
    delete s;
    p->cP_Audio = nullptr;
}

void av_AU_Receive_StopSource(cP* p) {
    if (p && p->cP_Audio) StopSourceState(p->cP_Audio);
}

void av_AU_Receive_SetMute(bool muted) {
    const bool was = g_ctl.speakerMute;
    g_ctl.speakerMute = muted;
    // Only the change to muted stops the sources; Accept then refuses new frames until the mute is
    // lifted.
    if (muted && !was)
        for (cP* p = av_CP_Head; p; p = p->cP_Next) av_AU_Receive_StopSource(p);
}

void av_AU_Receive_SetVolume(int volume) {
    g_ctl.volume = std::min(volume, 1000);
    // A volume of 150 gives 1.5, and the cap of 1000 gives 10. Under method 1 or 2 the volume is
    // recorded but the factor keeps its last value.
    if (g_ctl.method == 0) g_ctl.factor = g_ctl.volume <= 0 ? 0.0 : g_ctl.volume / 100.0;
}

int av_AU_Receive_GetVolume() { return g_ctl.volume; }
int av_AU_Receive_GetLevel() { return g_play.outputLevel; }

void av_AU_Receive_SetPlaybackMethod(int32_t method) {
    // -1 also resets the stored preference; other values outside 0 to 2 become 0 without touching
    // it.
    if (method == -1) {
        method = 0;
        av_Pref_AudioPlaybackMethod_Set(0);
    }
    if (method > 2 || method < 0) method = 0;
    g_ctl.method = method;
}

int32_t av_AU_Receive_GetPlaybackMethod() { return g_ctl.method; }
// Takes effect at the next open, the only time the index is read.
void av_AU_Receive_SetDevice(int32_t index) { g_ctl.deviceIndex = index; }

// Goes straight to the device, past the mix, volume and limiter. The samples are not copied, so
// they must stay valid until played; OnPlayed deletes the head, or this method does when nothing
// was written.
void av_AU_Receive_PlayBuffer(const int16_t* samples, uint32_t bytes) {
    if (!samples || bytes == 0) return;
    auto* h = new av_AU_FragHead();
    h->oneShot = 1;
    h->length = static_cast<int32_t>(bytes);
    h->header = plat_WaveBuffer{reinterpret_cast<uint8_t*>(const_cast<int16_t*>(samples)), bytes, 0, h, nullptr};
    if (!g_play.outputOpen) {
        delete h;
        return;
    }
    const int err = g_dev->write(g_play.device, &h->header);
    if (err != plat_kWaveOK) {
        av_Log_TextInt(0, "!av_AU_Receive_PlayBuffer: waveOutWrite err= ", err);
        delete h;
    }
}

av_AU_PlayoutStatus av_AU_Receive_Status() {
    // av_AU_Receive_Stop disposes of the frame pool, so its count is read only while started.
    return av_AU_PlayoutStatus{g_play.started, g_play.running, g_play.outputOpen, g_play.queued, frag_queue_target,
                               g_play.P, g_play.started ? static_cast<int32_t>(g_play.framePool.count) : 0};
}

int av_AU_Receive_SourceLevel(const cP* p) { return p && p->cP_Audio ? p->cP_Audio->level : 0; }

av_AU_SourceMeter av_AU_Receive_SourceMeter(const cP* p) {
    if (!p || !p->cP_Audio) return {};
    const av_AU_Source* s = p->cP_Audio;
    return {s->level, s->isPrivate != 0, s->playing != 0, s->codec != 0, s->lastArrival};
}
