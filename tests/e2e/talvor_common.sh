# Shared by the talvor end-to-end tests: sourced with the build directory
# and the test-data directory as $1 and $2.  Every test runs in a fresh
# scratch directory that is removed at the end.
set -euo pipefail

build=$(cd "$1" && pwd)
data=$(cd "$2" && pwd)
talvor=$build/talvor
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)
[ -x "$talvor" ] || { echo "no talvor program in $build"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

passed=0
failed=0

# run ARGS...: runs talvor; leaves its output in out.txt and err.txt and its
# exit status in $status.
run() {
    set +e
    "$talvor" "$@" >out.txt 2>err.txt </dev/null
    status=$?
    set -e
}

# check NAME COMMAND...: counts the check as passed when the command succeeds.
check() {
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name"
    fi
}

status_is() {
    [ "$status" -eq "$1" ] && return 0
    echo "  exit status $status, expected $1"
    sed 's/^/  stderr: /' err.txt | head -20
    return 1
}

# has FILE TEXT: the file holds TEXT (printf escapes such as \n and \t allowed).
has() {
    local content needle
    content=$(cat "$1"; printf x)
    needle=$(printf "$2"; printf x)
    [[ "${content%x}" == *"${needle%x}"* ]] && return 0
    echo "  $1 lacks: $2"
    return 1
}

lacks() {
    local content needle
    content=$(cat "$1"; printf x)
    needle=$(printf "$2"; printf x)
    [[ "${content%x}" != *"${needle%x}"* ]] && return 0
    echo "  $1 holds: $2"
    return 1
}

# same_file A B
same_file() {
    cmp -s "$1" "$2" && return 0
    echo "  $1 and $2 differ:"
    diff "$1" "$2" | head -10
    return 1
}

same_lines() {
    cmp -s <(sort "$1") <(sort "$2") && return 0
    echo "  $1 and $2 hold different lines:"
    diff <(sort "$1") <(sort "$2") | head -10
    return 1
}

empty_file() { [ -f "$1" ] && [ ! -s "$1" ]; }

# Share of the example's reads whose first record is within 10 bases of the
# true start given by the read name (<n>_<chrom>_<start>_<strand>), in percent.
placed_right_percent() {
    awk -F'\t' '
        { if ($1 in seen) next; seen[$1] = 1
          split($1, f, "_"); reverse = int($2 / 16) % 2
          d = $4 - f[3]
          if ($3 == f[2] && reverse == (f[4] == "-") && d <= 10 && d >= -10) right++ }
        END { printf "%d", 100 * right / 3000 }' "$1"
}

finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
