#!/bin/sh
# Runs a batch example on a folder whose name starts with a dash, of meshes whose names hold
# spaces, quotes, !, %, a leading dash and letters outside ASCII, and one mesh cut short: every
# good one must be converted under its own name, the bad one named by its last line, the count
# given, and the status 1.
#
#   convert_folder_test.sh sh examples/convert-folder.sh GANTREL
#   convert_folder_test.sh WINE examples/convert-folder.bat GANTREL.EXE GANTREL
#
# Under Wine the batch file runs in `wine cmd /c`, and the host's GANTREL gives the expected wire
# files of the ASCII names (Windows hashes other names over their ANSI bytes).
set -eu
runner=$1
script=$2
tool=$3
host=${4:-$3}
example=$(dirname "$script")/icosahedron.quorvdata
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
folder="$scratch/-my meshes"
mkdir "$folder"
names="plain|two words|it's|bang!|100%|-dash"
accented=$(printf 'caf\303\251')
IFS='|'
for name in $names "$accented"; do
    cp "$example" "$folder/$name.quorvdata"
done
head -c 20 "$example" > "$folder/cut.quorvdata"
status=0
if [ "$runner" = sh ]; then
    sh "$script" "$folder" "$tool" > "$scratch/raw" || status=$?
    exact="$names|$accented"
else
    cp "$script" "$tool" "$scratch/"
    (cd "$scratch" && $runner cmd /c "$(basename "$script")" "-my meshes" "$(basename "$tool")" \
        > raw 2>&1) || status=$?
    exact=$names
fi
tr -d '\r' < "$scratch/raw" > "$scratch/printed"
fail() {
    echo "$*" >&2
    cat "$scratch/printed" >&2
    exit 1
}
[ "$status" = 1 ] || fail "exit status $status, not 1"
[ "$(tail -n 1 "$scratch/printed")" = "7 converted, 1 failed" ] || fail "wrong count"
grep -q '^failed: .*cut\.quorvdata: Could not read file .*cut\.quorvdata$' "$scratch/printed" ||
    fail "the cut mesh is not named by its last line"
[ ! -e "$folder/cut.quorvwire" ] || fail "the cut mesh left a wire file"
for name in $exact; do
    "$host" "$example" "$name" "$scratch/expected" > /dev/null
    cmp -s "$folder/$name.quorvwire" "$scratch/expected" || fail "$name: wrong wire file"
done
[ -s "$folder/$accented.quorvwire" ] || fail "$accented: no wire file"
echo "$(basename "$script"): 7 converted under their names, the cut one named, status 1"
