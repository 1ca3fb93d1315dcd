# Shared by the mapping benchmarks (run_bench.sh, run_genome_bench.sh):
# sourced, never run.  The measurements come from GNU time -v reports.

# install_missing PACKAGE...: installs the Debian packages that are missing
# when run as root; otherwise names them and goes on.
install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages (install them as root): ${missing[*]}" >&2
        return 0
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" </dev/null >/dev/null
}

# The awk rules that find each read's first primary record and whether it
# is placed right: within 10 bases of the true start, on the true chromosome
# and strand.  Read names carry the truth the way dwgsim writes it:
# <chrom>_<start>_<mate start>_<strand>_..., start 1-based, strand 1 for
# the reverse one.  first_primary() is false for header lines, secondary and
# supplementary records and later records of a read seen before; mapped()
# and right() then tell of that record.
placement_awk='
    function first_primary(  flag, name) {
        if ($0 ~ /^@/) return 0
        flag = $2 + 0
        if (int(flag / 256) % 2 || int(flag / 2048) % 2) return 0   # secondary, supplementary
        name = $1
        sub(/\/[12]$/, "", name)
        if (name in done) return 0
        done[name] = 1
        truth = name
        return 1
    }
    function mapped() { return !(int($2 / 4) % 2) }
    function right(  f, d) {
        split(truth, f, "_")
        d = $4 - f[2]
        return $3 == f[1] && int($2 / 16) % 2 == f[4] + 0 && d <= 10 && d >= -10
    }
'

# placed_right SAM TOTAL: share (in percent) of the TOTAL reads whose first
# primary record is placed right.
placed_right() {
    awk -F'\t' -v total="$2" "$placement_awk"'
        first_primary() && mapped() && right() { right_++ }
        END { printf "%.2f", total ? 100 * right_ / total : 0 }' "$1"
}

# placed_right_by_any TOTAL SAM...: share (in percent) of the TOTAL reads
# that at least one of the SAM files places right: a ceiling for any one
# mapper on these reads, below 100 where a read's true copy cannot be told
# from another.
placed_right_by_any() {
    local total=$1
    shift
    awk -F'\t' -v total="$total" "$placement_awk"'
        FNR == 1 { delete done }
        first_primary() && mapped() && right() { right_[truth] = 1 }
        END { n = 0; for (r in right_) n++; printf "%.2f", total ? 100 * n / total : 0 }' "$@"
}

# Seconds of wall time and peak memory (MB) from a GNU time -v report.
wall_seconds() {
    awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, t, ":"); s = 0
        for (i = 1; i <= n; i++) s = s * 60 + t[i]
        printf "%.2f", s }' "$1"
}
peak_mb() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1"; }

# index_seconds REPORT COMMAND...: an index build of a peer, timed on its own.
index_seconds() {
    local report=$1
    shift
    /usr/bin/time -v -o "$report" "$@" >/dev/null 2>&1
    wall_seconds "$report"
}
