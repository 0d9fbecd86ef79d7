#!/usr/bin/env bash
# Installs what is missing, builds in Release, installs the plug-in into ~/.vst3 (VST3) and ~/.lv2
# (LV2) and the standalone application as ~/.local/bin/dralvenor, and runs the main job.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages "${MAIN_PACKAGES[@]}"
# Only what the main job runs and installs: the plug-in in its three formats and the three tools
# (the test suites and benchmarks, and the packages they need, are for scripts/test.sh).
configure_and_build OFF Dralvenor_VST3 Dralvenor_LV2 Dralvenor_Standalone dralvenor-demo dralvenor-render \
    dralvenor-snapshot

ARTEFACTS="$BUILD_DIR/shell/Dralvenor_artefacts/Release"
install_bundle() { # <bundle> <folder>
    mkdir -p "$2"
    rm -rf "$2/$(basename "$1")"
    cp -R "$1" "$2/"
    echo "Installed: $2/$(basename "$1")"
}
install_bundle "$ARTEFACTS/VST3/Dralvenor 2.1.vst3" "$HOME/.vst3"
install_bundle "$ARTEFACTS/LV2/Dralvenor 2.1.lv2" "$HOME/.lv2"
mkdir -p "$HOME/.local/bin"
install -m 755 "$ARTEFACTS/Standalone/Dralvenor 2.1" "$HOME/.local/bin/dralvenor"
echo "Installed: $HOME/.local/bin/dralvenor (the standalone application)"
# The presets (saved states for dralvenor-render --state and dralvenor-snapshot --state) beside it.
mkdir -p "$HOME/.vst3/Dralvenor 2.1 presets"
cp "$ROOT"/presets/*.state "$HOME/.vst3/Dralvenor 2.1 presets/"
echo "Presets:   $HOME/.vst3/Dralvenor 2.1 presets"

# The main job: a demo loop made here (drums and bass, 8 s, stereo) rendered through the installed
# bundle, loaded by the offline host through JUCE's VST3 hosting as a DAW loads it. The curve leaves
# levels below -24 dB alone and bends to 2:1 at 0 dB (12 dB of reduction there); fast attack and
# 4x oversampling.
OUT="$ROOT/out"
mkdir -p "$OUT"
"$BUILD_DIR/tools/dralvenor-demo" "$OUT/demo.wav"
"$BUILD_DIR/tools/dralvenor-render" --plugin "$HOME/.vst3/Dralvenor 2.1.vst3" \
    --set enabled_k4=1 --set X_k4_ch0=-24 --set Y_k4_ch0=-24 --set Tangent_k4_ch0=1 \
    --set enabled_k5=1 --set X_k5_ch0=0 --set Y_k5_ch0=-12 --set Tangent_k5_ch0=0.5 \
    --set enabled_k6=0 --set enabled_k7=0 \
    --set Attack_ch0=2 --set Release_ch0=120 --set Oversampling=4x \
    --save-state "$OUT/demo-compressed.state" --plot "$OUT/demo-compressed-plot.png" \
    "$OUT/demo.wav" "$OUT/demo-compressed.wav"
echo "Demo input:  $OUT/demo.wav"
echo "Compressed:  $OUT/demo-compressed.wav (settings in $OUT/demo-compressed.state, curve and gain reduction in $OUT/demo-compressed-plot.png)"

# The editor with the demo's settings, playing the demo, on a private headless X server.
"$ROOT/tools/with-xvfb" "$BUILD_DIR/tools/dralvenor-snapshot" --plugin "$HOME/.vst3/Dralvenor 2.1.vst3" \
    --state "$OUT/demo-compressed.state" --play "$OUT/demo.wav" \
    --width 612 --output "$OUT/demo-compressed-editor.png"
echo "Editor:      $OUT/demo-compressed-editor.png"
