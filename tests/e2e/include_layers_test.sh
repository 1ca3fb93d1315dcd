#!/usr/bin/env bash
# The folders of src/ and inc/ are layers, from the run settings up to the
# programs; an include may point down or sideways within its folder, never
# up.  Checks every include line of the sources and headers (tests and
# benchmarks may include anything).
#
#   bash tests/e2e/include_layers_test.sh [BUILD_DIR] [DATA_DIR]   (both unused)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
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
