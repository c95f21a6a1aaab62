#!/bin/bash
# Draws the tool bar images and the window icon with ImageMagick, and renders the desktop icon.
# Run from anywhere; writes into this folder (and the icon's XPM into ../ui).
set -e
cd "$(dirname "$0")"
# draw NAME ARGS...: the image NAME32.png at 32 pixels and NAME64.png drawn again at 64 (every
# -draw is scaled, so lines stay sharp), for displays of normal and of double scale.
draw() {
  local name=$1 scale size arg prev
  shift
  for scale in 1 2; do
    size=$((32 * scale))
    local args=()
    prev=
    for arg in "$@"; do
      [ "$prev" = "-draw" ] && arg="scale $scale,$scale $arg"
      args+=("$arg")
      prev=$arg
    done
    convert -size ${size}x${size} xc:none -strokewidth 1.5 "${args[@]}" -strip "PNG32:${name}${size}.png"
  done
}

# New: a blank page with a folded corner.
draw new -fill white -stroke '#303030' -draw "polygon 7,3 20,3 26,9 26,29 7,29" \
    -fill '#d8d8d8' -draw "polygon 20,3 20,9 26,9" \
    -stroke '#9aa7b8' -strokewidth 1 -draw "line 10,14 23,14" -draw "line 10,18 23,18" -draw "line 10,22 19,22"

# Add: a folder with a green plus.
draw open -fill '#f2c14e' -stroke '#8a6414' -draw "polygon 2,8 11,8 14,11 28,11 28,26 2,26" \
    -fill '#f7d57a' -draw "polygon 2,14 28,14 28,26 2,26" \
    -fill '#2e9d3a' -stroke '#1b5e22' -draw "circle 24,22 24,15" \
    -fill white -stroke none -draw "rectangle 20.5,21 27.5,23" -draw "rectangle 23,18.5 25,25.5"

# Convert: a note turning into a wave, with an arrow between them.
draw save -fill '#1c3f94' -stroke '#0b1f52' -draw "roundrectangle 1,1 30,30 5,5" \
    -fill '#ffd52e' -stroke '#ffd52e' -draw "ellipse 7,21 3.5,2.5 0,360" -draw "line 10,21 10,7" \
    -draw "line 10,7 14,10" \
    -fill none -stroke white -strokewidth 2 -draw "line 13,16 20,16" \
    -fill white -stroke none -draw "polygon 19,12 24,16 19,20" \
    -fill none -stroke '#7fd0ff' -strokewidth 1.5 -draw "bezier 22,23 24,18 26,28 28,23"

# Remove: a red cross, the selected entries go away.
draw delete -fill none -stroke '#b01818' -strokewidth 6 -draw "line 8,8 24,24" -draw "line 24,8 8,24" \
    -stroke '#ff5a4a' -strokewidth 3 -draw "line 8,8 24,24" -draw "line 24,8 8,24"

# Help: a magnifying glass over a question mark.
draw search -fill '#e8f2ff' -stroke '#1c3f94' -strokewidth 2.5 -draw "circle 13,13 13,3" \
    -stroke '#5a3a1a' -strokewidth 4 -draw "line 20,20 28,28" \
    -fill '#1c3f94' -stroke none -font DejaVu-Sans-Bold -pointsize 14 -gravity none \
    -draw "text 9,18 '?'"

python3 make_icon.py ../ui/korvanto_icon.xpm

# The desktop icon for the hicolor theme, from the SVG drawings in icons/ (rsvg-convert, package
# librsvg2-bin): the simplified one for 16 and 32 px, the full one from 48 px up.
for size in 16 32 48 64 128 256; do
  source=icons/korvanto.svg
  [ "$size" -le 32 ] && source=icons/korvanto-small.svg
  rsvg-convert -w "$size" -h "$size" "$source" | convert - -strip "PNG32:icons/korvanto-$size.png"
done
