#!/usr/bin/env bash
# Compiles an example map with zonebsp, fills its visibility table with zonevis, reports on and
# checks the result with zoneinfo, then shows zonec repairing the texture names of a small
# compiled map.
#   examples/demo.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
examples=$(cd "$(dirname "$0")" && pwd)
demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo/maps"
cd "$demo"

cp "$examples/two_rooms.map" maps/
echo "\$ zonebsp maps/two_rooms"
"$build/zonebsp" maps/two_rooms
echo
echo "\$ zonevis maps/two_rooms"
"$build/zonevis" maps/two_rooms
echo
echo "\$ zoneinfo maps/two_rooms"
"$build/zoneinfo" maps/two_rooms
echo
echo "\$ zoneinfo -check -prt maps/two_rooms.prt maps/two_rooms"
"$build/zoneinfo" -check -prt maps/two_rooms.prt maps/two_rooms | tail -n 1
echo
echo "The portal file that zonevis read begins:"
head -n 5 maps/two_rooms.prt
echo

"$build/make_demo_bsp" write maps/demo.bsp
echo "A compiled map with these texture names:"
"$build/make_demo_bsp" names maps/demo.bsp
echo
echo "\$ zonec -onlytextures maps/demo"
status=0
"$build/zonec" -onlytextures maps/demo || status=$?
echo "(exit status $status)"
echo
echo "The repaired copy maps/demo_fix.bsp has:"
"$build/make_demo_bsp" names maps/demo_fix.bsp
echo
echo "Files are in $demo"
