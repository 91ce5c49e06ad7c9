#!/usr/bin/env python3
"""Writes the interface sounds: short synthesized tones, 8000 Hz mono 16-bit WAV.

Usage: make_sounds.py FOLDER
"""
import math
import os
import struct
import sys
import wave

RATE = 8000


def tone(parts, volume=0.4):
    """parts: (frequency or 0 for a pause, milliseconds); each note fades in and out."""
    out = []
    for freq, ms in parts:
        n = RATE * ms // 1000
        ramp = max(1, min(n // 4, 80))
        for i in range(n):
            env = min(1.0, i / ramp, (n - 1 - i) / ramp)
            v = math.sin(2 * math.pi * freq * i / RATE) if freq else 0.0
            out.append(int(32767 * volume * env * v))
    return out


def noise_tick(ms, volume=0.3, seed=7):
    n = RATE * ms // 1000
    x = seed
    out = []
    for i in range(n):
        x = (1103515245 * x + 12345) & 0x7FFFFFFF
        env = (1 - i / n) ** 3
        out.append(int(32767 * volume * env * ((x / 0x3FFFFFFF) - 1)))
    return out


SOUNDS = {
    "ButtonClick.wav": noise_tick(15),
    "BannerTypeEVIL.wav": tone([(1800, 12)], 0.25),
    "BannerBackspaceEVIL.wav": tone([(900, 15)], 0.25),
    "StampmodeOn.wav": tone([(523, 60), (784, 90)]),
    "StampmodeOff.wav": tone([(784, 60), (523, 90)]),
    "Ring.wav": tone([(880, 120), (0, 40), (660, 120), (0, 40), (880, 120), (0, 40), (660, 120)]),
    "Incoming.wav": tone([(660, 80), (880, 80), (1100, 140)]),
    "YouHaveChat.wav": tone([(1320, 50), (0, 30), (1320, 70)]),
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, samples in SOUNDS.items():
        with wave.open(os.path.join(folder, name), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(struct.pack("<%dh" % len(samples), *samples))


if __name__ == "__main__":
    main()
