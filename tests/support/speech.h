// Speech for end-to-end audio tests and benchmarks: a spoken sample, the speech codec's own round
// trip of it, and measures that compare what a loudspeaker played with what a microphone heard.
// All samples are 8000 Hz mono 16-bit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TestScratch;

// A few seconds of synthesised speech (espeak-ng, else flite), or the speech-like test signal
// where neither synthesiser runs.
std::vector<int16_t> Test_Speech(const TestScratch& dir);

// The samples coded and decoded once by the speech codec, frame after frame (whole frames only).
std::vector<int16_t> Test_SpeechRoundTrip(const std::vector<int16_t>& in);
// The same through the LPC vocoder, from a fresh encoder and decoder.
std::vector<int16_t> Test_VocoderRoundTrip(const std::vector<int16_t>& in);

// Where 'ref' lies in 'out': the lag L for which out[i + L] follows ref[i] best (-1 when out is
// shorter than ref or silent). Found on 10 ms energy envelopes first, then to the sample.
long Test_FindLag(const std::vector<int16_t>& ref, const std::vector<int16_t>& out);

// How 'out' compares with 'ref' placed at 'lag'. 'ref' is taken in windows of 250 ms, each
// matched to 'out' by normalised correlation at the best lag within slackMs of 'lag' (playout may
// move its delay during a talk spurt; a window without speech keeps the lag of the one before).
struct TestSpeechMatch {
    // The windows' correlations averaged weighted by their energy: 1 is the same waveform.
    double similarity = 0;
    // The longest stretch (ms, in whole 10 ms blocks) in which 'ref' speaks and 'out' holds only
    // zero samples: what playout left uncovered.
    int longestGapMs = 0;
};
TestSpeechMatch Test_CompareSpeech(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, long lag,
                                   int slackMs = 100);

class PeerProcess;
// Waits (15 s at most) until the peer's call partner asks for its audio and its send budget has
// filled a little; answers the peer's last "local" session line.
std::string Test_AwaitAudioRoute(PeerProcess& a);

// Two headless peers in a call on 127.0.0.1 and .2: A talks the speech through a WAV microphone
// (or, with 'vocoder', sends it as vocoder frames its encoder made, which capture never sends),
// B plays what arrives through its playout into a WAV loudspeaker. From when A starts talking,
// 'lossPercent' in 100 of the datagrams to the routing port are dropped (nftables, in the test's
// namespace). 'loudspeaker' is B's output device: "" for the WAV file, else a choice of
// plat_Wave_UseOutput (then nothing is heard back).
struct TestConversation {
    std::string failed;   // what went wrong, "" when the conversation ran
    bool skipped = false;  // the namespace or the loss could not be set up here ('failed' says why)
    std::vector<int16_t> speech;
    std::vector<int16_t> heard;  // B's loudspeaker file, on its line of real time since it opened
    long decoded = -1;           // speech frames B decoded
    long lost = -1;              // speech frames A sent that B never decoded
    long lossRun = -1;           // the most of them in a row
    long lag = -1;               // where the speech lies in 'heard' (Test_FindLag)
    // From the moment A's microphone took a sample to the moment B's loudspeaker played it, at 'lag'.
    double mouthToEarMs = -1;
    long target = -1;  // B's playout target (ticks) at the end
    bool loudspeakerOpen = false;  // B's output device was open at the end
    // A's counters at the end: its media path's ("media_stats") and its estimator's for B
    // ("bw_neighbour"), as the peer answered them.
    std::string senderMedia, senderNeighbour;
    // Datagrams that arrived for B's routing port while the loss was on, and those dropped.
    long toB = -1, droppedToB = -1;
};
// 'times' says the speech that many times over, for a longer conversation.
TestConversation Test_Converse(int lossPercent, const std::string& loudspeaker = "", bool vocoder = false,
                               int times = 1);
