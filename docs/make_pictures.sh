#!/usr/bin/env bash
# Makes the README's pictures of the views: compiles three example maps with zonebsp, writes the
# plan of the leaking one with its trace, the 3-D page of the furnished one with its portal file
# and the OBJ file of the one with a door, and photographs them in the headless browser; the OBJ
# file through docs/obj_preview.html, a viewer with a reader of its own.
#   docs/make_pictures.sh BUILD_FOLDER [OUTPUT_FOLDER]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
docs=$(cd "$(dirname "$0")" && pwd)
out=$(mkdir -p "${2:-$docs}" && cd "${2:-$docs}" && pwd)
examples="$docs/../examples"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

browser=/usr/bin/chromium
[ -x "$browser" ] || { echo "make_pictures: no headless browser at $browser (make readme-pictures installs it)"; exit 1; }
# A fresh profile and nothing that reaches the network; the sandbox does not start as root.
photograph() {  # page width height picture
  local flags=(--headless --disable-gpu --disable-quic --no-first-run
    --disable-background-networking --disable-component-update --disable-sync
    --disable-extensions --hide-scrollbars --enable-unsafe-swiftshader
    --user-data-dir="$work/profile-$RANDOM" --window-size="$2,$3" --screenshot="$4")
  [ "$(id -u)" != 0 ] || flags+=(--no-sandbox)
  "$browser" "${flags[@]}" "file://$1" > "$work/browser.log" 2>&1 ||
    { cat "$work/browser.log"; exit 1; }
  [ -s "$4" ] || { echo "make_pictures: no picture $4"; cat "$work/browser.log"; exit 1; }
  echo "wrote $4"
}

# The OBJ text inlined into the preview page, & and < written as references so that the page
# reads back the text unchanged.
obj_preview() {  # obj page
  awk -v obj="$1" -v name="$(basename "$1")" '
    BEGIN { gsub(/[&<"]/, "_", name) }
    $0 == "<pre id=\"obj\" hidden></pre>" {
      print "<pre id=\"obj\" data-file=\"" name "\" hidden>"
      while ((getline line < obj) > 0) {
        gsub(/&/, "\\&amp;", line)
        gsub(/</, "\\&lt;", line)
        print line
      }
      print "</pre>"
      next
    }
    { print }' "$docs/obj_preview.html" > "$2"
  grep -q '^<pre id="obj" data-file=' "$2" || { echo "make_pictures: no OBJ text in $2"; exit 1; }
}

cd "$work"
cp "$examples/leak.map" "$examples/furnished.map" "$examples/two_rooms.map" .
"$build/zonebsp" leak > /dev/null
"$build/zonebsp" furnished > /dev/null
"$build/zonebsp" two_rooms > /dev/null
"$build/zoneinfo" -svg leak.svg -lin leak.lin leak > /dev/null
"$build/zoneinfo" -html furnished.html -prt furnished.prt furnished > /dev/null
"$build/zoneinfo" -obj two_rooms.obj two_rooms > /dev/null
obj_preview two_rooms.obj two_rooms-obj.html

# The plan's own size in pixels, from its svg element.
size=$(sed -n 's/.*<svg [^>]*width="\([0-9]*\)" height="\([0-9]*\)".*/\1 \2/p' leak.svg)
photograph "$work/leak.svg" ${size% *} ${size#* } "$out/plan_leak.png"
photograph "$work/furnished.html" 1000 650 "$out/view3d_furnished.png"
photograph "$work/two_rooms-obj.html" 1000 650 "$out/obj_two_rooms.png"
