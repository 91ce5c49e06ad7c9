// The player: a TYF file played back as the pseudo peer of a playback connection. Its packets are
// read ahead in the idle turn and handed, at their recorded pace, to the transport's receive
// routine as datagrams of the playback source (the recorded address, stream 255, from this node),
// where they pass the checks every datagram from the network passes. Played to the network, the
// participant's media is relayed as the local source's, and the file loops.
#include <cstring>
#include <string>

#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "media/recording_internal.h"
#include "media/video_capture.h"
#include "platform/prompts.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/tick.h"

namespace {

av_Record_State& G() { return av_Record_G; }

// The playback participant, as long as it is still the one of the playback connection (records
// are handed out again once freed).
cP* Participant() {
    const av_Record_State& g = G();
    cP* p = g.participant;
    CC* cc = g.connection;
    if (!p || !cc || !p->cP_InUse || p->cP_CC != cc || cc->CC_Participant != p || cc->CC_State != av_CC_kPlayback)
        return nullptr;
    return p;
}

void ReleaseQueued() {
    while (auto* d = static_cast<av_Net_Datagram*>(av_Queue_Get(&G().playQueue))) av_Net_Datagram_Release(d);
}

// A file record no playback connection refers to, for a connection to keep its file in.
av_File* FreeConnectionFile() {
    for (av_File& f : G().connectionFiles) {
        bool used = false;
        for (CC* cc = av_CC_Head; cc && !used; cc = cc->CC_Next) used = cc->CC_Playback == &f;
        if (!used) return &f;
    }
    return nullptr;
}

// A datagram record of the playback pool holding a packet of the playback source.
av_Net_Datagram* MakeDatagram(const uint8_t* bytes, const av_TYF_Entry& e) {
    auto* d = static_cast<av_Net_Datagram*>(av_Queue_Get(&G().socket.freeReceive));
    if (!d) return nullptr;
    d->data = d->area;
    std::memcpy(d->area, bytes, e.length);
    av_TYF_MakePlayback(d->area, e.length, G().source);
    d->length = e.length;
    d->arrivalTick = e.time;  // the file time until it is handed on
    d->srcIP = av_Net_LocalIP;
    d->srcPort = av_TYF_PlaybackPort();
    d->forwardCount = 0;
    d->deliveryCount = 0;
    d->deferred = false;
    d->played = true;
    d->neighbour = nullptr;
    d->participant = nullptr;
    return d;
}

// Ticks until the packet is due (negative: late), by the playback clock.
int32_t Due(int32_t fileTime) { return av_Tick_Diff(av_Tick_Diff(fileTime, av_Tick_Now()), G().offset); }

void Refuse(const std::string& path, av_TYF_Result r, bool quiet) {
    const std::string text = "The recording " + path + " cannot be played: " + av_TYF_Reason(r);
    av_Log_Text(1, ("!" + text).c_str());
    if (!quiet) plat_Prompt_Message(text.c_str(), plat_PromptIcon::Exclamation);
}

// Plays the open file (file, or the one played when looping). Everything the file must hold is
// read and checked before anything of the program changes; a file refused is closed.
bool Begin(av_File* file, bool network, bool loop) {
    av_Record_State& g = G();
    av_TYF_Header h;
    av_TYF_Entry first;
    uint8_t bytes[av_TYF_kMaxEntry];
    av_TYF_Result r = av_TYF_ReadHeader(file, &h);
    if (r == av_TYF_kReadOK) {
        if (!av_TYF_ReadEntry(file, &first, bytes))
            r = av_TYF_kNoEntry;
        else if (!av_TYF_Playable(bytes, first.length, true))
            r = av_TYF_kNotAnnouncement;
    }
    if (r != av_TYF_kReadOK) {
        Refuse(file->path, r, loop);
        av_File_Close(file);
        return false;
    }

    if (!loop) {
        // One playback at a time: the one under way ends (its window stays, to replay it).
        if (Participant()) av_CC_Close(g.connection, av_CC_kReasonDisconnected);
        av_File_Close(&g.played);
        g.played.path = file->path;
        g.played.handle = file->handle;
        g.played.open = 1;
        file->open = 0;
        file->handle = -1;
        g.playedLast.path = g.played.path;
        g.stats = av_Record_PlaybackStats{};
    }
    ReleaseQueued();
    g.network = network;
    g.source = h.address;
    g.fileEnded = false;
    g.delivering = false;

    const uint16_t stream = av_TYF_PlaybackPort();
    CC* cc = av_CC_Find(h.address, stream);
    if (cc && !av_CC_IsPlayback(cc)) cc = nullptr;
    if (!cc) cc = av_CC_New(h.address, stream);
    av_File* keep = cc ? (cc->CC_Playback ? cc->CC_Playback : FreeConnectionFile()) : nullptr;
    if (!cc || !keep) {
        av_Log_Text(1, "!No connection record for the playback");
        av_File_Close(&g.played);
        return false;
    }
    if (h.hasUser) av_CC_ReadUserBlock(cc, h.user);
    if (h.hasServer) std::strcpy(cc->CC_PeerServer, h.server);
    if (h.hasIntroducer) {
        cc->CC_IntroAddr = h.introAddr;
        cc->CC_IntroPort = h.introPort;
        cc->CC_PeerShares = h.introShares;
    }
    if (h.hasVersion) av_CC_ReadVersionBlock(cc, h.versionBlock);
    if (!av_CC_AttachPlayback(cc)) {  // it freed the record
        av_File_Close(&g.played);
        return false;
    }
    cP* p = cc->CC_Participant;
    g.participant = p;
    g.connection = cc;
    if (network) p->cP_RelayText = p->cP_RelayAudio = p->cP_RelayVideo = p->cP_RelayCaption = 1;
    p->cP_VideoQuality = 3;
    keep->path = g.played.path;
    cc->CC_Playback = keep;
    g.offset = av_Tick_Diff(first.time, av_Tick_Now());
    av_Session_Start(p);
    g.stats.playing = true;
    g.stats.network = network;
    g.stats.read++;
    if (av_Net_Datagram* d = MakeDatagram(bytes, first)) {
        d->arrivalTick = av_Tick_Now();
        g.stats.delivered++;
        av_RFP_Packet_Receive(d);
    }
    // The camera rests while a recording plays; a loop leaves it as the first start found it.
    if (!loop) {
        g.pausedCapture = !av_VI_Capture_IsPaused();
        if (g.pausedCapture) av_VI_Capture_TogglePause();
    }
    av_Log_Text(3, network ? "Playing a recording to the network" : "Playing a recording");
    return true;
}

void Play(av_File* file, bool network) {
    if (!G().initialized) {
        av_File_Close(file);
        return;
    }
    Begin(file, network, false);
}

// Reads entries ahead of the playback clock until one lies more than a second ahead, at most
// av_Record_kReadPerTurn of them in one turn.
void ReadAhead() {
    av_Record_State& g = G();
    uint8_t bytes[av_TYF_kMaxEntry];
    for (int budget = av_Record_kReadPerTurn; budget > 0 && g.played.open && !g.fileEnded; budget--) {
        if (!g.socket.freeReceive.first) return;  // none free: the next turn reads on
        av_TYF_Entry e;
        if (!av_TYF_ReadEntry(&g.played, &e, bytes)) {
            av_Log_Text(3, "End of file");
            g.fileEnded = true;
            // A file that loops stays open to start again.
            if (!g.network) av_File_Close(&g.played);
            return;
        }
        g.stats.read++;
        if (!av_TYF_Playable(bytes, e.length, false)) {
            g.stats.skipped++;
            continue;
        }
        if (av_RFP_Header_Class(bytes) == av_RFP_kClassSAA) av_Log_Text(3, "Read SAA from file");
        av_Net_Datagram* d = MakeDatagram(bytes, e);
        if (!d) return;
        av_Queue_Put(&g.playQueue, d);
        if (Due(e.time) > av_Record_kReadAheadTicks) return;
    }
}

}  // namespace

void av_Record_PlayerIdle() {
    av_Record_State& g = G();
    cP* p = Participant();
    if (!p) return;
    if (!g.delivering) {
        // Packets go once the participant has its first announcement: its requests are in place.
        if (!p->cP_AnnounceSeen) return;
        g.delivering = true;
        g.stats.delivering = true;
    }
    ReadAhead();
    // The last packets handed on wait for the session's next receive turn: ending (or looping)
    // before it would drop the file's last picture.
    if (!g.fileEnded || g.playQueue.first || av_Session_QueuedFor(p)) return;
    g.delivering = false;
    g.stats.delivering = false;
    if (!g.network) {
        av_CC_Close(g.connection, av_CC_kReasonDisconnected);
        return;
    }
    // Played to the network, the file starts again.
    av_Session_Stop(p);
    g.stats.loops++;
    if (av_File_Seek(&g.played, 0) != 0 || !Begin(&g.played, true, true)) {
        if (Participant()) av_CC_Close(g.connection, av_CC_kReasonDisconnected);
    }
}

void av_Record_PlaybackTick() {
    av_Record_State& g = G();
    if (!g.initialized || !g.delivering || !Participant()) return;
    while (auto* d = static_cast<av_Net_Datagram*>(g.playQueue.first)) {
        const int32_t due = Due(d->arrivalTick);
        if (due > 0) return;
        if (due < 0) {
            // Late: the playback clock slips back to this packet, so the ones after keep their
            // spacing. A recording time that wrapped past 65535 arrives as a jump of 65536 back.
            g.offset = av_Tick_Add(g.offset, due);
            g.stats.late++;
            if (due <= -32768) g.stats.jumps++;
        }
        av_Queue_Get(&g.playQueue);
        d->arrivalTick = av_Tick_Now();
        g.stats.delivered++;
        av_RFP_Packet_Receive(d);
        // Receiving may have ended the playback (its connection closed).
        if (!g.delivering) return;
    }
}

void av_Record_StopPlayback() {
    av_Record_State& g = G();
    cP* p = g.participant;
    if (p && p->cP_InUse) {
        av_Session_Stop(p);
        av_Session_SetRelaySource(p, false);
    }
    g.participant = nullptr;
    g.connection = nullptr;
    g.delivering = false;
    g.stats.playing = g.stats.delivering = false;
    // The camera goes on again, unless the user has started it meanwhile.
    if (g.pausedCapture && av_VI_Capture_IsPaused()) av_VI_Capture_TogglePause();
    g.pausedCapture = false;
    av_File_Close(&g.played);
    // Nothing is delivered for a connection that no longer requests it.
    ReleaseQueued();
}

void av_Record_OnConnectionClosed() {}

void av_Record_OpenAndPlay(bool network) {
    av_File file;
    av_File_Init(&file);
    if (av_File_OpenDialog(&file) == 0) Play(&file, network);
    av_File_Dispose(&file);
}

void av_Record_PlayFile(av_File* file) {
    if (!file || file->path.empty()) return;
    av_Record_State& g = G();
    av_File f;
    av_File_Init(&f);
    f.path = file->path;
    const bool network = g.network && av_File_SamePath(&f, &g.playedLast) == 0;
    if (av_File_Open(&f, false) == 0) Play(&f, network);
    av_File_Dispose(&f);
}

void av_Record_PlayLast() {
    if (G().savedExists) av_Record_PlayFile(&G().saved);
}

void av_Record_PlayerShutdown() {
    av_Record_State& g = G();
    if (Participant()) av_CC_Close(g.connection, av_CC_kReasonDisconnected);
    av_Record_StopPlayback();
    av_File_Dispose(&g.played);
    av_File_Dispose(&g.playedLast);
    for (av_File& f : g.connectionFiles) av_File_Dispose(&f);
    av_Queue_Dispose(&g.playQueue);
    // The pool goes only when every record is back; one the transport still holds keeps it.
    if (g.poolMade && g.socket.freeReceive.count == av_Record_kPlaybackPool) {
        av_Queue_Dispose(&g.socket.freeReceive);
        g.poolMade = false;
    }
}
