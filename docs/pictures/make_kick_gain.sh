#!/usr/bin/env bash
# Draws docs/pictures/kick-gain.png, the guide's picture of the gain against a kick: a steady level
# rendered with one kick of the test material in the side-chain, so that the gain is the output over
# the steady level, for each setting below, drawn by dralvenor-material's gain-picture.
#   bash docs/pictures/make_kick_gain.sh [BUILD_DIR [FOLDER]]
# BUILD_DIR (default build/) holds the built bundle, the tools and the material (CTest's material
# test). With FOLDER the renders (trace-1.wav ...) and kick-gain.png go there instead, for the
# Guide suite, which measures the guide's figures on those renders.
# DRALVENOR_BUNDLE names another bundle than the Release one.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
bundle=${DRALVENOR_BUNDLE:-"$build/shell/Dralvenor_artefacts/Release/VST3/Dralvenor 2.1.vst3"}
material=$build/material
if [ $# -ge 2 ]; then
    folder=$(mkdir -p "$2" && cd "$2" && pwd)
    picture=$folder/kick-gain.png
else
    folder=$(mktemp -d)
    trap 'rm -rf "$folder"' EXIT
    picture=$here/kick-gain.png
fi

# The catch-peaks curve (a flat line from -20 dB), fully linked; the name, then the times.
traces=(
    "Attack 5 / Release 50 ms" "Attack_ch0=5 Release_ch0=50"
    "Attack 1 / Release 30 ms" "Attack_ch0=1 Release_ch0=30"
    "Attack 0.05 / Release 1 ms" "Attack_ch0=0.05 Release_ch0=1"
    "Attack 1 / Release 30 ms, Look-Ahead 20 ms (catch-peaks)" "Attack_ch0=1 Release_ch0=30 Look-Ahead=20"
)
drawn=()
for ((t = 0; t < ${#traces[@]}; t += 2)); do
    sets=()
    for setting in ${traces[t + 1]}; do sets+=(--set "$setting"); done
    render=$folder/trace-$((t / 2 + 1)).wav
    DISPLAY=${DISPLAY:-:9999} "$build/tools/dralvenor-render" --plugin "$bundle" --quiet --knee -20:inf:0 \
        --set Stereo-Link=100 --set SideChain=On "${sets[@]}" --sidechain "$material/kick.wav" \
        "$material/steady.wav" "$render" >/dev/null
    drawn+=("${traces[t]}" "$render")
done
"$build/tests/dralvenor-material" gain-picture "$picture" "$material/steady.wav" "$material/kick.wav" "${drawn[@]}"
echo "$picture"
