#!/usr/bin/env bash
# The folders of src/ and inc/ are layers, from the run settings up to the
# programs; an include may point down or sideways within its folder, never
# up.  Checks every include line of the sources and headers (tests and
# benchmarks may include anything).
#
#   bash tests/e2e/include_layers_test.sh [BUILD_DIR] [DATA_DIR]   (both unused)
#
# LAYERS_ROOT=DIR checks the tree at DIR instead of this checkout (the test
# first checks so that a small tree with faults is refused).
set -euo pipefail
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

if [ -z "${LAYERS_ROOT:-}" ]; then
    # The checker itself: a tree with an upward include, an unknown bare
    # name and a loose source must be refused, each by name.
    faulty=$(mktemp -d)
    trap 'rm -rf "$faulty"' EXIT
    mkdir -p "$faulty/src/settings" "$faulty/src/search" "$faulty/inc/search" "$faulty/inc/settings"
    printf '#include "search/Votes.h"\n' >"$faulty/src/settings/Low.cpp"
    printf '#include "settings/Low.h"\n#include "Nowhere.h"\n' >"$faulty/src/search/Votes.cpp"
    : >"$faulty/inc/search/Votes.h"
    : >"$faulty/inc/settings/Low.h"
    : >"$faulty/src/Loose.cpp"
    if report=$(LAYERS_ROOT=$faulty bash "$script"); then
        echo "the checker passed a faulty tree:"; echo "$report"; exit 1
    fi
    for fault in "src/settings/Low.cpp:1: settings includes search/Votes.h from search, a higher layer" \
                 "src/search/Votes.cpp:2: \"Nowhere.h\" is neither beside it nor written as folder/header" \
                 "outside every layer folder: src/Loose.cpp"; do
        grep -qF "$fault" <<<"$report" || { echo "the checker did not report: $fault"; echo "$report"; exit 1; }
    done
fi

root=${LAYERS_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"

# Lowest first.  A folder may include its own headers and those of every
# folder before it.
layers=(settings kernel reads reference scorers search samout aligner samprogs)

rank() {
    local i
    for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
    echo -1
}

status=0
for dir in src inc; do
    for folder_path in "$dir"/*/; do
        folder=$(basename "$folder_path")
        if [ "$(rank "$folder")" -lt 0 ]; then
            echo "$folder_path: a folder that is no layer (add it to the list in $0)"
            status=1
        fi
    done
    loose=$(find "$dir" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
    if [ -n "$loose" ]; then
        echo "outside every layer folder:" $loose
        status=1
    fi
done

while IFS= read -r file; do
    folder=$(echo "$file" | cut -d/ -f2)
    own=$(rank "$folder")
    while IFS=: read -r line target; do
        case "$target" in
            */*)
                to=${target%%/*}
                [ -f "inc/$target" ] || { echo "$file:$line: \"$target\" is no header under inc/"; status=1; continue; }
                if [ "$(rank "$to")" -gt "$own" ]; then
                    echo "$file:$line: $folder includes $target from $to, a higher layer"
                    status=1
                fi
                ;;
            *)
                # A bare name: a private header beside the file.
                [ -f "$(dirname "$file")/$target" ] || {
                    echo "$file:$line: \"$target\" is neither beside it nor written as folder/header"
                    status=1
                }
                ;;
        esac
    done < <(grep -n '^#include "' "$file" | sed -E 's/^([0-9]+):#include "([^"]+)".*/\1:\2/')
done < <(find src inc -mindepth 2 -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

[ "$status" -eq 0 ] && echo "every include of src/ and inc/ points down or within its folder"
exit "$status"
