#!/bin/sh
# Checks the manual page maker.
#   check_man.sh fixture AWK MAKER DIR   the fixture DIR/readme.md gives DIR/readme.1,
#                                        and filled text has no wide gaps
#   check_man.sh readme  AWK MAKER PAGE README
#                                        the page made of the README: every
#                                        section, every heading the README says
#                                        the page holds, no Markdown left, no
#                                        roff warning
set -u
what=$1 awk=$2 maker=$3 arg=$4 readme=${5:-}
fail=0
bad() {
    printf 'FAIL: %s\n' "$*"
    fail=1
}
case $what in
fixture)
    out=$("$awk" -f "$maker" "$arg/readme.md") || bad "the maker failed"
    printf '%s\n' "$out" | diff -u "$arg/readme.1" - || bad "the page differs from readme.1"
    # A code span cannot be broken at its blanks; the filled line before it
    # keeps single blanks between its words all the same.
    if command -v groff >/dev/null 2>&1; then
        gaps=$(printf '%s\n' "$out" | groff -man -Tutf8 -P-cbou -rLL=60n 2>/dev/null |
            sed -n '/How the input is read/,/^[A-Z]/p' | grep -E '[^ ]  +[^ ]')
        [ -z "$gaps" ] || bad "wide gaps in filled text:" "$gaps"
    fi
    ;;
readme)
    page=$arg
    [ -s "$page" ] || bad "no page at $page"
    for s in NAME SYNOPSIS DESCRIPTION USAGE FILES EXAMPLES "EXIT STATUS" ENVIRONMENT; do
        grep -qx "\\.SH $s" "$page" || bad "no section $s"
    done
    # The headings of the range the README names ("from ... to ..."): each is
    # a subsection of the page, or the section the maker lists it under.
    missing=$("$awk" '
        FILENAME == ARGV[1] {
            if (match($0, /section_of\["[^"]*"\] = "[^"]*"/)) {
                t = substr($0, RSTART + 12, RLENGTH - 13)
                split(t, kv, /"\] = "/)
                sec[kv[1]] = kv[2]
            }
            next
        }
        FILENAME == ARGV[2] {
            if ($0 ~ /^\.S[HS] /) {
                h = substr($0, 5)
                gsub(/\\f[BRI]/, "", h)
                gsub(/\\-/, "-", h)
                gsub(/\\ /, " ", h)
                have[h] = 1
            }
            next
        }
        !first && match($0, /\(from "[^"]*" to "[^"]*"\)/) {
            t = substr($0, RSTART + 7, RLENGTH - 9)
            first = t
            sub(/" to ".*/, "", first)
            last = t
            sub(/.*" to "/, "", last)
        }
        { lines[++n] = $0 }
        END {
            if (!first) print "(the README names no range)"
            for (i = 1; i <= n; ++i) {
                if (lines[i] !~ /^##+ /) continue
                h = lines[i]
                sub(/^#+ +/, "", h)
                if (lines[i] ~ /^## /) {
                    if (h == first) on = 1
                    else if (ended) on = 0
                    if (on && h == last) ended = 1
                }
                if (on && !(h in have) && !((h in sec) && (sec[h] in have))) print h
            }
            if (first && !ended) print "(no heading " last ")"
        }' "$maker" "$page" "$readme")
    [ -z "$missing" ] || bad "headings of the README not in the page:" "$missing"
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
