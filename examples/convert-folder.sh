#!/bin/sh
# Converts every mesh data file (NAME.quorvdata) in FOLDER into a wire file beside it
# (NAME.quorvwire) under the mesh name NAME, on every core. gantrel always exits 0 and ends a run
# that wrote its file with "Successfully wrote quorvwire": any other last line is a failure, and
# is named here with its file. Each run's lines are printed together; then a count. Exits 1 when
# any file failed, 2 on a usage mistake.
#
#   convert-folder.sh FOLDER [GANTREL]
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: convert-folder.sh FOLDER [GANTREL]" >&2
    exit 2
fi
folder=$1
# A folder whose name starts with a dash is not an option of find's.
case $folder in -*) folder=./$folder ;; esac
GANTREL=${2:-gantrel}
export GANTREL
cores=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1)

# One run: its lines, then "converted: FILE" or "failed: FILE: LAST LINE", printed in one write so
# that runs on other cores cannot cut in.
convert_one='
input=$1
name=$(basename -- "$input" .quorvdata)
output=${input%.quorvdata}.quorvwire
lines=$("$GANTREL" "$input" "$name" "$output")
last=$(printf "%s\n" "$lines" | tail -n 1)
if [ "$last" = "Successfully wrote quorvwire" ]; then
    verdict="converted: $input"
else
    verdict="failed: $input: $last"
fi
printf "%s\n%s\n" "$lines" "$verdict"
'

find "$folder" -maxdepth 1 -type f -name '*.quorvdata' -print0 |
    xargs -0 -r -n 1 -P "$cores" sh -c "$convert_one" convert-one |
    awk '
        { print }
        /^converted: / { converted++ }
        /^failed: / { failed++ }
        END {
            printf "%d converted, %d failed\n", converted, failed
            exit failed > 0
        }'
