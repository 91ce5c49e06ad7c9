// Table generator for the speech codec: trains the LSF quantiser levels and
// the two pitch-tap codebooks on real 8 kHz speech and writes tables.cpp.
//
//   qr52k32_train [--speech-dir DIR] [--out FILE] [--iterations N]
//
// Training speech: the raw files listed in kTrainingFiles (16-bit little-endian,
// 8000 Hz). The files in kHeldOutFiles are never read here; the round-trip
// quality test and the benchmark score the codec on them.
//
// LSF levels: the analysis LSFs of every frame with speech are collected once
// (they do not depend on any table). Sub-tables 0, 1 and 9 are fixed. Each of
// sub-tables 2..8 is then trained in turn by Lloyd iterations on the step from
// the previous quantised LSF, quantising with the tables already trained, so
// the levels match the closed-loop quantiser that uses them; levels are kept
// in 0.0076..0.1334.
//
// Pitch taps: generalised Lloyd iterations in closed loop. Each iteration runs
// the whole encoder over the training speech with the current codebooks; each
// subframe's tap-search correlations (c0..c8) are added, weighted by
// 1/(<x,x> + floor), to the statistics of the entry it chose, and every free
// entry moves to the taps that minimise the weighted error of its subframes:
// b = R^-1 c with R = [[c6 c3 c5] [c3 c7 c4] [c5 c4 c8]], c = (c0 c1 c2).
// Entries 0, 1 and 31 of each codebook are fixed; taps are kept in
// -0.525..0.913; an entry that no subframe chose is moved next to the busiest
// one. The codebooks of the iteration whose encoder reconstruction (chosen
// excitation through the quantised synthesis filter) has the best segmental
// SNR against the conditioned training speech are kept.
//
// Anti-denormal offsets: 300 values of alternating sign with magnitudes in
// 0.5e-15..1.5e-15 from a fixed linear congruential sequence.
//
// Everything is deterministic: the same speech files give the same tables.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "context.h"
#include "frame_coder.h"
#include "lpc_analysis.h"
#include "pitch.h"
#include "speech_measure.h"

namespace {

const char* const kTrainingFiles[] = {"hts.raw",   "cq_ref.raw", "cross.raw",
                                      "g3plx.raw", "ve9qrp.raw", "vk5qi.raw"};
const char* const kHeldOutFiles[] = {"big_dog.raw", "kristoff.raw", "mmt1.raw", "forig.raw",
                                     "morig.raw"};

constexpr float kLsfMinStep = 0.0076f;
constexpr float kLsfMaxStep = 0.1334f;
constexpr float kTapMin = -0.525f;
constexpr float kTapMax = 0.913f;
constexpr double kFrameEnergyFloor = 120.0 * 50.0 * 50.0;  // conditioned speech
constexpr double kWeightFloor = 60.0 * 100.0 * 100.0;

// Rows given as part of the codec's definition.
const float kLsfTable0[8] = {0.01235f, 0.01834f, 0.02348f, 0.02815f,
                             0.03312f, 0.03972f, 0.04867f, 0.06014f};
const float kLsfTable1[8] = {0.00761f, 0.01314f, 0.01808f, 0.02417f,
                             0.03130f, 0.03974f, 0.05089f, 0.07317f};
const float kLsfTable9[4] = {0.01209f, 0.02665f, 0.04848f, 0.07925f};

using Triples = std::array<std::array<float, 3>, 32>;
const std::array<float, 3> kFixedA[3] = {
    {0.0151f, 0.0391f, 0.0299f}, {0.3649f, 0.2885f, 0.2486f}, {-0.1665f, 0.8770f, 0.1759f}};
const std::array<float, 3> kFixedB[3] = {
    {0.0385f, 0.0724f, 0.1057f}, {0.1889f, 0.1943f, 0.2131f}, {0.0661f, 0.9120f, -0.0486f}};
constexpr int kFixedEntry[3] = {0, 1, 31};

bool IsFixedEntry(int e) { return e == 0 || e == 1 || e == 31; }

struct Corpus {
    std::vector<std::vector<int16_t>> files;
};

void ExpandTaps(const Triples& t, float rows[32][9]) {
    for (int e = 0; e < 32; ++e) {
        const float b0 = t[e][0], b1 = t[e][1], b2 = t[e][2];
        const float row[9] = {2.0f * b0,       2.0f * b1,       2.0f * b2,
                              -2.0f * b0 * b1, -2.0f * b1 * b2, -2.0f * b0 * b2,
                              -b0 * b0,        -b1 * b1,        -b2 * b2};
        std::memcpy(rows[e], row, sizeof row);
    }
}

void OpenContext(QR52_Context* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    QR52_InitialiseCoder(ctx);
    ctx->decimatorReset = 1.0f;
}

// Scores of one run of the codec over the corpus (mean over files).
struct Scores {
    double reconstruction = 0.0;  // encoder's own synthesis vs conditioned input
    double output = 0.0;          // decoder output vs the original input
};

// Encodes every file with the given tables; optionally decodes and scores.
// The reconstruction score is what the tables control: the chosen excitation
// through the quantised synthesis filter against the conditioned input
// (segments of 120 samples, conditioned RMS of at least 50). The output score
// adds the postfilters and the output filter.
template <typename Visit>
Scores RunCodec(const Corpus& corpus, const QR52_Tables& tables, bool score, Visit&& visit) {
    Scores sum;
    int files = 0;
    auto* enc = new QR52_Context;
    auto* dec = new QR52_Context;
    for (const auto& speech : corpus.files) {
        OpenContext(enc);
        OpenContext(dec);
        std::vector<int16_t> out;
        const size_t frames = speech.size() / 120;
        out.resize(frames * 120);
        float synthesisMemory[10] = {};
        double reconstruction = 0.0;
        int segments = 0;
        for (size_t f = 0; f < frames; ++f) {
            uint8_t frame[16];
            QR52_EncodeTrace trace;
            float previous[10];
            std::memcpy(previous, enc->encoderPreviousLsf, sizeof previous);
            QR52_EncodeFrame(enc, speech.data() + 120 * f, frame, tables, &trace);
            visit(trace);
            if (!score) continue;
            QR52_DecodeFrame(dec, frame, 16, out.data() + 120 * f, tables);
            // After the call the coded frame sits at speech[0..119] and its
            // excitation at encoderExcitation[61..180].
            float rebuilt[120];
            for (int s = 0; s < 2; ++s) {
                float lsf[10];
                QR52_InterpolateLSF(previous, enc->encoderPreviousLsf, s, lsf);
                float a[11];
                QR52_LSFToLPC(lsf, a);
                QR52_AllPoleFilter(rebuilt + 60 * s, enc->encoderExcitation + 61 + 60 * s, a,
                                   synthesisMemory);
            }
            double signal = 0.0, noise = 0.0;
            for (int n = 0; n < 120; ++n) {
                const double x = enc->speech[n];
                signal += x * x;
                noise += (x - rebuilt[n]) * (x - rebuilt[n]);
            }
            if (signal < 120.0 * 50.0 * 50.0) continue;
            reconstruction += std::clamp(10.0 * std::log10(signal / (noise + 1e-9)), -10.0, 35.0);
            ++segments;
        }
        if (score) {
            std::vector<int16_t> ref(speech.begin(), speech.begin() + static_cast<long>(frames * 120));
            sum.output += qr52measure::SegmentalSnr(ref, out, qr52measure::BestDelay(ref, out, 60));
            sum.reconstruction += segments > 0 ? reconstruction / segments : 0.0;
            ++files;
        }
    }
    delete enc;
    delete dec;
    if (files > 0) {
        sum.output /= files;
        sum.reconstruction /= files;
    }
    return sum;
}

// Lloyd iterations for one sub-table of 8 levels.
void TrainScalar(std::vector<float> data, float levels[8]) {
    std::sort(data.begin(), data.end());
    for (int k = 0; k < 8; ++k) {
        levels[k] = data[static_cast<size_t>((k + 0.5) / 8.0 * static_cast<double>(data.size()))];
        levels[k] = std::clamp(levels[k], kLsfMinStep, kLsfMaxStep);
    }
    for (int iter = 0; iter < 200; ++iter) {
        double sum[8] = {};
        int count[8] = {};
        for (float d : data) {
            int best = 0;
            float bestDistance = std::fabs(d - levels[0]);
            for (int k = 1; k < 8; ++k) {
                const float dist = std::fabs(d - levels[k]);
                if (dist < bestDistance) {
                    bestDistance = dist;
                    best = k;
                }
            }
            sum[best] += d;
            ++count[best];
        }
        for (int k = 0; k < 8; ++k) {
            if (count[k] > 0)
                levels[k] = std::clamp(static_cast<float>(sum[k] / count[k]), kLsfMinStep, kLsfMaxStep);
        }
        std::sort(levels, levels + 8);
        for (int k = 1; k < 8; ++k)  // keep the levels distinct
            if (levels[k] <= levels[k - 1]) levels[k] = std::nextafter(levels[k - 1], 1.0f);
    }
}

void TrainLsf(const std::vector<std::array<float, 10>>& lsfs, float levels[76]) {
    std::memcpy(levels + 0, kLsfTable0, sizeof kLsfTable0);
    std::memcpy(levels + 8, kLsfTable1, sizeof kLsfTable1);
    std::memcpy(levels + 72, kLsfTable9, sizeof kLsfTable9);
    for (int i = 2; i <= 8; ++i) {
        std::vector<float> steps;
        steps.reserve(lsfs.size());
        for (const auto& lsf : lsfs) {
            float previous = 0.0f;
            for (int j = 0; j < i; ++j) {
                const float* table = levels + kQR52_LsfTableStart[j];
                int best = 0;
                float bestDistance = std::fabs(lsf[j] - previous - table[0]);
                for (int k = 1; k < kQR52_LsfTableSize[j]; ++k) {
                    const float dist = std::fabs(lsf[j] - previous - table[k]);
                    if (dist < bestDistance) {
                        bestDistance = dist;
                        best = k;
                    }
                }
                previous += table[best];
            }
            steps.push_back(lsf[i] - previous);
        }
        TrainScalar(steps, levels + kQR52_LsfTableStart[i]);
        std::printf("LSF sub-table %d:", i);
        for (int k = 0; k < 8; ++k) std::printf(" %.5f", levels[kQR52_LsfTableStart[i] + k]);
        std::printf("\n");
    }
}

Triples SeedTaps(const std::array<float, 3> fixed[3]) {
    Triples t{};
    for (int e = 0; e < 32; ++e) {
        const float b1 = 0.05f + 0.85f * static_cast<float>(e) / 31.0f;
        const float side = 0.15f * std::sin(1.7f * static_cast<float>(e));
        t[e] = {side * b1, b1, -side * b1 * 0.5f};
    }
    for (int f = 0; f < 3; ++f) t[kFixedEntry[f]] = fixed[f];
    return t;
}

struct TapStats {
    double R[3][3];
    double c[3];
    double weight;
    int count;
};

bool Solve3(const double R[3][3], const double c[3], double b[3]) {
    double m[3][4];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] = R[i][j];
        m[i][3] = c[i];
    }
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
        if (std::fabs(m[pivot][col]) < 1e-12) return false;
        for (int j = 0; j < 4; ++j) std::swap(m[col][j], m[pivot][j]);
        for (int r = 0; r < 3; ++r) {
            if (r == col) continue;
            const double f = m[r][col] / m[col][col];
            for (int j = col; j < 4; ++j) m[r][j] -= f * m[col][j];
        }
    }
    for (int i = 0; i < 3; ++i) b[i] = m[i][3] / m[i][i];
    return true;
}

void UpdateTaps(Triples& taps, TapStats stats[32], const char* name) {
    int busiest = 2;
    for (int e = 0; e < 32; ++e)
        if (!IsFixedEntry(e) && stats[e].count > stats[busiest].count) busiest = e;
    int moved = 0;
    for (int e = 0; e < 32; ++e) {
        if (IsFixedEntry(e)) continue;
        double b[3];
        if (stats[e].count >= 4 && Solve3(stats[e].R, stats[e].c, b)) {
            for (int j = 0; j < 3; ++j)
                taps[e][j] = std::clamp(static_cast<float>(b[j]), kTapMin, kTapMax);
        } else {
            // Unused entry: split the busiest cell.
            const float nudge = 0.02f * static_cast<float>(1 + (e % 3));
            taps[e] = taps[busiest];
            taps[e][1] = std::clamp(taps[e][1] + ((e & 1) ? nudge : -nudge), kTapMin, kTapMax);
            ++moved;
        }
    }
    if (moved > 0) std::printf("  %s: %d unused entries moved\n", name, moved);
}

void WriteTables(const std::string& path, const float lsf[76], const Triples& a,
                 const Triples& b, const float offsets[300], double reconstructionSnr,
                 double outputSnr, int iterations) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fprintf(f,
                 "// Generated by qr52k32_train (speechcodec/train/train_tables.cpp); do not edit.\n"
                 "// Regenerate with: qr52k32_train --speech-dir /usr/share/codec2/raw --out "
                 "speechcodec/tables.cpp --iterations %d\n"
                 "// Training speech (codec2-examples, 8 kHz raw):",
                 iterations);
    for (const char* name : kTrainingFiles) std::fprintf(f, " %s", name);
    std::fprintf(f, "\n// Held out for testing:");
    for (const char* name : kHeldOutFiles) std::fprintf(f, " %s", name);
    std::fprintf(f,
                 "\n// LSF sub-tables 2..8: sequential closed-loop Lloyd training; sub-tables 0, 1 "
                 "and 9 fixed.\n"
                 "// Pitch taps: closed-loop generalised Lloyd training; entries 0, 1 and 31 "
                 "fixed.\n"
                 "// Segmental SNR on the training speech with these tables: %.2f dB for the\n"
                 "// encoder's own reconstruction against its conditioned input, %.2f dB for the\n"
                 "// decoded output against the original input.\n"
                 "#include \"context.h\"\n\n",
                 reconstructionSnr, outputSnr);
    std::fprintf(f, "const float kQR52_LsfLevels[qr52::kLsfLevelCount] = {\n");
    for (int i = 0; i < 10; ++i) {
        std::fprintf(f, "    ");
        for (int k = 0; k < kQR52_LsfTableSize[i]; ++k)
            std::fprintf(f, "%.9gf,%s", lsf[kQR52_LsfTableStart[i] + k],
                         k + 1 < kQR52_LsfTableSize[i] ? " " : "");
        std::fprintf(f, "  // sub-table %d\n", i);
    }
    std::fprintf(f, "};\n\n");
    auto writeTaps = [&](const char* name, const Triples& t) {
        float rows[32][9];
        ExpandTaps(t, rows);
        std::fprintf(f,
                     "// Entry: 2b0, 2b1, 2b2, -2b0b1, -2b1b2, -2b0b2, -b0^2, -b1^2, -b2^2 for the\n"
                     "// taps b0, b1, b2 of lags T-1, T, T+1.\n"
                     "const float %s[qr52::kTapEntries][9] = {\n",
                     name);
        for (int e = 0; e < 32; ++e) {
            std::fprintf(f, "    {");
            for (int j = 0; j < 9; ++j) std::fprintf(f, "%.9gf%s", rows[e][j], j < 8 ? ", " : "");
            std::fprintf(f, "},  // %d: %.4f %.4f %.4f\n", e, t[e][0], t[e][1], t[e][2]);
        }
        std::fprintf(f, "};\n\n");
    };
    writeTaps("kQR52_TapsA", a);
    writeTaps("kQR52_TapsB", b);
    std::fprintf(f, "const float kQR52_AntiDenormal[qr52::kAntiDenormalCount] = {\n");
    for (int i = 0; i < 300; ++i)
        std::fprintf(f, "%s%.9gf,%s", i % 6 == 0 ? "    " : "", offsets[i], i % 6 == 5 ? "\n" : " ");
    std::fprintf(f, "};\n");
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/usr/share/codec2/raw";
    std::string out = "tables.cpp";
    int iterations = 24;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--speech-dir") dir = argv[i + 1];
        else if (key == "--out") out = argv[i + 1];
        else if (key == "--iterations") iterations = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }

    Corpus corpus;
    size_t total = 0;
    for (const char* name : kTrainingFiles) {
        auto samples = qr52measure::LoadRaw(dir + "/" + name);
        if (samples.empty()) {
            std::fprintf(stderr, "cannot read %s/%s\n", dir.c_str(), name);
            return 1;
        }
        total += samples.size();
        corpus.files.push_back(std::move(samples));
    }
    std::printf("training speech: %.1f s in %zu files\n", static_cast<double>(total) / 8000.0,
                corpus.files.size());

    // LSFs of the analysis do not depend on the tables; any set serves here.
    std::vector<std::array<float, 10>> lsfs;
    RunCodec(corpus, QR52_BuiltinTables(), false, [&](const QR52_EncodeTrace& t) {
        if (t.frameEnergy < kFrameEnergyFloor) return;
        std::array<float, 10> v;
        std::copy(t.lsf, t.lsf + 10, v.begin());
        lsfs.push_back(v);
    });
    std::printf("LSF training frames: %zu\n", lsfs.size());
    float lsfLevels[76];
    TrainLsf(lsfs, lsfLevels);

    Triples tapsA = SeedTaps(kFixedA);
    Triples tapsB = SeedTaps(kFixedB);
    Triples bestA = tapsA, bestB = tapsB;
    double bestSnr = -1e9;
    double bestOutput = 0.0;
    for (int iter = 0; iter <= iterations; ++iter) {
        float rowsA[32][9];
        float rowsB[32][9];
        ExpandTaps(tapsA, rowsA);
        ExpandTaps(tapsB, rowsB);
        const QR52_Tables tables = {lsfLevels, rowsA, rowsB};
        TapStats statsA[32] = {};
        TapStats statsB[32] = {};
        double distortion = 0.0;
        const Scores scores = RunCodec(corpus, tables, true, [&](const QR52_EncodeTrace& t) {
            for (const auto& s : t.subframe) {
                const float* c = s.correlations;
                const double w = 1.0 / (static_cast<double>(s.targetEnergy) + kWeightFloor);
                TapStats& st = s.tableA ? statsA[s.tapIndex] : statsB[s.tapIndex];
                const double R[3][3] = {{c[6], c[3], c[5]}, {c[3], c[7], c[4]}, {c[5], c[4], c[8]}};
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < 3; ++j) st.R[i][j] += w * R[i][j];
                    st.c[i] += w * c[i];
                }
                st.weight += w;
                ++st.count;
                const float* row = s.tableA ? rowsA[s.tapIndex] : rowsB[s.tapIndex];
                double score = 0.0;
                for (int j = 0; j < 9; ++j) score += static_cast<double>(row[j]) * c[j];
                distortion += w * (s.targetEnergy - score);
            }
        });
        std::printf("iteration %2d: weighted error %.3f, reconstruction %.3f dB, output %.3f dB\n",
                    iter, distortion, scores.reconstruction, scores.output);
        if (scores.reconstruction > bestSnr) {
            bestSnr = scores.reconstruction;
            bestOutput = scores.output;
            bestA = tapsA;
            bestB = tapsB;
        }
        if (iter == iterations) break;
        UpdateTaps(tapsA, statsA, "lags >= 60");
        UpdateTaps(tapsB, statsB, "lags < 60");
    }

    float offsets[300];
    uint32_t state = 0x5152u;
    for (int i = 0; i < 300; ++i) {
        state = state * 1664525u + 1013904223u;
        const float u = static_cast<float>(state >> 8) / 16777216.0f;
        const float magnitude = (0.5f + u) * 1.0e-15f;
        offsets[i] = (i & 1) ? -magnitude : magnitude;
    }

    WriteTables(out, lsfLevels, bestA, bestB, offsets, bestSnr, bestOutput, iterations);
    std::printf("kept: reconstruction %.3f dB, output %.3f dB; wrote %s\n", bestSnr, bestOutput,
                out.c_str());
    return 0;
}
