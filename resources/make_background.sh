#!/usr/bin/env bash
# Renders the editor's background picture, background.png (801 x 818, 8-bit RGBA): a dark blue
# brushed texture with the product lettering centred near the bottom edge. The PNG is kept in the
# repository, so building needs no ImageMagick; run this only to change the artwork.
# Usage: bash resources/make_background.sh [output.png]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
output=${1:-$here/background.png}
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
width=801
height=818

# A fixed seed keeps the texture identical from run to run.
convert -seed 2101 -size ${width}x${height} \
    \( plasma:fractal -colorspace Gray -blur 0x6 -auto-level \) \
    \( xc:gray50 +noise Gaussian -colorspace Gray -motion-blur 0x12+90 -auto-level \) \
    -compose Overlay -composite \
    +level-colors "#061028","#24467f" \
    \( -size ${width}x${height} radial-gradient:"#ffffff-#8c97b0" \) \
    -compose Multiply -composite \
    -font "$font" -pointsize 26 -kerning 3 -gravity South \
    -fill "#00000080" -annotate +2+1 "Dralvenor 2.1" \
    -fill "#8fa6d8" -annotate +0+3 "Dralvenor 2.1" \
    -alpha set -define png:color-type=6 -define png:bit-depth=8 -strip \
    "PNG32:$output"

identify "$output"
