#!/usr/bin/env bash
# Makes the test material from recordings that Debian ships, into a folder of the build tree:
#   bash tests/material/make_material.sh ARRANGER OUT
# ARRANGER is the built dralvenor-material. Sources: the GMRockKit drum kit (hydrogen-data), the
# spoken channel names (sound-theme-freedesktop), a bass and piano line rendered by fluidsynth with
# the FluidR3 General MIDI sound font (fluid-soundfont-gm); sox decodes and resamples to 48 kHz.
# Without one of them the script names the packages missing and exits with 77 (skipped).
# Writes, all 48 kHz 32-bit float:
#   drum-bus.wav, drum-bus-quiet.wav, drum-bus-full.wav  stereo drums, sample peak -3, -30, 0 dBFS (8.5 s)
#   music.wav, voice.wav, mix.wav                         bass, piano and drums; a voice; both (12 s)
#   vocal.wav, vocal-key.wav                              spoken words with sibilants; the de-esser's key
#   kick.wav, steady.wav                                  one kick of the 0 dBFS bus; a steady -20 dBFS (0.5 s)
set -euo pipefail
arranger=$1
out=$2
kit=/usr/share/hydrogen/data/drumkits/GMRockKit
words=/usr/share/sounds/freedesktop/stereo
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2

missing=()
[ -d "$kit" ] || missing+=(hydrogen-data)
[ -d "$words" ] || missing+=(sound-theme-freedesktop)
[ -f "$soundfont" ] || missing+=(fluid-soundfont-gm)
command -v fluidsynth >/dev/null || missing+=(fluidsynth)
command -v sox >/dev/null || missing+=(sox)
rm -rf "$out" "$out.tmp"
if [ ${#missing[@]} -gt 0 ]; then
    mkdir -p "$out"
    echo "${missing[*]}" >"$out/missing-packages"
    echo "skipped: the test material needs the Debian packages ${missing[*]} (bash scripts/test.sh installs them)"
    exit 77
fi

sources=$out.tmp/sources
mkdir -p "$sources"
decode() { sox "$1" -e floating-point -b 32 "$2" channels 1 gain -6 rate -v 48000; }
for drum in Kick Snare HatClosed HatOpen Tom1 Tom2 TomFloor Crash; do
    for strength in Softest Soft Med Hard Hardest; do
        decode "$kit/$drum-$strength.wav" "$sources/$drum-$strength.wav" &
    done
    wait
done
for word in side-left side-right front-center rear-center; do
    decode "$words/audio-channel-$word.oga" "$sources/$word.wav"
done
"$arranger" midi "$sources/bass-piano.mid"
fluidsynth -q -n -i -R 0 -C 0 -g 0.5 -r 48000 -T wav -O float -F "$sources/bass-piano.wav" \
    "$soundfont" "$sources/bass-piano.mid" >/dev/null
"$arranger" arrange "$sources" "$out.tmp"
# The de-esser's key, as the guide makes it: the vocal with what lies under 5 kHz taken away.
sox -V1 "$out.tmp/vocal.wav" "$out.tmp/vocal-key.wav" sinc 5k

rm -rf "$sources"
mv "$out.tmp" "$out"
