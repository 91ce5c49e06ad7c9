// The binding to the speech codec library qr52k32, loaded at run time and bound by name. The
// encoder has one context for the program; every source decodes with a context of its own.
#include <cstring>
#include <string>

#include "media/audio_codec.h"
#include "platform/dynamic_library.h"
#include "speechcodec/qr52k32.h"
#include "transport/log.h"

namespace {

using OpenFn = int (*)(QR52_Context**);
using EncodeFn = int (*)(QR52_Context*, const int16_t*, uint8_t*, uint8_t*);
using DecodeFn = int (*)(QR52_Context*, const uint8_t*, int16_t*, uint8_t*);
using CloseFn = int (*)(QR52_Context*);

struct SpeechState {
    bool tried = false;
    plat_Library* library = nullptr;
    OpenFn open = nullptr;
    EncodeFn encode = nullptr;
    DecodeFn decode = nullptr;
    CloseFn close = nullptr;
    QR52_Context* encoder = nullptr;
    int decoders = 0;  // contexts held by sources
};
SpeechState g_speech;
std::string g_libraryName = "libqr52k32.so";

bool Bound() { return g_speech.library && g_speech.encoder; }

}  // namespace

bool av_AU_Codec_EncoderException = false;

bool av_AU_Speech_Load() {
    if (g_speech.tried) return Bound();
    g_speech.tried = true;
    const char* why = nullptr;
    plat_Library* lib = plat_Library_Open(g_libraryName.c_str(), &why);
    if (!lib) {
        av_Log_Text(0, (std::string("!!speech codec library not loaded, 4-bit ADPCM only: ") + (why ? why : "")).c_str());
        return false;
    }
    g_speech.open = reinterpret_cast<OpenFn>(plat_Library_Symbol(lib, "QR52_CodecOpen"));
    g_speech.encode = reinterpret_cast<EncodeFn>(plat_Library_Symbol(lib, "QR52_SpeechEncode"));
    g_speech.decode = reinterpret_cast<DecodeFn>(plat_Library_Symbol(lib, "QR52_SpeechDecode"));
    g_speech.close = reinterpret_cast<CloseFn>(plat_Library_Symbol(lib, "QR52_CodecClose"));
    if (!g_speech.open || !g_speech.encode || !g_speech.decode || !g_speech.close) {
        av_Log_Text(0, "!!speech codec library lacks its functions, 4-bit ADPCM only");
        plat_Library_Close(lib);
        g_speech = SpeechState{true};
        return false;
    }
    g_speech.library = lib;
    av_Log_Text(1, (std::string("speech codec library ") + plat_Library_Path(lib)).c_str());
    // The encoder's context; without it no speech can be coded.
    if (g_speech.open(&g_speech.encoder) != 0 || !g_speech.encoder) {
        av_Log_Text(0, "!!speech codec open failed, 4-bit ADPCM only");
        g_speech.encoder = nullptr;
        return false;
    }
    return true;
}

bool av_AU_Speech_Available() { return Bound(); }

// Tests: forget the binding and load the named library at the next start-up. The old library stays
// mapped while sources still hold its contexts.
void av_AU_Speech_UseLibrary(const char* name) {
    if (g_speech.encoder && g_speech.close) g_speech.close(g_speech.encoder);
    if (g_speech.library && g_speech.decoders == 0) plat_Library_Close(g_speech.library);
    g_speech = SpeechState{};
    g_libraryName = name;
}

void av_AU_Speech_Shutdown() {
    if (g_speech.encoder && g_speech.close) g_speech.close(g_speech.encoder);
    g_speech.encoder = nullptr;
    // The library stays loaded: sources may still release their decoders after this.
}

void av_AU_Decoder_Release(av_AU_Decoder* decoder) {
    if (!decoder) return;
    decoder->lpc = av_AU_LPC_Synthesis{};
    if (!decoder->speech) return;
    if (g_speech.close) g_speech.close(static_cast<QR52_Context*>(decoder->speech));
    decoder->speech = nullptr;
    g_speech.decoders--;
}

uint32_t av_AU_Codec_Tarsel_Encode(const int16_t* samples, uint8_t* payload) {
    bool ok = Bound();
    for (int k = 0; ok && k < 4; k++) {
        uint8_t count = 0;
        ok = g_speech.encode(g_speech.encoder, samples + 120 * k, payload + 16 * k, &count) == 0 && count == 16;
    }
    if (!ok) {
        av_Log_Text(0, "!!av_AU_Codec_Tarsel_Encode: exception error");
        av_AU_Codec_EncoderException = true;
        return 0;
    }
    return av_AU_kSpeechPayload;
}

uint32_t av_AU_Codec_Tarsel_Decode(const uint8_t* payload, int16_t* samples, av_AU_Decoder* source) {
    if (!source || !g_speech.library) return 0;
    if (!source->speech) {
        QR52_Context* ctx = nullptr;
        if (g_speech.open(&ctx) != 0 || !ctx) {
            av_Log_Text(1, "!speech decoder open failed");
            return 0;
        }
        source->speech = ctx;
        g_speech.decoders++;
    }
    auto* ctx = static_cast<QR52_Context*>(source->speech);
    for (int k = 0; k < 4; k++) {
        uint8_t count = 16;  // the bytes the decoder may read
        // A frame the decoder refuses leaves its samples untouched: it is heard as silence, not as
        // whatever the buffer held before.
        if (g_speech.decode(ctx, payload + 16 * k, samples + 120 * k, &count) != 0)
            std::memset(samples + 120 * k, 0, 120 * sizeof(int16_t));
    }
    return av_AU_kSpeechPCMBytes;
}
