#!/usr/bin/env bash
# Makes the README's pictures of the views: compiles two example maps with zonebsp, writes the
# plan of the leaking one with its trace and the 3-D page of the furnished one with its portal
# file, and photographs both in the headless browser.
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

cd "$work"
cp "$examples/leak.map" "$examples/furnished.map" .
"$build/zonebsp" leak > /dev/null
"$build/zonebsp" furnished > /dev/null
"$build/zoneinfo" -svg leak.svg -lin leak.lin leak > /dev/null
"$build/zoneinfo" -html furnished.html -prt furnished.prt furnished > /dev/null

# The plan's own size in pixels, from its svg element.
size=$(sed -n 's/.*<svg [^>]*width="\([0-9]*\)" height="\([0-9]*\)".*/\1 \2/p' leak.svg)
photograph "$work/leak.svg" ${size% *} ${size#* } "$out/plan_leak.png"
photograph "$work/furnished.html" 1000 650 "$out/view3d_furnished.png"
