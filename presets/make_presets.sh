#!/usr/bin/env bash
# Writes the presets in this folder from their recipes, through the render tool's --save-state (the
# plug-in's own saved state, as a host stores it). Run after changing a recipe or the parameters:
#   bash presets/make_presets.sh [BUILD_DIR]
# The files are committed; scripts/main.sh installs them beside the bundle.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
bundle="$build/shell/Dralvenor_artefacts/Release/VST3/Dralvenor 2.1.vst3"
render() {
    local name=$1
    shift
    DISPLAY=${DISPLAY:-:9999} "$build/tools/dralvenor-render" --plugin "$bundle" --quiet "$@" \
        --save-state "$here/$name.state" >/dev/null
    echo "$here/$name.state"
}

# The figures in the comments are measured on the test material (tests/material/make_material.sh) by
# the Presets suite; docs/guide.md states them. Only the longer of Attack and Release shapes how fast
# the gain comes down, so each recipe chooses that time for the onset it needs.

# Glue for a drum bus: 2:1 from -26 dB with a 12 dB knee, the gain following each hit within about
# 25 ms, fully linked.
render bus-gentle --knee -26:2:12 --set Attack_ch0=5 --set Release_ch0=50 --set Stereo-Link=100
# Catching peaks: the main and dry paths play 20 ms late while the detector hears the input at once,
# so the gain is down before a hit plays. The detector smooths |x| and reads a drum's hits well under
# their sample peaks, hence a flat line (tangent 0) from -20 dB, unity below it so that decays and
# quiet hits pass untouched. Release 30 ms is the longer time: the reduction is half in 14 ms and 90 %
# 22 ms after the detector hears a hit, so mostly in by the time the hit plays, and the gain is slow
# enough not to follow a kick's 55 Hz cycles (shorter times need less look-ahead but distort low
# drums). Linked, so the image stays put.
render catch-peaks --knee -20:inf:0 --set Attack_ch0=1 --set Release_ch0=30 --set Look-Ahead=20 \
    --set Stereo-Link=100
# A classic compressor: 4:1 from -26 dB with a 6 dB knee, fast.
render classic-4to1 --knee -26:4:6 --set Attack_ch0=2 --set Release_ch0=30 --set Stereo-Link=100
# Parallel compression: a copy crushed flat from -45 dB that holds the hits' transients down, made up
# by 28 dB and mixed 30 % wet with the dry signal, whose transients carry the mix. The detector hears
# each hit 5 ms before it plays, long enough for the 5 ms envelope to come down before the hit; the
# short RMS window and unlinked channels let a hat in one channel turn that channel down alone.
render parallel-heavy --knee -45:inf:0 --set Attack_ch0=0.2 --set Release_ch0=5 --set Look-Ahead=5 \
    --set RMS-Time_ch0=0.5 --set Wet_ch0=30 --set Output-Gain_ch0=28 --set Stereo-Link=0
# De-essing: the side-chain input is a high-passed copy of the vocal (the guide makes it with sox),
# so only sibilants reach 4:1 from -40 dB; the whole vocal is turned down while they last.
render de-ess-sidechain --knee -40:4:6 --set SideChain=On --set Attack_ch0=0.5 --set Release_ch0=20 \
    --set Stereo-Link=100
# Ducking: the side-chain input (a voice) turns the signal down by a fixed 7 dB once it passes
# -55 dB: unity up to -55 dB, then a line 7 dB under unity from -40 dB. The 400 ms release holds the
# duck through the pauses between words and lets go within half a second after the voice.
render duck-sidechain --curve -55:-55,-40:-47 --set SideChain=On --set Attack_ch0=5 --set Release_ch0=400 \
    --set Stereo-Link=100
# Downward expansion: 1:2 below -40 dB (each dB under -40 dB in comes out two dB under), unity above.
# Fast, so that a hit after a quiet decay is back at unity before its first 25 ms are out.
render expand-below-40 --curve -64:-88:2:0,-40:-40:1:0 --set Attack_ch0=0.5 --set Release_ch0=10 \
    --set Stereo-Link=100
