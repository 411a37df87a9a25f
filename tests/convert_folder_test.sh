#!/bin/sh
# Runs examples/convert-folder.sh ($1) with the built gantrel ($2) on a folder whose name starts
# with a dash, of meshes whose names hold spaces, quotes, !, %, a leading dash and letters outside
# ASCII, and one mesh cut short: every good one must be converted under its own name, the bad one
# named by its last line, the count given, and the status 1.
set -eu
script=$1
gantrel=$2
example=$(dirname "$script")/icosahedron.quorvdata
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
folder="$scratch/-my meshes"
mkdir "$folder"
names="plain|two words|it's|bang!|100%|-dash|$(printf 'caf\303\251')"
IFS='|'
for name in $names; do
    cp "$example" "$folder/$name.quorvdata"
done
head -c 20 "$example" > "$folder/cut.quorvdata"
status=0
"$script" "$folder" "$gantrel" > "$scratch/printed" || status=$?
fail() {
    echo "$*" >&2
    cat "$scratch/printed" >&2
    exit 1
}
[ "$status" = 1 ] || fail "exit status $status, not 1"
[ "$(tail -n 1 "$scratch/printed")" = "7 converted, 1 failed" ] || fail "wrong count"
grep -qxF "failed: $folder/cut.quorvdata: Could not read file $folder/cut.quorvdata" \
    "$scratch/printed" || fail "the cut mesh is not named by its last line"
[ ! -e "$folder/cut.quorvwire" ] || fail "the cut mesh left a wire file"
for name in $names; do
    "$gantrel" "$example" "$name" "$scratch/expected" > /dev/null
    cmp -s "$folder/$name.quorvwire" "$scratch/expected" || fail "$name: wrong wire file"
done
echo "convert-folder.sh: 7 converted under their names, the cut one named, status 1"
