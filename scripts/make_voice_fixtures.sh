#!/usr/bin/env bash
# Makes the ringtone asset and the recorded audio the voice tests read, with espeak-ng, sox and
# lame (scripts/bootstrap.sh installs them). The outputs are committed; run this again only to
# change them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/tests/voice/fixtures"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# The ringtone: two rings of a 440 + 480 Hz chord, each followed by a pause.
sox -n -r 16000 -c 1 -b 16 "$tmp/ring.wav" synth 0.8 sine 440 sine 480 remix 1-2 gain -6 fade 0.02 0.8 0.05 pad 0 0.4
sox "$tmp/ring.wav" "$tmp/ring.wav" "$here/assets/ringtone.wav"

# Speech with one second of silence on each side, 16 kHz mono 16-bit.
espeak-ng -v en-us -s 140 -w "$tmp/speech.wav" "Hello, this is a test of the voice call. How are you today?"
sox "$tmp/speech.wav" -r 16000 -c 1 -b 16 "$tmp/speech16.wav"
sox "$tmp/speech16.wav" "$out/speech_padded.wav" pad 1 1

# Three seconds of silence, and three seconds of faint white noise.
sox -n -r 16000 -c 1 -b 16 "$out/silence_3s.wav" trim 0 3
sox -n -r 16000 -c 1 -b 16 "$out/faint_noise_3s.wav" synth 3 whitenoise gain -45

# Ten seconds of audio for the detector's benchmark: the speech, then silence.
sox "$out/speech_padded.wav" "$out/silence_3s.wav" "$out/silence_3s.wav" "$tmp/ten.wav"
sox "$tmp/ten.wav" "$out/ten_seconds.wav" trim 0 10

# Two short MP3 files for the real player: a tone of 0.6 s and one of 0.4 s.
sox -n -r 22050 -c 1 -b 16 "$tmp/a.wav" synth 0.6 sine 660 gain -10
sox -n -r 22050 -c 1 -b 16 "$tmp/b.wav" synth 0.4 sine 880 gain -10
lame --quiet -b 32 "$tmp/a.wav" "$out/tone_a.mp3"
lame --quiet -b 32 "$tmp/b.wav" "$out/tone_b.mp3"
