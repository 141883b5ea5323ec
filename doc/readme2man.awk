# Makes the manual page tarvex.1 from README.md, so that the two never tell
# different stories: the README's sections that concern the installed tool,
# in man(7) markup, with `scripts/run` (the command in a clone) read as
# `tarvex` (the installed command).
#
#   awk -f doc/readme2man.awk README.md > tarvex.1
#   awk -v out=tarvex.1 -f doc/readme2man.awk README.md
#
# The README is kept to a small part of Markdown: "#" headings, paragraphs,
# fenced and indented code, "- " lists, tables, `code`, **bold** and links.
# This script is plain POSIX awk (mawk and gawk both run it).

BEGIN {
    # The page holds the README from the heading range_first to the end of the
    # text of range_last (what the README's own text promises); the headings
    # before and after (set-up, speed, layout) are left out with their text.
    range_first = "An example session"
    range_last = "Environment variables"
    # README heading -> manual section. A heading whose section already has
    # text becomes a subsection of it, and so does a heading of the range that
    # is not listed: it comes under the section of the heading before it.
    section_of["An example session"] = "USAGE"
    section_of["What the two files hold"] = "FILES"
    section_of["How the input is read"] = "FILES"
    section_of["Answering the dialogue from a script"] = "EXAMPLES"
    section_of["Reading a compressed output file"] = "FILES"
    section_of["Exit statuses"] = "EXIT STATUS"
    section_of["Environment variables"] = "ENVIRONMENT"
    # Also shown as the first subsection, where the section's name alone
    # would not tell what its text is about.
    keep_heading["What the two files hold"] = 1

    # Sections come out in the order the README first reaches them.
    nsections = 1
    order[1] = "DESCRIPTION"

    cur = "DESCRIPTION" # the text before the first "## " heading
    mode = ""           # "", "para", "list", "table", "fence", "indent"
    prev_blank = 1
    version = ""
    date = ""
}

function emit(line) {
    if (cur != "") body[cur] = body[cur] line "\n"
}

# A line of text as roff sees it: backslashes and minus signs escaped, and a
# leading period or apostrophe kept from being read as a request.
function roff(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    return s
}
function guard(s) {
    if (s ~ /^[.']/) s = "\\&" s
    return s
}
function plain(s,    t) {
    s = roff(s)
    while (match(s, /\*\*[^*]+\*\*/))
        s = substr(s, 1, RSTART - 1) "\\fB" substr(s, RSTART + 2, RLENGTH - 4) "\\fR" \
            substr(s, RSTART + RLENGTH)
    while (match(s, /\[[^]]*\]\([^)]*\)/)) {
        t = substr(s, RSTART + 1, RLENGTH - 1)
        sub(/\]\(.*$/, "", t)
        s = substr(s, 1, RSTART - 1) t substr(s, RSTART + RLENGTH)
    }
    return s
}
function inline(s,    r, at, len) {
    gsub(/scripts\/run/, "tarvex", s)
    r = ""
    while (match(s, /`[^`]*`/)) {
        at = RSTART # plain() runs match() too
        len = RLENGTH
        r = r plain(substr(s, 1, at - 1)) "\\fB" code_span(substr(s, at + 1, len - 2)) "\\fR"
        s = substr(s, at + len)
    }
    return r plain(s)
}
# Inside `code` every blank counts (" Excited State" starts with one).
function code_span(s) {
    s = roff(s)
    gsub(/ /, "\\ ", s)
    return s
}
function code_line(s) {
    gsub(/scripts\/run/, "tarvex", s)
    s = roff(s)
    return s == "" ? "\\&" : guard(s)
}
function trim(s) {
    sub(/^[ \t]+/, "", s)
    sub(/[ \t]+$/, "", s)
    return s
}

function end_block() {
    if (mode == "fence" || mode == "indent") {
        emit(".fi")
        emit(".RE")
    }
    mode = ""
}
function start_code(m) {
    end_block()
    emit(".PP")
    emit(".RS 4")
    emit(".nf")
    mode = m
}
function table_row(line,    n, cells, i, tag, rest) {
    gsub(/\\\|/, "\001", line)
    sub(/^[ \t]*\|/, "", line)
    sub(/\|[ \t]*$/, "", line)
    n = split(line, cells, "|")
    for (i = 1; i <= n; ++i) {
        gsub(/\001/, "|", cells[i])
        cells[i] = trim(cells[i])
    }
    emit(".TP")
    emit(guard(inline(cells[1])))
    rest = 0
    for (i = 2; i <= n; ++i) {
        if (cells[i] == "") continue
        if (rest++) emit(".br")
        emit(guard(inline(cells[i])))
    }
    if (!rest) emit("\\&")
}

# The tool's version line, as the example session shows it.
!version && match($0, /Version [0-9][0-9.]*, first released [0-9-]+, last updated [0-9-]+/) {
    t = substr($0, RSTART, RLENGTH)
    version = t
    sub(/^Version /, "", version)
    sub(/,.*$/, "", version)
    date = t
    sub(/^.*last updated /, "", date)
}

{ sub(/\r$/, "") }

mode == "fence" {
    if ($0 ~ /^[ \t]*```/) end_block()
    else emit(code_line($0))
    next
}
/^[ \t]*```/ { start_code("fence"); prev_blank = 0; next }
/^[ \t]*<!--.*-->[ \t]*$/ { next }

/^# / { end_block(); prev_blank = 1; next }
/^## / {
    end_block()
    h = trim(substr($0, 4))
    if (h == range_first) in_range = 1
    else if (range_ended) in_range = 0
    if (h == range_last) range_ended = 1
    if (in_range && (h in section_of)) {
        cur = section_of[h]
        if (!(cur in seen)) {
            seen[cur] = 1
            order[++nsections] = cur
        }
        if (body[cur] != "" || (h in keep_heading)) emit(".SS " inline(h))
    } else if (in_range) {
        emit(".SS " inline(h))
    } else {
        cur = ""
    }
    prev_blank = 1
    next
}
/^###+ / {
    end_block()
    h = $0
    sub(/^#+[ \t]*/, "", h)
    emit(".SS " inline(trim(h)))
    prev_blank = 1
    next
}

/^[ \t]*$/ {
    if (mode == "indent") pending_blank = 1
    else end_block()
    prev_blank = 1
    next
}

mode == "indent" && /^    / {
    if (pending_blank) emit("\\&")
    pending_blank = 0
    emit(code_line(substr($0, 5)))
    next
}
mode == "indent" { end_block() }
{ pending_blank = 0 }

prev_blank && mode == "" && /^    / {
    start_code("indent")
    emit(code_line(substr($0, 5)))
    prev_blank = 0
    next
}

/^[ \t]*\|/ {
    if (mode != "table") {
        end_block()
        mode = "table" # the first row is the heading row
    } else if ($0 !~ /^[ \t]*\|[ \t:|-]+\|?[ \t]*$/) {
        table_row($0)
    }
    prev_blank = 0
    next
}

/^[-*] / {
    if (mode != "list") end_block()
    mode = "list"
    emit(".IP \\(bu 2")
    emit(guard(inline(trim(substr($0, 3)))))
    prev_blank = 0
    next
}

{
    if (mode != "para" && mode != "list") {
        end_block()
        emit(".PP")
        mode = "para"
    }
    emit(guard(inline(trim($0))))
    prev_blank = 0
}

END {
    end_block()
    page = sprintf(".TH TARVEX 1 \"%s\" \"%s\" \"User Commands\"\n", date,
                   version == "" ? "Tarvex" : "Tarvex " version)
    # Filled lines are not stretched to the right margin: a code span cannot
    # be broken at its blanks, and a justified line before it would take the
    # room as wide gaps between its words.
    page = page ".nh\n.ad l\n.SH NAME\n"
    page = page "tarvex \\- shorten the excited\\-state section of a Gaussian output file\n"
    page = page ".SH SYNOPSIS\n.B tarvex\n"
    for (i = 1; i <= nsections; ++i)
        if (body[order[i]] != "") page = page ".SH " order[i] "\n" body[order[i]]
    if (out != "") printf "%s", page > out
    else printf "%s", page
}
