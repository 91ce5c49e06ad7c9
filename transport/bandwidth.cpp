#include "transport/bandwidth.h"

#include <cstdint>
#include <cstring>

#include "platform/host.h"
#include "transport/buckets.h"
#include "transport/bytes.h"
#include "transport/datagram.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/routing.h"
#include "transport/routing_db.h"
#include "transport/tick.h"
#include "transport/upcalls.h"

namespace {

constexpr int32_t kNeverTicks = 0x7FFFFFFF;
constexpr int32_t kReceiveExpiry = 3000;      // ticks a neighbour-receive record lives without traffic
constexpr int32_t kRatesPeriod = 100;         // ticks between two computations of the total rates
constexpr uint32_t kFastStartCeiling = 1024000;  // bits per second where a neighbour's fast start ends
constexpr uint8_t kRepeats = 4;

// The module's own state: the last computation of the total rates.
struct RatesState {
    bool made = false;
    int32_t stamp = 0;   // tick
    uint32_t send = 0;   // 0.1 kbit/s
    uint32_t receive = 0;
};
RatesState g_rates;

// Reports to any one host are limited, so that probes sent in a partner's name cannot spend much
// of the budget towards it. Each host has a budget of report bytes: 400 at most, one more every
// tick, and a quarter of each probe's padding. A padded probe (a fast start asks one per round
// trip, however short) pays for its report many times over; small probes, whose report is larger
// than they are, get twenty reports at once and then five a second. A partner's probe left
// unanswered reads to it as congestion, so nothing a partner sends of itself meets the limit. Only
// partners are answered, so a few slots are enough; the one refilled longest ago is taken over.
constexpr int kAnswerHosts = 32;
constexpr int32_t kAnswerBurst = 20 * av_BW_kBWRSize;  // bytes
constexpr int32_t kQuietTicks = 100;  // at most one log line a second about unanswered probes

struct AnswerBudget {
    uint32_t ip = 0;     // network order; 0: unused
    int32_t bytes = 0;
    int32_t stamp = 0;   // tick of the last refill
};
struct AnswerState {
    AnswerBudget hosts[kAnswerHosts];
    uint32_t unanswered = 0;  // probes left unanswered since the last log line
    int32_t logged = 0;       // tick of that line
};
AnswerState g_answers;

int LastByte(uint32_t ipNet) { return static_cast<int>(plat_Net_NetToHost32(ipNet) & 255); }

int32_t Never(int32_t now) { return av_Tick_Add(now, kNeverTicks); }

// A deadline set to never more than half the tick range ago would read as passed: keep it never.
void KeepNever(int32_t now, int32_t* deadline) {
    if (av_Tick_Diff(*deadline, now) > kNeverTicks / 2 || av_Tick_Diff(now, *deadline) > kNeverTicks / 2)
        *deadline = Never(now);
}

int32_t Clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}
uint32_t ClampRate(int64_t v) { return v < 0 ? 0u : v > INT32_MAX ? uint32_t(INT32_MAX) : uint32_t(v); }
int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

void SetNeighbourRate(av_BW_Neighbour* n, uint32_t rate) {
    n->rate = rate;
    n->rateK = static_cast<uint16_t>(rate / 1024 > 0xFFFE ? 0xFFFE : rate / 1024);
    av_BW_Bucket_SetRate(&n->bucket, rate, av_BW_kNeighbourDepthMs, true);
}

// A fast start's padded probes go one at a time, each once the report of the one before is back,
// so however fast a short round trip lets them follow each other they cannot have filled the path.
// Paid for at a rate no sample has measured yet, they would keep this node's own data waiting for
// seconds after the fast start ends: their debt goes with it. Bytes lost in a sample that measured
// the path are the sign that the fast start went past what the path carries: the path is given
// about a round trip plus a second of the rate reached, as for a report gone missing, so the debt
// stays up to that.
void EndFastStart(av_BW_Neighbour* n, bool pathFull) {
    n->fastStart = 0;
    n->padding = 0;
    n->probeInterval = 500;
    const int64_t most = pathFull ? -(int64_t(n->rttAvg) / 100 + 100) * n->bucket.increment : 0;
    if (n->bucket.level < most) n->bucket.level = Clamp32(most);
}

// The fields of a report, host order.
struct Report {
    int32_t sendTime;   // d: echoed probe send time
    uint32_t echoSent;  // e: echoed byte count
    uint32_t time;      // f: arrival of the probe at the reporter
    uint32_t received;  // g: bytes the reporter has received from this node
};

// The differences between a report and the last accepted one, and the rates they give.
struct Sample {
    int32_t df, dg, de;
    int32_t inFlight;
    int64_t l, m;  // receive and send rate, bits per second
};

void StoreReport(av_BW_Neighbour* n, const Report& r) {
    n->lastEchoSent = r.echoSent;
    n->lastReceived = r.received;
    n->lastReportTime = r.time;
}

void FirstReport(dbND* nd, const Report& r) {
    av_BW_Neighbour* n = &nd->bw;
    n->firstReport = 1;
    StoreReport(n, r);
    n->totalReceived = r.received;
    n->fastStart = 1;
    n->padding = 500;
    n->clockOffset = av_Tick_Diff(static_cast<int32_t>(r.time), r.sendTime);
    n->owBaseline = 0;
    n->peakEstimate = 0;
    n->uncongested = 0;
    n->owAvg = 0;
    n->owDev = 0;
    n->smoothedRate = 0;
    av_BW_BWM_Write(nd);
}

// Round trip, one-way trend and congestion; answers whether the path looks congested.
bool Estimate(av_BW_Neighbour* n, const Report& r, const Sample& s, int32_t now) {
    const int64_t o = int64_t(av_Tick_Diff(now, r.sendTime)) * 100;
    int64_t t = (int64_t(av_Tick_Diff(static_cast<int32_t>(r.time), r.sendTime)) - n->clockOffset) * 100;
    if (!n->rttInit) {
        n->rttInit = 1;
        n->rttAvg = n->rttMin = n->rttMax = Clamp32(o);
        n->owAvg = Clamp32(t);
        n->owDev = Clamp32(Abs(t));
        return false;
    }
    n->rttAvg = Clamp32((o + 31 * int64_t(n->rttAvg) + 16) / 32);
    if (o > n->rttMax) {
        n->rttMax = Clamp32(o);
        n->reportTimeout = n->rttMax / 100 + 5;
    } else if (o < n->rttMin) {
        n->rttMin = Clamp32(o);
    }
    if (o <= n->rttAvg) n->owBaseline = Clamp32((31 * int64_t(n->owBaseline) + t + 16) / 32);
    t -= n->owBaseline;
    n->smoothedRate = ClampRate((15 * int64_t(n->smoothedRate) + s.l) / 16);
    // Samples taken while this node sent little say little about the path: they weigh less.
    int64_t a = 20;
    if (s.m / 10 > int64_t(n->smoothedRate) / 20) {
        a = int64_t(n->smoothedRate) / (s.m / 10);
        if (a < 9) a = 1;
        else if (a == 9) a = 5;
    }
    n->owDev = Clamp32((310 * int64_t(n->owDev) + a * Abs(t - n->owAvg)) / (a + 310));
    n->owAvg = Clamp32((150 * int64_t(n->owAvg) + a * t) / (a + 150));
    const bool congested = t > int64_t(n->owAvg) + 3 * int64_t(n->owDev) / 2 + 200;
    if (!congested) {
        n->uncongested++;
        if (s.l > int64_t(n->peakEstimate)) n->peakEstimate = ClampRate((int64_t(n->peakEstimate) + s.l) / 2);
    }
    n->peakEstimate -= n->peakEstimate / 256;
    return congested;
}

// Too few ticks or bytes since the last accepted report: in fast start probe again, unless bytes
// went missing.
void SmallSample(dbND* nd, const Sample& s) {
    av_BW_Neighbour* n = &nd->bw;
    if (!n->fastStart) return;
    if (s.de - s.dg < 200) {
        av_BW_BWM_Write(nd);
        return;
    }
    av_Log_Text2Ints(2, "!!!Lost Bytes S R ", s.de, s.dg);
    EndFastStart(n, false);
}

void FastStartStep(dbND* nd, const Sample& s) {
    av_BW_Neighbour* n = &nd->bw;
    int64_t rate = int64_t(n->rate) + (s.l - int64_t(n->rate)) / 2;
    if (rate < av_BW_kMinRate) rate = av_BW_kMinRate;
    SetNeighbourRate(n, ClampRate(rate));
    if (s.l > int64_t(n->rate) && n->lostBytes < 200 && s.l < kFastStartCeiling) {
        n->padding = 1000;
        const int64_t k = s.l / 1024;
        if (k > 0 && (int64_t(n->rttAvg) / 100) * (k * 2) * 10 / 8 >= 1000)
            n->probeInterval = static_cast<int32_t>(8000 / (k * 20));
        av_BW_BWM_Write(nd);
        return;
    }
    if (n->lostBytes > 200) av_Log_TextInt(2, "!!!Lost Bytes", n->lostBytes);
    EndFastStart(n, n->lostBytes >= 200);
}

void Adjust(av_BW_Neighbour* n, const Report& r, const Sample& s, bool congested, int32_t now) {
    const int64_t P = int64_t(s.dg) * 1000 / s.de;
    int64_t loss = 1000 - P;
    if (loss < 0) loss = 0;
    n->loss = static_cast<int16_t>(loss);
    n->avgLoss = static_cast<int16_t>((loss + 15 * int64_t(n->avgLoss)) / 16);
    int64_t C = n->rate;
    n->triggerSize = static_cast<uint32_t>(3 * C / 8);
    if (P >= 1000) {
        if (C * 1000 < s.m * 1250 && !congested) {
            const bool nearPeak = C * 1000 > 950 * int64_t(n->peakRate) || C * 1000 > 950 * int64_t(n->peakEstimate);
            C = (C + 3072) * (nearPeak ? 1020 : 1200) / 1000;
        }
    } else {
        const int64_t p = P < 500 ? 500 : P;
        C = (C + 3072) * p / 980;
        if (C > int64_t(n->peakRate) && p < 980) C = n->peakRate;
    }
    if (congested) {
        C = C * 80 / 100;
        if (C > int64_t(n->peakEstimate) && n->uncongested > 5) C = n->peakEstimate;
    }
    if (C < av_BW_kMinRate) C = av_BW_kMinRate;
    if (C > INT32_MAX / 2) C = INT32_MAX / 2;
    n->rate = static_cast<uint32_t>(C);
    n->rateK = static_cast<uint16_t>(C / 1024 > 0xFFFE ? 0xFFFE : C / 1024);
    // The bytes still in flight are paid for before the next probe.
    int64_t E = C;
    const int32_t ahead = av_Tick_Diff(n->nextTrigger, now);
    if (ahead > 50) {
        E = (int64_t(av_Tick_Diff(n->nextTrigger, r.sendTime)) * C - int64_t(s.inFlight) * 800) / ahead;
        if (E < av_BW_kMinRate) E = av_BW_kMinRate;
        if (E > 2 * C) E = 2 * C;
    }
    av_BW_Bucket_SetRate(&n->bucket, static_cast<uint32_t>(E), av_BW_kNeighbourDepthMs, true);
}

void Accept(av_BW_Neighbour* n, const Report& r, const Sample& s) {
    StoreReport(n, r);
    n->totalReceived += static_cast<uint32_t>(s.dg);
    int64_t lost = int64_t(n->lostBytes) + s.de - s.dg;
    if (lost > 0) lost -= lost / 64;
    n->lostBytes = Clamp32(lost);
    n->sendRateK = static_cast<uint16_t>(s.m / 1024 > 0xFFFF ? 0xFFFF : s.m / 1024);
    if (s.l > int64_t(n->peakRate))
        n->peakRate = n->peakRate == 0 ? ClampRate(s.l) : ClampRate((int64_t(n->peakRate) + s.l) / 2);
}

// The estimator, for a report that arrived from the neighbour it belongs to.
void OnReport(dbND* nd, const Report& r, int32_t now) {
    av_BW_Neighbour* n = &nd->bw;
    // Any report ends a pause, also one of an earlier probe that came too late to count: it proves
    // the neighbour hears this node and answers. Waiting for the answer to the latest probe alone
    // would keep a peer that stalled for a moment silent until the next probe, seconds away.
    if (r.sendTime == n->lastProbe || n->bucket.paused) {
        n->repeats = kRepeats;
        n->reportDeadline = Never(now);
        if (n->bucket.paused) {
            av_Log_TextInt(2, "!!!Resuming outgoing data to ", LastByte(nd->ip));
            av_BW_Bucket_Resume(&n->bucket);
        }
    }
    if (!n->firstReport) {
        FirstReport(nd, r);
        return;
    }
    Sample s;
    s.df = av_Tick_Diff(static_cast<int32_t>(r.time), static_cast<int32_t>(n->lastReportTime));
    s.dg = static_cast<int32_t>(r.received - n->lastReceived);
    s.de = static_cast<int32_t>(r.echoSent - n->lastEchoSent);
    s.inFlight = static_cast<int32_t>(n->bytesSent - r.echoSent);
    const int64_t span = s.df > 0 ? s.df : 1;
    s.l = int64_t(s.dg) * 800 / span;
    s.m = int64_t(s.de) * 800 / span;
    if (s.df < 0 || s.dg < 0 || s.de < 0) {
        StoreReport(n, r);
        return;
    }
    const bool congested = Estimate(n, r, s, now);
    n->delayRising = congested ? 1 : 0;
    if (s.df < 15 || s.de < 500 || (s.df < 100 && s.de < 2000)) {
        SmallSample(nd, s);
        return;
    }
    Accept(n, r, s);
    if (n->fastStart)
        FastStartStep(nd, s);
    else
        Adjust(n, r, s, congested, now);
}

// Whether the host may have a report of this probe now; takes it from its budget when it may.
bool AnswerAllowed(uint32_t ip, uint16_t probeLength, int32_t now) {
    AnswerBudget* slot = nullptr;
    for (AnswerBudget& b : g_answers.hosts) {
        if (b.ip == ip) {
            slot = &b;
            break;
        }
        if (!slot || b.ip == 0 || (slot->ip != 0 && av_Tick_Diff(b.stamp, slot->stamp) < 0)) slot = &b;
    }
    if (slot->ip != ip) *slot = AnswerBudget{ip, kAnswerBurst, now};
    const int32_t elapsed = av_Tick_Diff(now, slot->stamp);
    const int64_t earned = (elapsed < 0 ? kAnswerBurst : int64_t(elapsed)) + (probeLength - av_BW_kBWMHeader) / 4;
    const int64_t bytes = int64_t(slot->bytes) + earned;
    slot->bytes = static_cast<int32_t>(bytes > kAnswerBurst ? kAnswerBurst : bytes);
    slot->stamp = now;
    if (slot->bytes < av_BW_kBWRSize) return false;
    slot->bytes -= av_BW_kBWRSize;
    return true;
}

// A probe left unanswered is counted; what was left is logged at most once a second, so that a
// flood of probes is no flood of log lines.
void Unanswered(const char* why, uint32_t ip) {
    const int32_t now = av_Tick_Now();
    g_answers.unanswered++;
    if (g_answers.logged != 0 && av_Tick_Diff(now, g_answers.logged) < kQuietTicks) return;
    av_Log_Text2Ints(3, why, LastByte(ip), static_cast<int>(g_answers.unanswered));
    g_answers.unanswered = 0;
    g_answers.logged = now == 0 ? 1 : now;
}

void Answer(const av_Net_Datagram* probe) {
    if (AnswerAllowed(probe->srcIP, probe->length, av_Tick_Now()))
        av_BW_BWR_Write(probe);
    else
        Unanswered("BWM answers to the host spent; host, unanswered probes ", probe->srcIP);
}

// A partner: this node sends to that address and port, or has a call with it (whose route may
// not be made yet). Anyone else is a stranger, whose probes are neither counted nor answered.
bool IsPartner(uint32_t ip, uint16_t port) {
    if (av_RFP_dbND_Find(ip, port)) return true;
    return av_Upcalls.isCallPeer && av_Upcalls.isCallPeer(ip, port);
}

// A record for a partner; with every record taken, the one of a host that is no partner any more
// and was heard from longest ago gives way.
dbNS* ReceiveRecord(uint32_t ip, uint16_t port) {
    if (dbNS* ns = av_RFP_dbNS_Create(ip, port)) return ns;
    dbNS* oldest = nullptr;
    for (dbNS* x = av_RFP_dbNS_List; x; x = x->next)
        if (!IsPartner(x->ip, x->port) && (!oldest || av_Tick_Diff(x->lastReceive, oldest->lastReceive) < 0))
            oldest = x;
    if (!oldest) return nullptr;
    av_RFP_dbNS_Delete(oldest);
    return av_RFP_dbNS_Create(ip, port);
}

void Credit(dbNS* ns, const av_Net_Datagram* d) {
    ns->meter.total += static_cast<uint32_t>(d->length);
    ns->lastReceive = d->arrivalTick;
    ns->expiry = av_Tick_Add(d->arrivalTick, kReceiveExpiry);
}

void ChargeBits(av_BW_Bucket* b, uint32_t bytes) {
    b->level = Clamp32(int64_t(b->level) - int64_t(bytes) * 8);
}

// The path is given no tokens for about a round trip plus a second. A node that has been sending
// less than a quarter of its rate while it waited for the report (speech on a fast path) could not
// have filled the path itself: it pays a round trip plus a second of what it sent, not of its rate,
// which would refuse a second of its traffic whenever reports go missing at random; the rate
// estimate answers congestion that others make. What it sent is measured since the probe now
// unanswered, not taken from the last report: that one may be seconds old and measure a fast
// start's padded probes, many times what the node sends once they end. A node that uses its rate
// pays the whole second. A debt already larger stays.
void StopForASecond(av_BW_Neighbour* n, int32_t now) {
    const int32_t waited = av_Tick_Diff(now, n->lastProbe);
    // What it sent while it waited, bits per second.
    const int64_t sending = waited > 0 ? int64_t(n->bytesSent - n->bytesAtProbe) * 800 / waited : 0;
    int64_t perTick = n->bucket.increment;
    if (sending * 4 < int64_t(n->rate) && sending * 10 / 1000 < perTick) perTick = sending * 10 / 1000;
    const int64_t debt = -(int64_t(n->rttAvg) / 100 + 100) * perTick;
    if (debt < n->bucket.level) n->bucket.level = Clamp32(debt);
}

// How many reports must go missing in a row before chance alone is an unlikely cause (below one
// in a thousand), at least 2, when a share 'loss' per mille of what this node sends is lost: a
// probe and its report, one each way, are lost about twice as often. Never more than can go missing
// before the pause. A path losing a fifth or more of what it is sent is not losing it at random but
// full: there the repeated probe's report missing too is evidence enough.
constexpr int32_t kCongestedLoss = 200;  // per mille

int MissingBeyondChance(int32_t loss) {
    if (loss >= kCongestedLoss) return 2;
    const int64_t q = loss <= 0 ? 0 : 2 * int64_t(loss);  // per mille
    int64_t chance = q * q / 1000;  // per mille, two in a row
    int k = 2;
    while (chance >= 1 && k < kRepeats) {
        chance = chance * q / 1000;
        k++;
    }
    return k;
}

void ProbeTriggers(dbND* nd, int32_t now) {
    av_BW_Neighbour* n = &nd->bw;
    KeepNever(now, &n->reportDeadline);
    if (!av_Tick_After(now, n->reportDeadline)) {
        const bool dataDue = static_cast<int32_t>(n->bytesSent - n->triggerPoint) > 0;
        if (dataDue || av_Tick_Reached(now, n->nextTrigger)) av_BW_BWM_Write(nd);
        return;
    }
    // The report is overdue.
    n->overdue++;
    if (n->repeats > 0) {
        // A missing report is taken for congestion, and the path given no tokens for about a round
        // trip plus a second, only with evidence of it: more reports missing in a row than the
        // loss the reports measure would lose by chance (at least the repeated probe's too), or
        // the last report finding the one-way delay rising. Probes and reports lost at random on
        // a path that is not congested cost no speech: the probe is only repeated.
        const int missing = kRepeats - n->repeats + 1;
        // The average moves slowly from the 0 it starts at: the last report's loss counts too.
        const int32_t loss = n->loss > n->avgLoss ? n->loss : n->avgLoss;
        const bool evidence = missing >= MissingBeyondChance(loss) || n->delayRising;
        if (n->probeCount > 10 && evidence) StopForASecond(n, now);
        av_BW_BWM_Write(nd);
        n->repeats--;
        return;
    }
    if (!n->bucket.paused) {
        av_Log_TextInt(2, "!!!Pausing outgoing data to ", LastByte(nd->ip));
        n->triggerSize = av_BW_kNever;
        av_BW_Bucket_Pause(&n->bucket);
    }
    n->reportDeadline = Never(now);
}

void DestinationSteps(int32_t now) {
    for (dbS* s = av_RFP_dbS_List; s; s = s->next) {
        dbAC* r = s->dbS_active_AC;
        if (!r || !r->direct) continue;
        for (dbD* d = r->first; d; d = d->next) {
            if (d->localDest) continue;
            KeepNever(now, &d->bw.fastStartNext);
            if (av_Tick_Reached(now, d->bw.fastStartNext) && av_BW_FastStart_Step(d) && av_RFP_ConsREQ_UpdateRate(r))
                av_RFP_REQ_Send(r, nullptr);
            av_BW_Delayed_FlushADT(d);
            av_BW_Delayed_FlushData(d);
        }
    }
}

uint16_t StoredRate(const dbD* d) { return d->reqLength >= av_RFP_kREQHeader ? av_Get16(d->req + 22) : 0; }

void SetStoredRate(dbD* d, uint16_t rate) {
    if (d->reqLength >= av_RFP_kREQHeader) av_Put16(d->req + 22, rate);
}

// Answers whether the forwarded rate changed.
bool Forward(dbD* d, uint16_t rate) {
    const bool changed = rate != d->bw.forwardedRate;
    d->bw.forwardedRate = rate;
    return changed;
}

}  // namespace

// ---- Neighbour state ----

void av_BW_Neighbour_Init(av_BW_Neighbour* state, uint32_t rate) {
    if (!state) return;
    const int32_t now = av_Tick_Now();
    if (rate == 0) rate = av_BW_kDefaultRate;
    // The bucket is taken out of the refill list before the record is cleared.
    av_BW_Bucket_Remove(&state->bucket);
    *state = av_BW_Neighbour{};
    state->rate = rate;
    state->rateK = static_cast<uint16_t>(rate / 1024);
    state->probeInterval = 500;
    state->reportTimeout = 150;
    state->padding = 0;
    state->triggerSize = av_BW_kNever;
    state->triggerPoint = av_BW_kNever;
    state->nextTrigger = av_Tick_Add(now, state->probeInterval);
    state->reportDeadline = Never(now);
    state->repeats = kRepeats;
    av_BW_Bucket_Add(&state->bucket, rate, av_BW_kNeighbourDepthMs, true);
}

// ---- Probes and reports ----

void av_BW_BWM_Write(dbND* nd) {
    if (!nd || nd->ip == av_Net_LocalIP || !av_RFP_Port_IsOpen()) return;
    auto* buffer = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    if (!buffer) return;
    av_BW_Neighbour* n = &nd->bw;
    const int32_t now = av_Tick_Now();
    const uint16_t size = static_cast<uint16_t>(n->padding + av_BW_kBWMHeader);
    n->lastProbe = now;
    n->nextTrigger = av_Tick_Add(now, n->probeInterval);
    n->reportDeadline = av_Tick_Add(now, n->reportTimeout);
    n->probeCount++;
    buffer->data = buffer->area;
    uint8_t* p = buffer->data;
    std::memset(p, 0, size);
    av_Put16(p, av_RFP_Header_Word(av_RFP_kClassBWM, size / 4));
    av_Put16(p + 2, n->rateK);
    av_Put32(p + 4, static_cast<uint32_t>(now));
    av_BW_Charge_Neighbour(nd, size);
    av_Put32(p + 8, n->bytesSent);
    buffer->length = size;
    av_Net_Udp_Send(buffer, &av_RFP_Socket, nd->ip, nd->port);
    n->bytesAtProbe = n->bytesSent;
    n->triggerPoint = n->bytesSent + n->triggerSize;
}

void av_BW_BWM_Receive(av_Net_Datagram* d) {
    if (!d) return;
    if (!d->data || d->length < av_BW_kBWMHeader) {
        av_Log_TextInt(1, "!BWM too short, bytes ", d->length);
        av_Net_Datagram_Release(d);
        return;
    }
    if (av_Get16(d->data + 2) == av_BW_kDeletedRate || !d->neighbour) {
        av_RFP_Deferred_Queue(d);
        return;
    }
    Answer(d);
    av_Net_Datagram_Release(d);
}

void av_BW_BWM_Deferred(av_Net_Datagram* d) {
    if (!d || !d->data || d->length < av_BW_kBWMHeader) return;
    dbNS* ns = av_RFP_dbNS_Find(d->srcIP, d->srcPort);
    if (av_Get16(d->data + 2) == av_BW_kDeletedRate) {
        if (ns) {
            d->neighbour = nullptr;
            av_RFP_dbNS_Delete(ns);
        }
        return;
    }
    if (ns) return;  // made in the meantime: the probe has been counted
    if (!IsPartner(d->srcIP, d->srcPort)) {
        Unanswered("BWM from a host with no call or route; host, unanswered probes ", d->srcIP);
        return;
    }
    av_Log_TextInt(3, "creating dbNS for ", LastByte(d->srcIP));
    ns = ReceiveRecord(d->srcIP, d->srcPort);
    // With every record a partner's, the probe is still answered, from no count.
    if (ns) {
        Credit(ns, d);
        d->neighbour = ns;
    }
    Answer(d);
}

void av_BW_BWR_Write(const av_Net_Datagram* probe) {
    if (!probe || !probe->data || probe->length < av_BW_kBWMHeader || !av_RFP_Port_IsOpen()) return;
    auto* buffer = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    if (!buffer) return;
    buffer->data = buffer->area;
    uint8_t* p = buffer->data;
    av_Put16(p, av_RFP_Header_Word(av_RFP_kClassBWR, av_BW_kBWRSize / 4));
    av_Put16(p + 2, 0);
    std::memcpy(p + 4, probe->data + 4, 8);  // the probe's send time and byte count, as they came
    av_Put32(p + 12, static_cast<uint32_t>(probe->arrivalTick));
    av_Put32(p + 16, probe->neighbour ? probe->neighbour->meter.total : 0);
    buffer->length = av_BW_kBWRSize;
    av_Net_Udp_Send(buffer, &av_RFP_Socket, probe->srcIP, probe->srcPort);
    av_BW_Charge_Address(probe->srcIP, probe->srcPort, av_BW_kBWRSize);
}

void av_BW_BWR_Receive(av_Net_Datagram* d) {
    if (!d) return;
    dbND* nd = nullptr;
    if (!d->data || d->length < av_BW_kBWRSize)
        av_Log_TextInt(1, "!BWR too short, bytes ", d->length);
    else
        nd = av_RFP_dbND_Find(d->srcIP, d->srcPort);
    if (nd) {
        Report r;
        r.sendTime = static_cast<int32_t>(av_Get32(d->data + 4));
        r.echoSent = av_Get32(d->data + 8);
        r.time = av_Get32(d->data + 12);
        r.received = av_Get32(d->data + 16);
        const int32_t now = av_Tick_Now();
        // A report can only echo a probe that left already, and no more bytes than were sent.
        if (av_Tick_After(r.sendTime, now) || static_cast<int32_t>(nd->bw.bytesSent - r.echoSent) < 0)
            av_Log_TextInt(1, "!BWR echoes no probe of ours from ", LastByte(d->srcIP));
        else
            OnReport(nd, r, now);
    }
    av_Net_Datagram_Release(d);
}

// ---- Tick ----

void av_BW_Tick() {
    if (!av_RFP_Port_IsOpen()) return;
    const int32_t now = av_Tick_Now();
    for (dbND* nd = av_RFP_dbND_List; nd; nd = nd->next)
        if (nd->ip != av_Net_LocalIP) ProbeTriggers(nd, now);
    DestinationSteps(now);
}

// ---- Charges ----

void av_BW_Charge_Neighbour(dbND* nd, uint32_t bytes) {
    if (!nd) return;
    ChargeBits(&nd->bw.bucket, bytes);
    nd->bw.bytesSent += bytes;
}

void av_BW_Charge_Source(dbS* s, uint32_t bytes) {
    if (s) av_BW_Charge_Neighbour(s->dbS_REQ_ND, bytes);
}

void av_BW_Charge_Destination(dbD* d, uint32_t bytes) {
    if (!d) return;
    ChargeBits(&d->bw.bucket, bytes);
    av_BW_Charge_Neighbour(d->prevHopND, bytes);
}

void av_BW_Charge_Address(uint32_t ip, uint16_t port, uint32_t bytes) {
    // Only that address's own record pays: what goes to a host this node does not send to (the
    // first messages of a call, an answer to a stranger's Hello) is nobody's partner's budget.
    if (dbND* nd = av_RFP_dbND_Find(ip, port)) ChargeBits(&nd->bw.bucket, bytes);
}

// ---- Destinations ----

bool av_BW_Rate_Request(dbD* d) {
    if (!d) return false;
    av_BW_DestState& b = d->bw;
    uint32_t r = StoredRate(d);
    if (d->localDest && !d->localSource) {
        if (r == b.requestedRate) return false;
        b.requestedRate = static_cast<uint16_t>(r);
        return true;
    }
    if (r == b.requestedRate) return av_BW_Rate_Adjust(d);
    const int32_t now = av_Tick_Now();
    b.requestedRate = static_cast<uint16_t>(r);
    if (b.fastStartArmed) {
        b.fastStartArmed = 0;
        b.fastStartNext = av_Tick_Add(now, 100);
    }
    if (d->dbD_dbND) {
        const uint32_t most = uint32_t(d->dbD_dbND->bw.rateK) * 120 / 100;
        if (r > most) r = most;
    }
    av_BW_Bucket_SetRate(&b.bucket, r * 1024, av_BW_kDestDepthMs, false);
    b.offeredBytes = b.admittedBytes = 0;
    b.periodStart = now;
    SetStoredRate(d, static_cast<uint16_t>(r));
    return Forward(d, static_cast<uint16_t>(r));
}

bool av_BW_Rate_Adjust(dbD* d) {
    if (!d) return false;
    av_BW_DestState& b = d->bw;
    const int32_t now = av_Tick_Now();
    int64_t R = b.bucket.rate;
    const int64_t requested = int64_t(b.requestedRate) * 1024;
    const int32_t elapsed = av_Tick_Diff(now, b.periodStart);
    if (elapsed > 100) {
        const int64_t offered = b.offeredBytes, admitted = b.admittedBytes;
        int64_t refused = int64_t(b.refusedBytes) + offered - admitted;
        refused -= refused / 64;
        b.refusedBytes = ClampRate(refused);
        b.offeredBytes = b.admittedBytes = 0;
        b.periodStart = now;
        b.admittedRate = static_cast<uint32_t>(admitted * 8 / (int64_t(elapsed) * 10));
        const int64_t A = offered * 800 / elapsed;
        // More than 60 percent of the rate is offered: follow what got through.
        if (R * 60 < A * 100) {
            int64_t p = admitted * 100 / offered;
            if (p >= 100)
                p = b.refusedBytes >= 2000 ? 120 : 200;
            else if (p < 75)
                p = 75;
            R = R * p / 95;
        }
    }
    if (R > requested) R = requested;
    if (R < 3072) R = 3072;
    if (d->dbD_dbND) {
        const int64_t most = int64_t(d->dbD_dbND->bw.rate) * 110 / 100;
        if (R > most) R = most;
    }
    av_BW_Bucket_SetRate(&b.bucket, static_cast<uint32_t>(R), av_BW_kDestDepthMs, false);
    const uint16_t k = static_cast<uint16_t>(R / 1024);
    SetStoredRate(d, k);
    return Forward(d, k);
}

bool av_BW_FastStart_Step(dbD* d) {
    if (!d) return false;
    av_BW_DestState& b = d->bw;
    const int32_t now = av_Tick_Now();
    if (b.forwardedRate >= b.requestedRate || av_Tick_Diff(now, b.created) > 1000) {
        av_Log_Text(3, "SD fast Start complete");
        b.fastStartNext = Never(now);
        return false;
    }
    if (av_Tick_Diff(now, b.periodStart) >= 100) {
        b.fastStartNext = av_Tick_Add(now, 100);
        return av_BW_Rate_Adjust(d);
    }
    av_Log_Text(3, "SD fast Start too soon");
    b.fastStartNext = av_Tick_Add(b.periodStart, 100);
    return false;
}

// ---- Rates ----

void av_BW_Rates_Get(uint32_t* sendRate, uint32_t* receiveRate) {
    const int32_t now = av_Tick_Now();
    const int32_t elapsed = av_Tick_Diff(now, g_rates.stamp);
    if (!g_rates.made || elapsed >= kRatesPeriod) {
        const uint8_t busy = av_RFP_Busy;
        av_RFP_Busy = 1;
        uint64_t sent = 0, received = 0;
        for (dbND* nd = av_RFP_dbND_List; nd; nd = nd->next) {
            sent += nd->bw.bytesSent - nd->bw.sentSnapshot;
            nd->bw.sentSnapshot = nd->bw.bytesSent;
        }
        for (dbNS* ns = av_RFP_dbNS_List; ns; ns = ns->next) {
            received += ns->meter.total - ns->meter.snapshot;
            ns->meter.snapshot = ns->meter.total;
        }
        av_RFP_Busy = busy;
        // The first computation only sets the snapshots.
        const bool first = !g_rates.made;
        g_rates.send = first || elapsed <= 0 ? 0 : static_cast<uint32_t>(sent * 1000 / 128 / uint64_t(elapsed));
        g_rates.receive = first || elapsed <= 0 ? 0 : static_cast<uint32_t>(received * 1000 / 128 / uint64_t(elapsed));
        g_rates.stamp = now;
        g_rates.made = true;
    }
    if (sendRate) *sendRate = g_rates.send;
    if (receiveRate) *receiveRate = g_rates.receive;
}

void av_BW_State_Reset() {
    g_rates = RatesState{};
    g_answers = AnswerState{};
}

void av_BW_Meter_Update(av_BW_Meter* m) {
    if (!m) return;
    const int32_t now = av_Tick_Now();
    const int32_t elapsed = av_Tick_Diff(now, m->lastUpdate);
    if (elapsed < kRatesPeriod) return;
    m->rate = static_cast<uint32_t>(uint64_t(m->total - m->snapshot) * 1000 / 128 / uint64_t(elapsed));
    m->eventRate = static_cast<uint32_t>(uint64_t(m->events) * 1000 / uint64_t(elapsed));
    m->snapshot = m->total;
    m->events = 0;
    m->lastUpdate = now;
}
