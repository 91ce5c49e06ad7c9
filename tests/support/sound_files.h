// Sound files for tests: a scratch folder, WAV files written from samples and read back, and a HOME
// whose ALSA configuration points every sound device at ALSA's "null" device, so that PortAudio
// opens, runs and closes real streams on a machine without sound hardware.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TestScratch {
public:
    TestScratch();
    ~TestScratch();
    TestScratch(const TestScratch&) = delete;
    TestScratch& operator=(const TestScratch&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// 8000 Hz mono 16-bit.
bool Test_WriteWav(const std::string& path, const std::vector<int16_t>& samples);
std::vector<int16_t> Test_ReadWav(const std::string& path);

// HOME points at a folder with an .asoundrc for the null device while the object lives.
class TestAlsaNullHome {
public:
    TestAlsaNullHome();
    ~TestAlsaNullHome();
    TestAlsaNullHome(const TestAlsaNullHome&) = delete;
    TestAlsaNullHome& operator=(const TestAlsaNullHome&) = delete;

private:
    TestScratch dir_;
    bool hadOld_ = false;
    std::string old_;
};

// ALSA's whole configuration is a file naming null devices only, while the object lives: PortAudio
// lists them, and no plug-in module of ALSA's own configuration is loaded (those keep allocations
// in modules they unload again, which the leak checker would charge to the test). Set changes
// the devices (the next listing sees them).
class TestAlsaDevices {
public:
    explicit TestAlsaDevices(const std::vector<std::string>& names = {});
    ~TestAlsaDevices();
    TestAlsaDevices(const TestAlsaDevices&) = delete;
    TestAlsaDevices& operator=(const TestAlsaDevices&) = delete;
    void Set(const std::vector<std::string>& names);

private:
    TestScratch dir_;
    bool hadOld_ = false;
    std::string old_;
};

// A speech-like test signal: voiced segments of a few harmonics with a moving pitch, between pauses.
std::vector<int16_t> Test_SpeechLike(uint32_t samples, uint32_t seed = 1);
