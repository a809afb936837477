#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and checks what the desktop reads from it:
# the tree of the build folder, the program's library path, the desktop entry (desktop-file-
# validate), the MIME package (xmllint, update-mime-database) and the icon.
# installcheck.sh BUILD_FOLDER
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/quilvar-pro bin/quilvar bin/pallimet-host lib/libdorvane.so lib/libpallimet.so \
            lib/pallimet.ini share/quilvar-pro/UserDefaults share/quilvar-pro/FirstStart.html \
            share/quilvar-pro/grammar.xsd share/quilvar-pro/BinTemp.zip \
            share/quilvar-pro/Quilvar_Manual.pdf share/quilvar-pro/help/index.html \
            share/applications/quilvar-pro.desktop share/mime/packages/quilvar-pro.xml \
            share/icons/hicolor/scalable/apps/quilvar-pro.svg; do
    [ -f "$prefix/$file" ] || { echo "missing: $file" >&2; exit 1; }
done
[ -d "$prefix/share/quilvar-pro/icudt72l" ] || { echo "missing: the code-page folder" >&2; exit 1; }
readelf -d "$prefix/bin/quilvar-pro" | grep -q 'RUNPATH.*\[\$ORIGIN/../lib\]' \
    || { echo "quilvar-pro does not look for its library in ../lib" >&2; exit 1; }
# The plug-in host finds the library and its manifest beside it and reads a grammar of the
# source tree with the installed program: one JSON line with attributes, exit 0.
readelf -d "$prefix/lib/libpallimet.so" | grep -q 'RUNPATH.*\[\$ORIGIN\]' \
    || { echo "libpallimet.so does not look for the engine beside it" >&2; exit 1; }
grammar="$(dirname "$0")/../data/grammars/bmp.grammar"
output="$("$prefix/bin/pallimet-host" "$grammar")" \
    || { echo "pallimet-host failed on an installed tree" >&2; exit 1; }
python3 -c 'import json, sys; line = json.loads(sys.argv[1]); sys.exit(0 if line["result"] and line["attributes"] else 1)' \
    "$output" || { echo "pallimet-host answered: $output" >&2; exit 1; }

entry="$prefix/share/applications/quilvar-pro.desktop"
# Hints count as faults too.
report="$(desktop-file-validate "$entry" 2>&1)" || true
[ -z "$report" ] || { echo "$report" >&2; exit 1; }
grep -qx 'Exec=quilvar-pro %U' "$entry"
grep -q '^MimeType=.*x-scheme-handler/grammar;' "$entry"
grep -q '^MimeType=.*x-scheme-handler/quilvarscript;' "$entry"
grep -q '^MimeType=.*application/x-quilvar-grammar;' "$entry"

mime="$prefix/share/mime/packages/quilvar-pro.xml"
xmllint --noout "$mime"
[ "$(xmllint --xpath 'string(//*[local-name()="glob"]/@pattern)' "$mime")" = '*.grammar' ]
XDG_DATA_DIRS="$prefix/share" update-mime-database "$prefix/share/mime" 2>"$prefix/mime.log"
if [ -s "$prefix/mime.log" ]; then cat "$prefix/mime.log" >&2; exit 1; fi
grep -q 'application/x-quilvar-grammar' "$prefix/share/mime/globs2"
xmllint --noout "$prefix/share/icons/hicolor/scalable/apps/quilvar-pro.svg"
echo "installed tree checked"
