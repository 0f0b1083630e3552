#!/bin/sh
# Fetches the Debian packages whose 8-bit indexed game art the evaluation corpus is made from, and
# unpacks each into CACHE/root/PKG without installing it (no game is installed, no maintainer script
# runs). Writes CACHE/packages.tsv: package, version, .deb file. Runs again without downloading what
# is already there.
#
# usage: eval/fetch_art.sh [CACHE]        (default build/eval-cache)
set -eu

CACHE=${1:-build/eval-cache}
# Art by kind: freedoom (WAD: palette, shade table, flats, wall patches, sprites, full screens,
# sound lumps, map data), heroes-data (PCX screens and tilesets), mazeofgalious-data (PCX 640 x 400
# tile sheets), pekka-kana-2-data (BMP backgrounds, tile and sprite sheets), freedink-data (BMP
# tiles and sprites), wing-data (BMP sprites and screens), supertransball2-data (PCX fonts, tiles).
PKGS="freedoom heroes-data mazeofgalious-data pekka-kana-2-data freedink-data wing-data supertransball2-data"

mkdir -p "$CACHE/debs" "$CACHE/root"
cache_abs=$(cd "$CACHE" && pwd)
tsv="$cache_abs/packages.tsv.tmp"
: > "$tsv"
for p in $PKGS; do
    deb=$(ls "$cache_abs/debs/${p}"_*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$deb" ]; then
        echo "fetch_art: downloading $p" >&2
        (cd "$cache_abs/debs" && apt-get download -q "$p" >/dev/null 2>&1) || {
            apt-get update -qq && (cd "$cache_abs/debs" && apt-get download -q "$p" >/dev/null)
        }
        deb=$(ls "$cache_abs/debs/${p}"_*.deb | head -n 1)
    fi
    if [ ! -d "$cache_abs/root/$p" ]; then
        rm -rf "$cache_abs/root/$p.part"
        dpkg-deb -x "$deb" "$cache_abs/root/$p.part"
        mv "$cache_abs/root/$p.part" "$cache_abs/root/$p"
    fi
    printf '%s\t%s\t%s\n' "$p" "$(dpkg-deb -f "$deb" Version)" "$(basename "$deb")" >> "$tsv"
done
mv "$tsv" "$cache_abs/packages.tsv"
cat "$cache_abs/packages.tsv" >&2
