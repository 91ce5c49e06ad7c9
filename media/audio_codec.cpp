// The audio codec registry: what each code means, the current sending codec, and encoding and
// decoding by code with every payload length checked before a byte is decoded.
#include "media/audio_codec.h"

#include <cstring>

#include "transport/log.h"
#include "calls/settings.h"

namespace {

// Each row ties one codec code to its frame shape: sample size, duration, samples, bytes before
// and after coding. Selecting a codec copies its row into the shared parameters, which encoding
// then follows; decoding goes by the code passed in, so a peer may send with a different codec
// from the one selected here. A row with coder false can still answer questions about its format,
// but can be neither selected, encoded nor decoded.
struct CodecRow {
    uint16_t code;
    int32_t bits, frameMs, samples, pcmBytes, codedBytes, bitRate;
    double ratio;
    int32_t ticks;
    bool coder;
};

// Rows other than the vocoder's must agree with CodedBytes for a full frame. For 4-bit ADPCM, 400
// samples are 800 PCM bytes, coded as 200 bytes plus the 4-byte header, 204 in all; 204 * 8 bits
// every 50 ms gives 32640 bits per second. Its ratio of 4.0 leaves the header out.
constexpr CodecRow kCodecs[] = {
    {av_AU_kLinear8, 8, 50, 400, 400, 400, 64000, 1.0, 5, true},
    {av_AU_kLinear16, 16, 50, 400, 800, 800, 128000, 1.0, 5, true},
    {av_AU_kMuLaw, 16, 50, 400, 800, 400, 64000, 2.0, 5, true},
    {av_AU_kADPCM2, 16, 50, 400, 800, 104, 16640, 8.0, 5, true},
    {av_AU_kADPCM4, 16, 50, 400, 800, 204, 32640, 4.0, 5, true},
    {av_AU_kLPC, 16, 20, 160, 320, 14, 0, 0.0, 2, true},
    {av_AU_kParams90, 16, 90, 720, 1440, 34, 2977, 43.0, 9, false},
    {av_AU_kParams64, 16, 64, 512, 1024, 64, 8000, 16.0, 0, false},
    {av_AU_kSpeech, 16, 60, 480, 960, 64, 8533, 15.0, 6, true},
    {av_AU_kSpeechStamped, 16, 60, 480, 960, 64, 8533, 15.0, 6, true},
    {av_AU_kADPCM4Stamped, 16, 50, 400, 800, 204, 32640, 4.0, 5, true},
};

// Null for a code without a row, which includes the end marker 0x203C, so callers must test the
// result unless they have already established support.
const CodecRow* RowOf(uint16_t code) {
    for (const CodecRow& r : kCodecs)
        if (r.code == code) return &r;
    return nullptr;
}

bool IsSpeech(uint16_t code) { return code == av_AU_kSpeech || code == av_AU_kSpeechStamped; }

// The payload bytes a frame of n PCM bytes codes into; 0 when the codec cannot take n.
uint32_t CodedBytes(uint16_t code, uint32_t n) {
    // The upper bound also keeps the rounding sums below from wrapping.
    if (n == 0 || n > av_AU_kFramePCMBytes) return 0;
    // Tested before the parity check because 8-bit samples may come in an odd number, while the
    // other codecs take whole 16-bit samples.
    if (code == av_AU_kLinear8) return n;
    if (n % 2) return 0;
    switch (code) {
        case av_AU_kLinear16:
            return n;
        case av_AU_kMuLaw:
            return n / 2;
        case av_AU_kADPCM2:
            // Two bits per sample is one byte for every 8 PCM bytes, rounded up: 800 gives 4 + 100
            // = 104, and 802 gives 4 + 101 = 105.
            return av_AU_kADPCMHeader + (n + 7) / 8;
        case av_AU_kADPCM4:
        case av_AU_kADPCM4Stamped:
            return av_AU_kADPCMHeader + (n + 3) / 4;
        case av_AU_kLPC:
            return av_AU_LPC_FrameLength() > 0 && n == 2 * uint32_t(av_AU_LPC_FrameLength()) ? av_AU_LPC_kPacket : 0;
        case av_AU_kSpeech:
        case av_AU_kSpeechStamped:
            return n == av_AU_kSpeechPCMBytes ? av_AU_kSpeechPayload : 0;
        default:
            return 0;
    }
}

// The PCM bytes a payload of n bytes decodes into, counting 8-bit output at its widened size;
// 0 when n is not a length the code can have.
uint32_t DecodedBytes(uint16_t code, uint32_t n) {
    switch (code) {
        case av_AU_kLinear8:
        case av_AU_kMuLaw:
            return 2 * n;
        case av_AU_kLinear16:
            return n % 2 ? 0 : n;
        case av_AU_kADPCM2:
            // A payload that is just a header, or shorter, carries no samples; testing first also
            // keeps the unsigned subtraction from wrapping. 104 bytes give 8 * 100 = 800.
            return n > av_AU_kADPCMHeader ? 8 * (n - av_AU_kADPCMHeader) : 0;
        case av_AU_kADPCM4:
        case av_AU_kADPCM4Stamped:
            return n > av_AU_kADPCMHeader ? 4 * (n - av_AU_kADPCMHeader) : 0;
        case av_AU_kLPC:
            return n == av_AU_LPC_kPacket ? 2 * uint32_t(av_AU_LPC_FrameLength()) : 0;
        case av_AU_kSpeech:
        case av_AU_kSpeechStamped:
            return n == av_AU_kSpeechPayload ? av_AU_kSpeechPCMBytes : 0;
        default:
            return 0;
    }
}

}  // namespace

// All zero until a codec is selected; code 0 has no row, so encoding before then is refused.
av_AU_CodecParamsRecord av_AU_CodecParams{};

void av_AU_Codec_Initialize() {
    // Must come before the selection below, which asks whether the speech library is available and
    // otherwise falls back to ADPCM.
    av_AU_Speech_Load();
    // The vocoder is set up whatever is sent, so that a peer's vocoder frames are heard.
    av_AU_LPC_Initialize(av_AU_LPC_kFrame);
    // A stored -1 means no choice was made and leaves the speech codec as the default, without a
    // log line.
    const int32_t stored = av_Pref_AudioCodecIndex_Get();
    uint16_t code = av_AU_kSpeech;
    // Capture codes only these two; anything else stored would leave the microphone closed.
    if (stored != -1 && stored != av_AU_kSpeech && stored != av_AU_kADPCM4)
        av_Log_TextInt(1, "!AudioCodecIndex cannot be sent, using the default codec; stored", stored);
    else if (stored != -1)
        code = static_cast<uint16_t>(stored);
    av_AU_Codec_Select(code);
}

void av_AU_Codec_Shutdown() { av_AU_Speech_Shutdown(); }

void av_AU_Codec_Select(uint16_t code) {
    if (!av_AU_Codec_IsSupported(code)) code = av_AU_kSpeech;
    // Without the speech codec library the other codec offered to the user takes its place.
    if (!av_AU_Codec_IsSupported(code)) code = av_AU_kADPCM4;
    if (code == av_AU_kLPC) av_AU_LPC_Initialize(av_AU_LPC_kFrame);
    // Never null here: the last fallback, 4-bit ADPCM, has a row with a coder and needs no
    // library. For example, 0x2020 without the library becomes 0x2028, then 0x2010.
    const CodecRow* r = RowOf(code);
    av_AU_CodecParams.code = code;
    av_AU_CodecParams.bitsPerSample = r->bits;
    av_AU_CodecParams.frameMs = r->frameMs;
    av_AU_CodecParams.samples = r->samples;
    av_AU_CodecParams.pcmBytes = r->pcmBytes;
    av_AU_CodecParams.codedBytes = r->codedBytes;
    // The vocoder's row names no bit rate or ratio; the previous codec's stay.
    if (code == av_AU_kLPC) return;
    av_AU_CodecParams.bitRate = r->bitRate;
    av_AU_CodecParams.ratio = r->ratio;
}

uint16_t av_AU_Codec_GetCurrent() { return av_AU_CodecParams.code; }
int32_t av_AU_Codec_GetBitsPerSample() { return av_AU_CodecParams.bitsPerSample; }

int32_t av_AU_Codec_FrameTicks(uint16_t code) {
    const CodecRow* r = RowOf(code);
    // An answer of 0 can mean an unknown code, but the row for av_AU_kParams64 also holds 0.
    return r ? r->ticks : 0;
}

int32_t av_AU_Codec_BitsPerSample(uint16_t code) {
    const CodecRow* r = RowOf(code);
    return r ? r->bits : 0;
}

bool av_AU_Codec_IsSupported(uint16_t code) {
    const CodecRow* r = RowOf(code);
    if (!r || !r->coder) return false;
    // The answer for the speech codes follows the library's current state, so it can change
    // between calls.
    return !IsSpeech(code) || av_AU_Speech_Available();
}

// The stamped codes share payload sizes and coders with their unstamped forms; no stamp is
// counted, written or read by the coding here.
bool av_AU_Codec_IsTimestamped(uint16_t code) { return code == av_AU_kSpeechStamped || code == av_AU_kADPCM4Stamped; }

bool av_AU_Codec_Encode(const int16_t* pcm, uint8_t* payload, uint32_t* length, uint32_t room) {
    const uint16_t code = av_AU_CodecParams.code;
    // Saved before length is cleared, since the same variable carries the input size in and the
    // result out, and must read 0 on every failure.
    const uint32_t n = *length;
    *length = 0;
    const uint32_t need = av_AU_Codec_IsSupported(code) ? CodedBytes(code, n) : 0;
    // The size is worked out beforehand so that the coders, which are not told the room, start
    // only when their output fits.
    if (need == 0 || need > room) {
        av_Log_Text3Ints(1, "!audio frame not coded: code, bytes, room", code, static_cast<int>(n), static_cast<int>(room));
        return false;
    }
    uint32_t out = 0;
    switch (code) {
        case av_AU_kLinear8:
        case av_AU_kLinear16:
            std::memcpy(payload, pcm, n);
            out = n;
            break;
        case av_AU_kMuLaw:
            for (uint32_t i = 0; i < n / 2; i++) payload[i] = av_AU_MuLaw_Encode(pcm[i]);
            out = n / 2;
            break;
        case av_AU_kADPCM2:
            out = av_AU_ADPCM2_Encode(pcm, n / 2, payload);
            break;
        case av_AU_kADPCM4:
        case av_AU_kADPCM4Stamped:
            out = av_AU_ADPCM4_Encode(pcm, n / 2, payload);
            break;
        case av_AU_kLPC:
            out = av_AU_LPC_Encode(pcm, payload);
            break;
        // Only the two speech codes get here, as the checks above refused codes without a coder.
        default:  // the speech codes
            out = av_AU_Codec_Tarsel_Encode(pcm, payload);
            break;
    }
    *length = out;
    // A failed speech encoder answers 0, which makes the frame fail without a log line here.
    return out != 0;
}

bool av_AU_Codec_Decode(uint16_t code, const uint8_t* payload, uint32_t payloadLength, int16_t* pcm,
                        uint32_t* pcmLength, av_AU_Decoder* source) {
    *pcmLength = 0;
    if (!av_AU_Codec_IsSupported(code)) {
        av_Log_TextInt(1, "!no decoder for audio code", code);
        return false;
    }
    const uint32_t size = DecodedBytes(code, payloadLength);
    // The room is 1600 bytes, so 8-bit linear may bring at most 800 payload bytes: they are copied
    // as 800 but need 1600 once widened. 4-bit ADPCM reaches the limit at 404 bytes, 4 * (404 -
    // 4).
    if (!payload || size == 0 || size > av_AU_kFramePCMBytes) {
        av_Log_Text2Ints(1, "!audio payload dropped: code, bytes", code, static_cast<int>(payloadLength));
        return false;
    }
    uint32_t out = 0;
    switch (code) {
        case av_AU_kLinear8:
        case av_AU_kLinear16:
            std::memcpy(pcm, payload, payloadLength);
            out = payloadLength;
            break;
        case av_AU_kMuLaw:
            for (uint32_t i = 0; i < payloadLength; i++) pcm[i] = av_AU_MuLaw_Decode(payload[i]);
            out = 2 * payloadLength;
            break;
        case av_AU_kADPCM2:
            out = av_AU_ADPCM2_Decode(payload, payloadLength, pcm);
            break;
        case av_AU_kADPCM4:
        case av_AU_kADPCM4Stamped:
            out = av_AU_ADPCM4_Decode(payload, payloadLength, pcm);
            break;
        case av_AU_kLPC:
            // The vocoder's synthesis carries history from frame to frame, so without a source to
            // hold it the frame is refused.
            out = source ? av_AU_LPC_Decode(payload, pcm, &source->lpc) : 0;
            break;
        default:
            out = av_AU_Codec_Tarsel_Decode(payload, pcm, source);
            break;
    }
    // A payload of valid length can still fail on its contents; pcmLength then stays 0 and the
    // caller must not play pcm.
    if (out == 0) {
        av_Log_TextInt(1, "!audio frame not decodable (step index or decoder), code", code);
        return false;
    }
    *pcmLength = out;
    return true;
}
