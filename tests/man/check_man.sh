#!/bin/sh
# Checks the manual page maker.
#   check_man.sh fixture AWK MAKER DIR   the fixture DIR/readme.md gives DIR/readme.1
#   check_man.sh readme  AWK MAKER PAGE  the page made of the README: every
#                                        section, no Markdown left, no roff warning
set -u
what=$1 awk=$2 maker=$3 arg=$4
fail=0
bad() {
    echo "FAIL: $*"
    fail=1
}
case $what in
fixture)
    out=$("$awk" -f "$maker" "$arg/readme.md") || bad "the maker failed"
    printf '%s\n' "$out" | diff -u "$arg/readme.1" - || bad "the page differs from readme.1"
    ;;
readme)
    page=$arg
    [ -s "$page" ] || bad "no page at $page"
    for s in NAME SYNOPSIS DESCRIPTION USAGE FILES EXAMPLES "EXIT STATUS" ENVIRONMENT; do
        grep -qx "\\.SH $s" "$page" || bad "no section $s"
    done
    grep -q '^\.TH TARVEX 1 "[0-9-]*" "Tarvex [0-9.]*"' "$page" || bad "no version in the .TH line"
    grep -n '`\|^|\|\*\*[A-Za-z]' "$page" | grep -v 'S\*\*2' && bad "Markdown left in the page"
    grep -n '^scripts/run\| scripts/run' "$page" && bad "scripts/run left in the page"
    if command -v groff >/dev/null 2>&1; then
        warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
        [ -z "$warnings" ] || bad "groff warns: $warnings"
    else
        echo "groff is not installed: the page is not rendered"
    fi
    ;;
*) bad "unknown check $what" ;;
esac
[ $fail = 0 ] && echo "passed"
exit $fail
