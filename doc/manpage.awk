# Turns the README's operator reference into the body of the manual page, in
# the Markdown go-md2man reads: each "## Title" becomes a section "# TITLE",
# sections named in skip (a list separated by "|") are left out, and each
# table becomes a list of terms, because tables do not fit a terminal's width:
# the first cell is the term; a two-column row's second cell is its text, and
# every further column gives a line "Header: cell" (hard line breaks).
# Everything else passes unchanged. Usage:
#   awk -v skip='Title|Title' -f manpage.awk README.md

function trim(s) {
    sub(/^[ \t]+/, "", s)
    sub(/[ \t]+$/, "", s)
    return s
}

# Splits a table row into cells[1..n]; "\|" stands for a bar inside a cell.
function split_row(line, cells,    n, i) {
    gsub(/\\\|/, "\001", line)
    sub(/^[ \t]*\|/, "", line)
    sub(/\|[ \t]*$/, "", line)
    n = split(line, cells, "|")
    for (i = 1; i <= n; i++) {
        cells[i] = trim(cells[i])
        gsub(/\001/, "\\|", cells[i])
    }
    return n
}

function emit_row(line,    cells, n, i, text) {
    n = split_row(line, cells)
    print cells[1]
    if (n == 2) {
        print ": " cells[2]
    } else {
        text = ""
        for (i = 2; i <= n; i++) text = text (i > 2 ? "  \n  " : "") header[i] ": " cells[i]
        print ": " text
    }
    print ""
}

BEGIN {
    n_skip = split(skip, skipped, "|")
    for (i = 1; i <= n_skip; i++) is_skipped[skipped[i]] = 1
    state = "before"  # before, in, skipping, after
}

state == "after" { next }
state == "before" {
    if ($0 == "# Operator reference") state = "in"
    next
}
/^# / { state = "after"; next }
/^## / {
    title = substr($0, 4)
    state = (title in is_skipped) ? "skipping" : "in"
    if (state == "in") print "# " toupper(title)
    table_row = 0
    next
}
state == "skipping" { next }
/^[ \t]*\|/ {
    table_row++
    if (table_row == 1) {
        n_header = split_row($0, header)
    } else if (table_row > 2) {  # row 2 is the alignment row
        emit_row($0)
    }
    next
}
{
    table_row = 0
    print
}
