/*
 * Supplies tests with scratch folders, 8000 Hz sound files, a synthetic voice and ALSA
 * configurations that lead to null devices. The two ALSA classes each redirect an environment
 * variable to their own scratch folder and put the old value back when they end. The variables
 * belong to the whole process, so objects of one class that overlap must end in the reverse order
 * of their making.
 */
#include "tests/support/sound_files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/wav_file.h"

TestScratch::TestScratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-sound-XXXXXX").string();
    // mkdtemp fills in the X's in place. If it fails the path stays empty, and the destructor
    // removes nothing.
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TestScratch::~TestScratch() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool Test_WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
    plat_WavWriter w;
    if (!plat_WavWriter_Open(&w, path, 8000, 1)) return false;
    bool ok = plat_WavWriter_Append(&w, samples.data(), static_cast<uint32_t>(samples.size()));
    plat_WavWriter_Close(&w);
    return ok;
}

std::vector<int16_t> Test_ReadWav(const std::string& path) {
    std::vector<int16_t> samples;
    std::string why;
    plat_Wav_Load8k(path, &samples, &why);
    return samples;
}

TestAlsaNullHome::TestAlsaNullHome() {
    if (const char* old = std::getenv("HOME")) {
        // Tells a variable that was unset from one that was set but empty, so the destructor can
        // restore either state.
        hadOld_ = true;
        old_ = old;
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // HOME leads to it.
    std::ofstream(dir_.File(".asoundrc")) << "pcm.!default { type null }\n"
                                             "pcm.null { type null }\n"
                                             "ctl.!default { type hw card 0 }\n";
    setenv("HOME", dir_.Path().c_str(), 1);
}

TestAlsaNullHome::~TestAlsaNullHome() {
    if (hadOld_)
        setenv("HOME", old_.c_str(), 1);
    else
        unsetenv("HOME");
}

TestAlsaDevices::TestAlsaDevices(const std::vector<std::string>& names) {
    if (const char* old = std::getenv("ALSA_CONFIG_PATH")) {
        hadOld_ = true;
        old_ = old;
    }
    // The file has to exist before the variable names it.
    Set(names);
    setenv("ALSA_CONFIG_PATH", dir_.File("asound.conf").c_str(), 1);
}

TestAlsaDevices::~TestAlsaDevices() {
    if (hadOld_)
        setenv("ALSA_CONFIG_PATH", old_.c_str(), 1);
    else
        unsetenv("ALSA_CONFIG_PATH");
}

void TestAlsaDevices::Set(const std::vector<std::string>& names) {
    // Written anew and renamed into place, so that ALSA sees another file.
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(dir_.File("asound.new"));
        for (const std::string& n : names) out << "pcm." << n << " { type null }\n";
        out << "pcm.!default { type null }\n";
    }
    std::rename(dir_.File("asound.new").c_str(), dir_.File("asound.conf").c_str());
}

// The same seed gives the same samples, so runs can be compared.
std::vector<int16_t> Test_SpeechLike(uint32_t samples, uint32_t seed) {
    std::vector<int16_t> out(samples);
    uint32_t rng = seed * 2654435761u + 1;
    double phase = 0;
    for (uint32_t i = 0; i < samples; i++) {
        // 400 ms voiced, 200 ms pause.
        const uint32_t t = i % 4800;
        double v = 0;
        if (t < 3200) {
            // The pitch swings between 70 and 150 Hz, 1.3 times a second.
            const double f0 = 110 + 40 * std::sin(2 * M_PI * i / 8000.0 * 1.3);
            // Summed step by step, so the moving pitch causes no jumps in the wave.
            phase += 2 * M_PI * f0 / 8000.0;
            // Zero at both ends of the voiced part, so it fades in and out without clicks.
            const double env = std::sin(M_PI * t / 3200.0);
            v = env * (0.5 * std::sin(phase) + 0.3 * std::sin(2 * phase + 0.4) + 0.15 * std::sin(3 * phase + 1.1) +
                       0.08 * std::sin(5 * phase));
        }
        rng = rng * 1664525u + 1013904223u;
        // Runs from -0.5 to just under 0.5 and is added in the pauses too, which are therefore not
        // pure zeros.
        const double noise = ((rng >> 8) & 0xFFFF) / 65536.0 - 0.5;
        // The harmonics add up to at most 1.03, so the peak is about 12360 plus 30 of noise, well
        // inside 16 bits.
        out[i] = static_cast<int16_t>(std::lround(v * 12000 + noise * 60));
    }
    return out;
}
