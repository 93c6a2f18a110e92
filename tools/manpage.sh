#!/bin/sh
# tools/manpage.sh - a tool's manual page from its --help text
#
#   manpage.sh TOOL NAME VERSION > NAME.1
#
# Runs TOOL --help and writes the text as a man(7) page, so the page and
# --help are the same text: a line of capitals starts a section (.SH); NAME
# stays filled text for whatis and apropos; every other section keeps its
# lines as they are (no-fill), one level of indentation less, as man indents
# sections itself; blank lines between sections are dropped. Backslashes, dashes and lines starting with a control
# character are escaped.
set -eu
tool=$1
name=$2
version=$3
upper=$(printf '%s' "$name" | tr 'a-z' 'A-Z')
printf '.TH %s 1 "" "output module %s" "User Commands"\n' "$upper" "$version"
"$tool" --help | awk '
{
    line = $0
    gsub(/\\/, "\\e", line)
    gsub(/-/, "\\-", line)
}
$0 == "" {
    blank++
    next
}
/^[A-Z][A-Z ]*$/ {
    blank = 0
    if (nofill) print ".fi"
    nofill = 0
    section = $0
    print ".SH " line
    next
}
section == "NAME" {
    sub(/^ +/, "", line)
    print line
    next
}
{
    if (!nofill) print ".nf"
    nofill = 1
    for (; blank > 0; blank--) print ""
    sub(/^    /, "", line)
    if (line ~ /^[.'"'"']/) line = "\\&" line
    print line
}
END { if (nofill) print ".fi" }
'
