#!/usr/bin/env bash
# Runs tools/check_layers.sh on small source trees: each case is a set of files with their one
# include line, the status the check must end with and a text its report must hold.
set -uo pipefail
check=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# case NAME STATUS TEXT FILE=INCLUDE...
run_case() {
    local name=$1 want_status=$2 want_text=$3
    shift 3
    local root="$scratch/$name/src"
    mkdir -p "$root"
    local entry file target
    for entry in "$@"; do
        file=${entry%%=*}
        target=${entry#*=}
        mkdir -p "$root/$(dirname "$file")"
        if [[ -n $target ]]; then
            printf '#include "%s"\n' "$target" >"$root/$file"
        else
            : >"$root/$file"
        fi
    done
    local output status
    output=$("$check" "$root" 2>&1)
    status=$?
    if [[ $status -ne $want_status || $output != *"$want_text"* ]]; then
        echo "FAIL $name: status $status (want $want_status), output:"
        echo "$output"
        failures=$((failures + 1))
    fi
}

run_case downward 0 "no include climbs" \
    bsp/tree.cpp=geometry/winding.h faces/faces.cpp=bsp/tree.h common/a.cpp=common/b.h
run_case upward 1 "bsp/tree.cpp:1: includes faces/, a layer above bsp/" \
    bsp/tree.cpp=faces/faces.h faces/faces.h=
run_case upward_from_header 1 "mapfile/x.h:1: includes frontend/" mapfile/x.h=frontend/f.h
run_case unknown_folder 1 "src/extra: not in the layer order" extra/x.cpp=common/a.h
run_case no_vis_folder 0 "no include climbs" driver/d.cpp=emit/emit.h
run_case vis_below_driver 1 "vis/v.cpp:1: includes driver/" vis/v.cpp=driver/settings.h
run_case vis_reads_the_map 0 "no include climbs" vis/v.cpp=mapfile/bspfile.h \
    driver/d.cpp=vis/vis.h
run_case system_headers_ignored 0 "no include climbs" common/a.cpp=gtest/gtest.h

if ((failures > 0)); then
    exit 1
fi
echo "all layer check cases passed"
