// Frame coder: set-up, the per-frame encoder loop, bit packing, first-byte
// classes and the keypad tone generator.
#include "frame_coder.h"

#include <cmath>
#include <cstring>

#include "decoder.h"
#include "fixed_codebook.h"
#include "lpc_analysis.h"
#include "lsf_quantiser.h"
#include "pitch.h"

using namespace qr52;

// Turns 120 input samples into a 16-byte frame and offers the bit-level reader and writer, the
// first-byte classifier, the tone generator and a single entry point for all modes. Encoding
// conditions the input, derives and quantises the spectral parameters, then codes two subframes in
// order, each appending its fields to one bit writer. The context carries speech, residual,
// excitation and filter memories between frames, so initialisation must come first and frames must
// be coded in sequence.
const QR52_Tables& QR52_BuiltinTables() {
    static constexpr QR52_Tables tables = {kQR52_LsfLevels, kQR52_TapsA, kQR52_TapsB};
    return tables;
}

// The ranges are tested in ascending order, so each test relies on the ones before it having
// failed. Invalid bytes report a length of 1, which lets a caller step past them.
QR52_FrameInfo QR52_ClassifyFrame(uint8_t b) {
    if (b <= 0x3F) return {QR52_FrameClass::ShortSpeech, 14};
    if (b <= 0x5F) return {QR52_FrameClass::Speech, 16};
    if (b <= 0x6F) return {QR52_FrameClass::Tone, 1};
    if (b == 0x70) return {QR52_FrameClass::Lost, 1};
    if (b <= 0x7F) return {QR52_FrameClass::Invalid, 1};
    if (b <= 0xBF) return {QR52_FrameClass::Silence, 2};
    return {QR52_FrameClass::Invalid, 1};
}

void QR52_BitWriterStart(QR52_BitWriter* w) {
    std::memset(w->words, 0, sizeof w->words);
    w->freeBits = 16;
    w->wordIndex = 0;
}

// A field may cross one word boundary at most, so bits must not exceed 16. With 5 bits free and a
// 7-bit value, freeBits becomes -2: the top 5 bits fill this word and the low 2 go to the top of
// the next. Bits past the eighth word are dropped.
void QR52_PutBits(QR52_BitWriter* w, uint32_t value, int bits) {
    value &= (1u << bits) - 1u;
    w->freeBits -= bits;
    if (w->freeBits >= 0) {
        if (w->wordIndex < 8) w->words[w->wordIndex] |= static_cast<uint16_t>(value << w->freeBits);
    } else {
        if (w->wordIndex < 8) w->words[w->wordIndex] |= static_cast<uint16_t>(value >> -w->freeBits);
        w->freeBits += 16;
        ++w->wordIndex;
        if (w->wordIndex < 8) w->words[w->wordIndex] |= static_cast<uint16_t>(value << w->freeBits);
    }
}

// byteCount must not exceed 16, since the word array is read without a bound check.
void QR52_BitWriterStore(const QR52_BitWriter& w, uint8_t* bytes, int byteCount) {
    for (int i = 0; i < byteCount / 2; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(w.words[i] >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(w.words[i] & 0xFF);
    }
}

void QR52_BitReaderStart(QR52_BitReader* r, const uint8_t* bytes, int byteCount) {
    // A trailing odd byte is ignored, and input beyond 16 bytes is cut off.
    int words = byteCount / 2;
    if (words > 8) words = 8;
    std::memset(r->words, 0, sizeof r->words);
    for (int i = 0; i < words; ++i)
        r->words[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    r->wordCount = words;
    r->bitPosition = 0;
}

uint32_t QR52_GetBits(QR52_BitReader* r, int bits) {
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i) {
        const int word = r->bitPosition >> 4;
        uint32_t bit = 0;
        // The upper part of bitPosition selects the word and the low four bits count down from its
        // top bit, matching the order the writer fills.
        if (word < r->wordCount) bit = (r->words[word] >> (15 - (r->bitPosition & 15))) & 1u;
        value = (value << 1) | bit;
        ++r->bitPosition;
    }
    return value;
}

// Sets gains, thresholds, LSF history, attenuation and the frame pointer; the filter memories and
// the decimator reset flag are left as found.
void QR52_InitialiseCoder(QR52_Context* ctx) {
    for (int k = 0; k < kGainLevelCount; ++k) ctx->gainLevels[k] = kGainLevels[k];
    for (int k = 0; k < kGainLevelCount - 1; ++k)
        ctx->gainThresholds[k] = (ctx->gainLevels[k] + ctx->gainLevels[k + 1]) * 0.5f;
    // The starting LSFs are evenly spaced from 0.048 to 0.48, and encoder and decoder must start
    // from the same values to interpolate alike.
    float lsf = 0.048f;
    for (int i = 0; i < kOrder; ++i) {
        ctx->encoderPreviousLsf[i] = lsf;
        ctx->decoderPreviousLsf[i] = lsf;
        lsf += 0.048f;
    }
    ctx->attenuation = 1.0f;
    // New samples land at 160, so the frame being coded starts 40 samples earlier and the last 40
    // samples serve as look-ahead for the analysis.
    ctx->frameStart = ctx->speech + 120;
}

namespace {

// Pitch, gains and fixed codebook of one subframe, writing its fields.
void EncodeSubframe(QR52_Context* ctx, int s, const float a[11], QR52_BitWriter* writer,
                    int* lag0, const QR52_Tables& tables, QR52_EncodeTrace::Subframe* trace) {
    float* residual = ctx->residual;
    float* excitation = ctx->encoderExcitation;
    // Each buffer holds 121 past samples and 60 current ones. The extra past sample is needed
    // because the third pitch tap reaches lag + 1 samples back.
    QR52_CopyFloats(residual, residual + 60, 121);
    QR52_CopyFloats(excitation, excitation + 60, 121);
    float* currentResidual = residual + 121;
    float* current = excitation + 121;

    QR52_AllZeroFilter(currentResidual, ctx->frameStart + 60 * s, a, ctx->analysisMemory);

    int lag;
    if (s == 0) {
        // Passing residual + 1 puts the current subframe at offset 120, where the pitch search
        // expects it.
        lag = QR52_PitchSearch1(ctx, residual + 1, ctx->decimated, kMinLag, kMaxLag, kSubframeSamples);
        QR52_PutBits(writer, static_cast<uint32_t>(lag - kMinLag), 7);
        *lag0 = lag;
    } else {
        lag = QR52_PitchSearch2(ctx, residual + 1, ctx->decimated, kMinLag, kMaxLag,
                                kSubframeSamples, *lag0);
        // The second lag lies between lag0 - 2 and lag0 + 1, so the offset fits two bits: with
        // lag0 = 50, 48 is sent as 0 and 51 as 3.
        QR52_PutBits(writer, static_cast<uint32_t>(lag - *lag0 + 2), 2);
    }

    float aw[11];
    QR52_BandwidthExpand(aw, a, QR52_Gamma::Weighting);
    float weighted[60];
    QR52_AllPoleFilter(weighted, currentResidual, aw, ctx->weightingMemory);
    float zeroInput[60];
    QR52_WeightedTarget(zeroInput, aw, ctx->weightedSynthMemory);
    float target[60];
    // Subtracting the ringing of earlier excitation leaves the part that this subframe's
    // excitation has to produce.
    for (int n = 0; n < 60; ++n) target[n] = weighted[n] - zeroInput[n];

    // With a lag below 60 the gain search reads into the current subframe, whose excitation does
    // not exist yet, so the residual stands in until the adaptive vector overwrites it.
    QR52_CopyFloats(current, currentResidual, 60);
    for (int n = 0; n < 180; ++n) excitation[1 + n] += kQR52_AntiDenormal[n];

    float taps[3];
    float correlations[9];
    const int tapIndex =
        QR52_PitchGainSearch(current, target, lag, aw, tables, taps, correlations);
    QR52_PutBits(writer, static_cast<uint32_t>(tapIndex), 5);
    QR52_AdaptiveVector(current, taps, lag);

    // Target in the excitation domain, less the adaptive contribution.
    float excitationTarget[60];
    float zeroMemory[10] = {};
    // Filtering by the inverse of the weighting synthesis, from zero memory, brings the target
    // back to the excitation domain, where the adaptive part can be subtracted directly.
    QR52_AllZeroFilter(excitationTarget, target, aw, zeroMemory);
    for (int n = 0; n < 60; ++n) excitationTarget[n] -= current[n];
    float h[15];
    QR52_ImpulseResponse(h, aw);
    // The correlation fills just the first 15 entries; the search indexes distances up to 59 and
    // needs the rest to be zero.
    float r[60] = {};
    QR52_Correlate(r, h);
    float codebook[60];
    float gain;
    QR52_CodebookFields fields;
    QR52_FixedCodebookSearch(excitationTarget, r, ctx->gainLevels, ctx->gainThresholds, codebook,
                             &gain, &fields);
    QR52_PutBits(writer, fields.field1, 15);
    QR52_PutBits(writer, fields.field2, 15);
    QR52_PutBits(writer, fields.field3, 1);

    // The finished excitation stays in the buffer as pitch history for the next subframe.
    for (int n = 0; n < 60; ++n) current[n] += codebook[n];
    float discard[60];
    QR52_AllPoleFilter(discard, current, aw, ctx->weightedSynthMemory);

    if (trace != nullptr) {
        trace->lag = lag;
        trace->tapIndex = tapIndex;
        // This threshold must match the table choice in the pitch gain search.
        trace->tableA = lag >= 60;
        std::memcpy(trace->correlations, correlations, sizeof correlations);
        trace->targetEnergy = QR52_Dot60(target, target);
    }
}

}  // namespace

void QR52_EncodeFrame(QR52_Context* ctx, const int16_t samples[120], uint8_t frame[16],
                      const QR52_Tables& tables, QR52_EncodeTrace* trace) {
    std::memset(frame, 0, 16);
    QR52_BitWriter writer;
    QR52_BitWriterStart(&writer);
    // The value 2 in three bits is 010, so the first byte falls in 0x40..0x5F, the 16-byte speech
    // class. The fields total 128 bits: 3 + 29 + 15 here, then 43 and 38 for the subframes.
    QR52_PutBits(&writer, 2, 3);

    QR52_InputFilter(ctx, samples);
    float a[11];
    // The 240-sample window covers buffer samples 40..279, reaching 40 past the end of the frame.
    QR52_AnalyseLPC(ctx, ctx->speech + 40, a);
    float lsf[10];
    QR52_LPCToLSF(lsf, a);
    int indices[10];
    QR52_QuantizeLSF(lsf, tables.lsfLevels, indices);
    for (int i = 0; i < 9; ++i) QR52_PutBits(&writer, static_cast<uint32_t>(indices[i]), 3);
    QR52_PutBits(&writer, static_cast<uint32_t>(indices[9]), 2);
    for (int i = 0; i < 5; ++i)
        QR52_PutBits(&writer, static_cast<uint32_t>(indices[i] ^ indices[i + 5]), 3);
    float quantised[10];
    // The filters below are built from the quantised LSFs, the values a decoder can recover from
    // the indices.
    QR52_DecodeLSF(indices, tables.lsfLevels, quantised);

    if (trace != nullptr) {
        std::memcpy(trace->lsf, lsf, sizeof lsf);
        std::memcpy(trace->lsfIndex, indices, sizeof indices);
        trace->frameEnergy = QR52_DotN(ctx->frameStart, ctx->frameStart, kFrameSamples);
    }

    int lag0 = kMinLag;
    for (int s = 0; s < 2; ++s) {
        float interpolated[10];
        QR52_InterpolateLSF(ctx->encoderPreviousLsf, quantised, s, interpolated);
        float sa[11];
        QR52_LSFToLPC(interpolated, sa);
        EncodeSubframe(ctx, s, sa, &writer, &lag0, tables,
                       trace != nullptr ? &trace->subframe[s] : nullptr);
    }

    // Updated after both subframes, because each interpolates from the previous frame's LSFs.
    std::memcpy(ctx->encoderPreviousLsf, quantised, sizeof quantised);
    // Keeps the newest 160 samples as history; the trace energy has to be taken before this move.
    QR52_CopyFloats(ctx->speech, ctx->speech + 120, 160);
    QR52_BitWriterStore(writer, frame, 16);
}

// Adds a low and a high keypad frequency; entries 1..9 are the digits, 10 and 11 star and hash,
// 12..15 the letters A..D.
void QR52_ToneFrame(QR52_Context* ctx, int digit, int16_t samples[120]) {
    static constexpr int kLow[16] = {941, 697, 697, 697, 770, 770, 770, 852,
                                     852, 852, 941, 941, 697, 770, 852, 941};
    static constexpr int kHigh[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                                      1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633};
    const int d = digit & 15;
    const int p = ctx->tonePhase;
    for (int i = 0; i < kFrameSamples; ++i) {
        const double n2 = 2.0 * static_cast<double>(p + i);
        // Twice the constant is 2*pi/8000, so n counts samples at 8000 Hz. The sum peaks at 16000,
        // which fits 16 bits.
        const double v = (std::cos(kHigh[d] * n2 * 0.00039269875) +
                          std::cos(kLow[d] * n2 * 0.00039269875)) *
                         8000.0;
        samples[i] = static_cast<int16_t>(static_cast<int32_t>(v));
    }
    // The frequencies are whole hertz, so the phase repeats after 8000 samples and the wrap is
    // inaudible between frames.
    ctx->tonePhase = (p + kFrameSamples) % 8000;
}

void QR52_CodeFrame(QR52_Context* ctx, QR52_Mode mode, const int16_t* samplesIn,
                    uint8_t* frameOut, const uint8_t* frameIn, int byteCount,
                    int16_t* samplesOut) {
    // Each mode uses its own subset of the pointers, so the others may be left null.
    switch (mode) {
        case QR52_Mode::Initialise:
            QR52_InitialiseCoder(ctx);
            break;
        case QR52_Mode::Encode:
            QR52_EncodeFrame(ctx, samplesIn, frameOut, QR52_BuiltinTables(), nullptr);
            break;
        case QR52_Mode::Decode:
            QR52_DecodeFrame(ctx, frameIn, byteCount, samplesOut, QR52_BuiltinTables());
            break;
    }
}
