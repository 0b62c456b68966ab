#!/usr/bin/env bash
# Shows zonec repairing the texture names of a small compiled map.
#   examples/demo.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo/maps"
cd "$demo"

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
echo "\$ zonec -onlytextures maps/demo_fix"
"$build/zonec" -onlytextures maps/demo_fix
echo
echo "Files are in $demo"
