#!/usr/bin/env bash
# talvor's help text: without arguments and for -? and --help, after the
# echo of the command line, with status 1.
source "$(dirname "$0")/talvor_common.sh"

expect_help_after_echo() {
    { printf '\nCommand Line Arguments:  '; printf '%s ' "$@"; printf '\n'; cat "$data/talvor/help.txt"; } >expected.txt
    same_file out.txt expected.txt
}

run
check "no arguments: status 1" status_is 1
check "no arguments: echo and help text" expect_help_after_echo "$talvor"
check "banner on standard error" has err.txt "This is TALVOR, Version 3.1.0 BETA, for public and private use.\n"

run -?
check "-?: status 1" status_is 1
check "-?: echo and help text" expect_help_after_echo "$talvor" -?

run --help
check "--help: status 1" status_is 1
check "--help: echo and help text" expect_help_after_echo "$talvor" --help

# The help stops the parse: later words are never looked at.
run -g ref.fa -? --frobnicate reads.fa
check "-? before a bad option: status 1" status_is 1
check "-? before a bad option: help" expect_help_after_echo "$talvor" -g ref.fa -? --frobnicate reads.fa
check "-? before a bad option: no parse error" lacks err.txt "No matching arg"

# The run-time lines show the limits in force.
run -T 7 --snp_pval=0.05 -?
check "help shows -T" has out.txt "\n                               sequence (default: 7)\n"
check "help shows --snp_pval=" has out.txt "\n                               (default: 0.05)\n"

finish
