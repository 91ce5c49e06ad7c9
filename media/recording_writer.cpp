// The recorder: a local destination of the local source (its own request), whose packets are
// stamped with the recording clock and appended to a temporary TYF file in the idle turn, one
// whole entry per write, so that a file cut short by a crash reads to its last whole entry. When
// the recording has stopped and everything queued is written, the user names the file.
#include <cstring>
#include <string>

#include "calls/bridge.h"
#include "calls/connection.h"
#include "calls/glue.h"
#include "calls/session.h"
#include "calls/settings.h"
#include "media/frame_manager.h"
#include "media/recording_internal.h"
#include "platform/host.h"
#include "platform/prompts.h"
#include "transport/bytes.h"
#include "transport/data_channel.h"
#include "transport/log.h"
#include "transport/port.h"
#include "transport/tick.h"

namespace {

av_Record_State& G() { return av_Record_G; }

uint16_t StreamNet() { return plat_Net_HostToNet16(av_RFP_kStreamId); }

// The recording clock: ticks recorded so far, pauses excluded.
int32_t RecordedTicks() {
    const av_Record_State& g = G();
    int32_t t = g.accumulated;
    if (g.running && !g.paused) t = av_Tick_Add(t, av_Tick_Diff(av_Tick_Now(), g.startTick));
    return t;
}

void Register() {
    av_Record_State& g = G();
    av_RFP_REQ_WriteLocal(g.request, sizeof g.request, nullptr, StreamNet());
    g.nextRegister = av_Tick_Add(av_Tick_Now(), av_Record_kRegisterTicks);
}

void ShowState() {
    av_UI_Record_StatusNow();
    av_UI_LocalVideo_SyncRecordButtons();
}

void ReleaseQueue() {
    av_Record_State& g = G();
    while (g.queueCount) {
        av_Net_Descriptor_Release(g.queue[g.queueHead].descriptor);
        g.queueHead = (g.queueHead + 1) % av_Record_kWriteQueue;
        g.queueCount--;
    }
}

// Writes one entry whole; answers false when the file took less than all of it.
bool WriteEntry(const av_Record_WriteEntry& e) {
    av_Record_State& g = G();
    const uint16_t n = e.descriptor->length;
    av_Put16(g.entry, e.time);
    av_Put16(g.entry + 2, n);
    std::memcpy(g.entry + av_TYF_kEntryHead, e.descriptor->data, n);
    return av_File_Write(&g.recording, av_TYF_kEntryHead + n, g.entry) == 0;
}

void Write(const av_Record_WriteEntry& e) {
    av_Record_State& g = G();
    const uint16_t n = e.descriptor->length;
    if (!g.recording.open || g.writeFailed || n == 0 || n > av_TYF_kMaxEntry) return;
    if (uint64_t(g.bytes) + n + av_TYF_kEntryHead > g.limit) {
        if (g.running) {
            av_Log_TextInt(1, "!Recording stopped at its size limit, bytes ", static_cast<int>(g.bytes));
            av_Record_Stop();
        }
        return;
    }
    // A player starts with the recorded stream's announcement: nothing goes before it.
    const bool announcement = av_RFP_Header_Class(e.descriptor->data) == av_RFP_kClassSAA;
    if (!g.announced && !announcement) return;
    if (!WriteEntry(e)) {
        // What was written before stays; an entry the file took only in part goes again, and
        // nothing more is written.
        av_Log_Text(1, "!Recording stopped: the file could not be written");
        av_File_Truncate(&g.recording, g.bytes);
        av_File_Seek(&g.recording, g.bytes);
        g.writeFailed = true;
        if (g.running) av_Record_Stop();
        return;
    }
    g.announced = g.announced || announcement;
    g.bytes += n + av_TYF_kEntryHead;
}

void OnSaved(uint16_t result) {
    av_Record_State& g = G();
    g.saving = false;
    const std::string kept = g.recording.path;
    av_File_Init(&g.recording);
    switch (result) {
        case av_File_kSaved:
            g.saved.path = g.target.path;
            g.savedExists = true;
            av_Log_Text(3, ("Recording saved as " + g.saved.path).c_str());
            break;
        case av_File_kSaveCancelled:
            av_Log_Text(3, "Recording discarded");
            break;
        default: {
            // The recording stays where it was made, and can still be replayed from there.
            g.saved.path = kept;
            g.savedExists = true;
            const std::string text = "The recording could not be saved as " + g.target.path +
                                     ".\nIt has been kept in " + kept + ".";
            av_Log_Text(1, ("!" + text).c_str());
            plat_Prompt_Message(text.c_str(), plat_PromptIcon::Exclamation);
            break;
        }
    }
}

// Everything queued is in the file and the recording stopped: the user names it.
void Finish() {
    av_Record_State& g = G();
    // The data is on the disk before the file takes its name.
    av_File_Sync(&g.recording);
    av_File_Init(&g.target);
    g.saving = true;
    if (av_File_SaveRecording(&g.recording, &g.target, OnSaved) != 0) {
        g.saving = false;
        av_File_Close(&g.recording);
        av_Log_Text(1, ("!Recording not saved, left in " + g.recording.path).c_str());
    }
}

}  // namespace

void av_Record_BuildRequest() {
    // Filled like a participant's request, for the local source and every capability.
    uint8_t* r = G().request;
    std::memset(r, 0, sizeof G().request);
    av_RFP_Header_Put(r, av_RFP_kClassREQ, sizeof G().request / 4, StreamNet(), av_Net_LocalIP);
    av_Put32(r + 12, 0xFFFFFFFFu);
    av_PutNet32(r + 16, av_Net_LocalIP);
    av_PutNet16(r + 20, StreamNet());
    int32_t rate = av_Record_GetRate();
    av_Put16(r + 22, static_cast<uint16_t>(rate < 0 ? 0 : rate > 0xFFFF ? 0xFFFF : rate));
    av_Put32(r + 24, 1);
    r[28] = 255;
    r[29] = 5;
    av_ADT_REQ_ClearAcks(r, sizeof G().request);
    r[48] = 12;
    av_PutNet32(r + 52, av_Net_LocalIP);
    av_Put32(r + 56, 0xFFFFFFFFu);
}

void av_Record_SetRate(int32_t kbits) {
    av_Record_State& g = G();
    g.rateSetting = kbits;
    av_Put16(g.request + 22, static_cast<uint16_t>(kbits < 0 ? 0 : kbits > 0xFFFF ? 0xFFFF : kbits));
    if (g.running) Register();
}

void av_Record_Start() {
    av_Record_State& g = G();
    if (!g.initialized || g.running) return;
    // One file at a time: the last one is still written or waits for its name.
    if (g.recording.open || g.saving) {
        g.recordingFlag = false;
        ShowState();
        return;
    }
    g.accumulated = 0;
    g.bytes = 0;
    g.recordingFlag = g.pausedFlag = g.paused = false;
    g.announced = g.writeFailed = false;
    g.limit = av_Record_Limit(av_Record_GetMaxSize());
    uint8_t header[av_TYF_kFileHeader + 3 * av_TYF_kRecordHead + av_CC_kVersionBlockSize + av_CC_kUserBlockSize];
    uint8_t user[av_CC_kUserBlockSize];
    av_CC_PackUserFull(user);
    const uint32_t n = av_TYF_WriteHeader(header, sizeof header, av_Net_LocalIP, av_VersionBlock, user);
    if (av_File_CreateTemp(&g.recording) != 0 || av_File_Write(&g.recording, n, header) != 0) {
        av_Log_Text(1, "!Recording could not start: no temporary file");
        if (g.recording.open) {
            av_File_Close(&g.recording);
            av_File_DeleteFile(&g.recording);
        }
        av_File_Init(&g.recording);
        ShowState();
        return;
    }
    av_Log_Text(3, ("Recording into " + g.recording.path).c_str());
    g.bytes = n;
    g.recordingFlag = g.running = true;
    g.startTick = av_Tick_Now();
    av_CC_UpdateConnected();
    av_Record_BuildRequest();
    Register();
    g.capturing = true;
    if (av_Session_LocalSource) av_Session_SetConnected(1, av_Session_LocalSource->connected);
    av_Session_AnnounceLocal(true);
    // The file starts with a whole picture, and no block waits for the refresh schedule.
    av_VI_Encoder_ClearSchedule();
    av_VI_Encoder_RefreshAll();
    av_UI_LocalVideo_SyncRecordButtons();
}

void av_Record_Stop() {
    av_Record_State& g = G();
    g.recordingFlag = false;
    if (!g.running) return;
    g.accumulated = RecordedTicks();
    g.running = g.paused = g.pausedFlag = g.capturing = false;
    av_VI_Encoder_LoadSchedule();
    av_RFP_RCA_WriteLocal(g.request, sizeof g.request);
    av_CC_UpdateConnected();
    if (!av_CC_AnyConnected && av_Session_LocalSource) av_Session_SetConnected(0, 0);
    ShowState();
}

void av_Record_Pause() {
    av_Record_State& g = G();
    if (!g.running || g.paused) return;
    g.accumulated = RecordedTicks();
    g.paused = g.pausedFlag = true;
    g.capturing = false;
    av_UI_LocalVideo_SyncRecordButtons();
}

void av_Record_Resume() {
    av_Record_State& g = G();
    if (!g.running || !g.paused) return;
    av_VI_Encoder_RefreshAll();
    g.paused = g.pausedFlag = false;
    g.capturing = true;
    g.startTick = av_Tick_Now();
    av_UI_LocalVideo_SyncRecordButtons();
}

uint32_t av_Record_ElapsedSeconds() {
    const int32_t t = RecordedTicks();
    return t > 0 ? static_cast<uint32_t>(t) / 100 : 0;
}

uint32_t av_Record_BytesWritten() { return G().bytes; }

bool av_Record_HasRecording() { return G().savedExists; }

void av_Record_QueuePacket(av_Net_SendBuffer* buffer) {
    av_Record_State& g = G();
    if (!g.capturing || !buffer || buffer->length == 0 || buffer->length > av_TYF_kMaxEntry) return;
    if (g.queueCount == av_Record_kWriteQueue) return;
    av_Net_Descriptor* d = av_Net_Descriptor_Hold(buffer, buffer->data, buffer->length);
    if (!d) return;  // none free: not recorded
    av_Record_WriteEntry& e = g.queue[(g.queueHead + g.queueCount) % av_Record_kWriteQueue];
    e.descriptor = d;
    e.time = static_cast<uint16_t>(RecordedTicks());
    g.queueCount++;
}

void av_Record_CapturePacket(const uint8_t* packet, uint16_t length) {
    if (!G().capturing || !packet || length == 0 || length > av_TYF_kMaxEntry) return;
    auto* b = static_cast<av_Net_SendBuffer*>(av_Queue_Get(&av_Net_SendPool));
    if (!b) return;  // none free: not recorded
    b->data = b->area;
    std::memcpy(b->data, packet, length);
    b->length = length;
    b->sharedRefs = 0;
    av_Record_QueuePacket(b);
    // The write queue holds it now, or nothing does.
    if (b->sharedRefs == 0) av_Queue_Put(&av_Net_SendPool, b);
}

void av_Record_WriterIdle() {
    av_Record_State& g = G();
    if (g.running && av_Tick_Reached(av_Tick_Now(), g.nextRegister)) Register();
    while (g.queueCount) {
        const av_Record_WriteEntry e = g.queue[g.queueHead];
        g.queueHead = (g.queueHead + 1) % av_Record_kWriteQueue;
        g.queueCount--;
        Write(e);
        av_Net_Descriptor_Release(e.descriptor);
    }
    if (g.recording.open && !g.running && !g.saving) Finish();
}

void av_Record_WriterShutdown() {
    av_Record_State& g = G();
    ReleaseQueue();
    g.capturing = g.running = false;
    // A recording cut short by the shutdown, or still waiting for its name, is not saved: it stays
    // where it is until the next start removes it.
    if (g.saving) av_File_ForgetSave();
    if (g.recording.open || g.saving) av_Log_Text(1, ("!Recording not saved, left in " + g.recording.path).c_str());
    g.saving = false;
    av_File_Dispose(&g.recording);
    av_File_Dispose(&g.saved);
    av_File_Dispose(&g.target);
}
