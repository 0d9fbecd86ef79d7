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

# Glue for a mix bus: 2:1 from -12 dB with a 12 dB knee, slow attack, long release, fully linked.
render bus-gentle --knee -12:2:12 --set Attack_ch0=10 --set Release_ch0=300 --set Stereo-Link=100
# A classic compressor: 4:1 above -20 dB, 6 dB knee, fast attack.
render classic-4to1 --knee -20:4:6 --set Attack_ch0=5 --set Release_ch0=100 --set Stereo-Link=100
# Parallel compression: a heavily compressed copy (8:1 from -30 dB) mixed half and half with the dry signal.
render parallel-heavy --knee -30:8:6 --set Attack_ch0=1 --set Release_ch0=100 --set Wet_ch0=50
# Broadband de-essing: the detector hears only what lies above 250 Hz (18 dB per octave), so bright
# peaks push the gain down and the low end does not.
render de-ess-high-pass --knee -30:6:6 --set High-Pass-Order=18dB/Oct --set High-Pass-Cutoff_ch0=250 \
    --set Attack_ch0=0.5 --set Release_ch0=60 --set Stereo-Link=100
# Ducking: the side-chain input drives the detector; 10:1 from -40 dB.
render duck-sidechain --knee -40:10:6 --set SideChain=On --set Attack_ch0=2 --set Release_ch0=250 \
    --set Stereo-Link=100
# Downward expansion: 1:2 below -40 dB (each dB under -40 dB in comes out two dB under), unity above.
render expand-below-40 --curve -64:-88:2:0,-40:-40:1:0 --set Attack_ch0=2 --set Release_ch0=50
