// A recording file as a user may open one: the input is the whole file, played by the open
// command through the player and the transport it feeds, with the clock moved on so that every
// entry comes due (a minute of recording at most), then the playback stopped and its window let go.
#include <filesystem>
#include <fstream>
#include <string>

#include "media/file.h"
#include "media/frame_manager.h"
#include "media/recording.h"
#include "platform/clock.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

uint64_t g_ms = 0;
uint64_t Clock() { return g_ms; }
std::string g_path;

void Prepare() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    av_VI_Initialize();
    av_Record_Initialize();
    g_ms = plat_Clock_Ms64();
    plat_Clock_SetSource(Clock);
    std::string dir = (std::filesystem::temp_directory_path() / "tessaly-fuzz-tyf-XXXXXX").string();
    if (mkdtemp(dir.data())) g_path = dir + "/input.tyf";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Start();
    Prepare();
    if (g_path.empty()) return 0;
    {
        std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    av_File file;
    av_File_Init(&file);
    file.path = g_path;
    av_Record_PlayFile(&file);
    av_File_Dispose(&file);
    for (int i = 0; i < 1500 && av_Record_PlaybackStats_Get().playing; ++i) {
        g_ms += 40;
        av_Record_Idle();
        av_Record_PlaybackTick();
        av_RFP_Deferred_Process();
        av_Session_ReceiveTick();
        av_Session_Tick();
        av_Net_Deferred_Release();
    }
    for (CC* cc = av_CC_Head; cc;) {
        CC* next = cc->CC_Next;
        if (cc->CC_State == av_CC_kPlayback) av_CC_Close(cc, av_CC_kReasonDisconnected);
        if (cc->CC_State == av_CC_kPlaybackEnded) av_CC_Free(cc);
        cc = next;
    }
    av_Net_Deferred_Release();
    fuzz::Done();
    return 0;
}
