#!/usr/bin/env bash
# Installs what is missing, builds in Release, installs the plug-in into ~/.vst3 and runs the main job.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages
configure_and_build

BUNDLE="$BUILD_DIR/shell/Dralvenor_artefacts/Release/VST3/Dralvenor 2.1.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Dralvenor 2.1.vst3"
cp -R "$BUNDLE" "$HOME/.vst3/"
echo "Installed: $HOME/.vst3/Dralvenor 2.1.vst3"
