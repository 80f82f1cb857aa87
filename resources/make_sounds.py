#!/usr/bin/env python3
"""Writes res/dingdong.wav, the capture sound: two soft bell tones (E5 then C5), 0.45 s."""
import math
import struct
import wave
from pathlib import Path

RATE = 22050


def tone(freq, start, length, samples):
    for i in range(int(length * RATE)):
        t = i / RATE
        envelope = math.exp(-6.0 * t) * min(1.0, t * 200)
        v = envelope * (math.sin(2 * math.pi * freq * t) + 0.3 * math.sin(4 * math.pi * freq * t))
        k = int(start * RATE) + i
        samples[k] += v


def main():
    samples = [0.0] * int(0.45 * RATE)
    tone(659.25, 0.0, 0.2, samples)
    tone(523.25, 0.18, 0.27, samples)
    peak = max(abs(s) for s in samples) or 1.0
    out = Path(__file__).resolve().parent / "res" / "dingdong.wav"
    out.parent.mkdir(exist_ok=True)
    with wave.open(str(out), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(s / peak * 0.6 * 32767)) for s in samples))


if __name__ == "__main__":
    main()
