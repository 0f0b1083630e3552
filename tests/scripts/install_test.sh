#!/usr/bin/env bash
# Installs a build tree under a temporary DESTDIR with prefix /usr and compares the files installed
# with the list expected: what a package or `make install` would put on a machine.
#
#   tests/scripts/install_test.sh BUILD WITH_WINDOW(ON|OFF) WITH_PNG_ICONS(ON|OFF)
set -euo pipefail
build=$1
window=$2
pngs=$3
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr > /dev/null

expected=(
    usr/bin/memsift-cli
    usr/share/bash-completion/completions/memsift-cli
    usr/share/doc/memsift/changelog.gz
    usr/share/doc/memsift/copyright
    usr/share/doc/memsift/examples/demo.bin
    usr/share/doc/memsift/examples/demo.pal
    usr/share/man/man1/memsift-cli.1.gz
)
if [ "$window" = ON ]; then
    expected+=(
        usr/bin/memsift
        usr/share/applications/memsift.desktop
        usr/share/icons/hicolor/scalable/apps/memsift.svg
        usr/share/man/man1/memsift.1.gz
    )
    if [ "$pngs" = ON ]; then
        for size in 16 22 24 32 48 64 128 256; do
            expected+=("usr/share/icons/hicolor/${size}x${size}/apps/memsift.png")
        done
    fi
fi
want=$(printf '%s\n' "${expected[@]}" | sort)
got=$(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [ "$want" != "$got" ]; then
    diff <(echo "$want") <(echo "$got")
    exit 1
fi
# Manual pages and the changelog are gzip -9n files; programs are executable; icons are PNGs of
# their size.
for gz in "$dest"/usr/share/man/man1/*.gz "$dest"/usr/share/doc/memsift/changelog.gz; do
    gzip -t "$gz"
    [ "$(od -An -tu1 -j3 -N5 "$gz" | tr -s ' ')" = " 0 0 0 0 0" ] || { echo "$gz keeps a name or a time"; exit 1; }
done
test -x "$dest/usr/bin/memsift-cli"
if [ "$window" = ON ] && [ "$pngs" = ON ]; then
    # The PNG signature, then IHDR's big-endian width and height (bytes 16..23).
    for size in 16 256; do
        png="$dest/usr/share/icons/hicolor/${size}x${size}/apps/memsift.png"
        header=$(od -An -tu1 -N24 "$png" | tr -s ' \n' ' ')
        want=" 137 80 78 71 13 10 26 10 0 0 0 13 73 72 68 82 0 0 $((size >> 8)) $((size & 255)) 0 0 $((size >> 8)) $((size & 255)) "
        [ "$header" = "$want" ] || { echo "icon $size is not a $size x $size PNG:$header"; exit 1; }
    done
fi
echo "${#expected[@]} files installed where expected"
