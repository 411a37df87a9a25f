#!/bin/sh
# Runs examples/convert-folder.bat ($3) under Wine ($1, `wine cmd /c`) with gantrel.exe ($2) on a
# folder of meshes whose names hold spaces, quotes, !, %, a leading dash and letters outside
# ASCII, and one mesh cut short: every good one must be converted under its own name (the host's
# gantrel, $4, gives the wire files of the ASCII names), the bad one named by its last line, the
# count given, and the status 1.
set -eu
wine=$1
exe=$2
script=$3
host=$4
example=$(dirname "$script")/icosahedron.quorvdata
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
folder="$scratch/my meshes"
mkdir "$folder"
names="plain|two words|it's|bang!|100%|-dash"
accented=$(printf 'caf\303\251')
IFS='|'
for name in $names "$accented"; do
    cp "$example" "$folder/$name.quorvdata"
done
head -c 20 "$example" > "$folder/cut.quorvdata"
cp "$script" "$exe" "$scratch/"
status=0
(cd "$scratch" && $wine cmd /c convert-folder.bat "my meshes" gantrel.exe > raw 2>&1) ||
    status=$?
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
for name in $names; do
    "$host" "$example" "$name" "$scratch/expected" > /dev/null
    cmp -s "$folder/$name.quorvwire" "$scratch/expected" || fail "$name: wrong wire file"
done
[ -s "$folder/$accented.quorvwire" ] || fail "$accented: no wire file"
echo "convert-folder.bat under Wine: 7 converted under their names, the cut one named, status 1"
