#!/usr/bin/env bash
# check_layers.sh [SRC_DIR]: fails when a file of a folder of src/ includes a header of a folder
# above it in the layer order, or when a folder is missing from the order. A folder of the order
# that does not exist (yet) is no error. The order, and why each folder sits where it does, is in
# docs/architecture.md.
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}

# Low to high: a folder may include its own headers and those of the folders before it.
LAYERS=(common mapfile views geometry debugview mapsource bsp portals faces emit vis frontend driver)

rank_of() {
    local i
    for i in "${!LAYERS[@]}"; do
        if [[ ${LAYERS[$i]} == "$1" ]]; then
            echo "$i"
            return
        fi
    done
    echo -1
}

status=0
for dir in "$src"/*/; do
    folder=$(basename "$dir")
    rank=$(rank_of "$folder")
    if ((rank < 0)); then
        echo "src/$folder: not in the layer order of tools/check_layers.sh"
        status=1
        continue
    fi
    while IFS=: read -r file line target; do
        target_rank=$(rank_of "$target")
        if ((target_rank > rank)); then
            echo "${file#"$src"/}:$line: includes $target/, a layer above $folder/"
            status=1
        fi
    done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' "$dir" |
             sed -E 's/^([^:]+):([0-9]+):.*"([A-Za-z0-9_]+)\/$/\1:\2:\3/')
done
if ((status == 0)); then
    echo "no include climbs the layers"
fi
exit "$status"
