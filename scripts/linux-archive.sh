#!/bin/sh
# Builds the static gantrel for Linux on ARCH (x86_64, or aarch64 with Debian's cross compiler)
# and packs it with its manual page, licence and README into
# build/packages/gantrel-VERSION-linux-ARCH.tar.gz, for the systems no package fits. The archive
# is reproducible: sorted names, owner 0, modes 0755 and 0644, every time SOURCE_DATE_EPOCH (else
# the last commit's, else the one in source-date-epoch), and gzip without a name or a time.
#
#   scripts/linux-archive.sh ARCH
set -eu
cd "$(dirname "$0")/.."
arch=$1
build=build/linux-$arch
set -- -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DGANTREL_STATIC=ON
if [ "$arch" != "$(uname -m)" ]; then
    set -- "$@" "-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/$arch-linux-gnu.cmake"
fi
cmake -S . -B "$build" "$@" >/dev/null
cmake --build "$build" --target gantrel gantrel_documents >/dev/null
version=$(sed -n 's/^project(gantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || head -n 1 source-date-epoch)}
name=gantrel-$version-linux-$arch
stage=$build/$name
rm -rf "$stage"
mkdir -p "$stage"
cp "$build/gantrel" "$stage/gantrel"
cp "$build/gantrel.1.gz" LICENSE README.md "$stage/"
chmod 0755 "$stage" "$stage/gantrel"
chmod 0644 "$stage/gantrel.1.gz" "$stage/LICENSE" "$stage/README.md"
mkdir -p build/packages
tar -C "$build" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    --format=gnu -cf - "$name" | gzip -9 -n >"build/packages/$name.tar.gz"
echo "build/packages/$name.tar.gz"
