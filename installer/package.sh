#!/bin/sh
# The Windows build's artefacts for a DJ, into OUT_DIR: NAME-setup.exe (the per-user installer,
# made with makensis), NAME-portable.zip (the program, its console twin and README.txt in a
# folder NAME) and SHA256SUMS of both. The dist target of the Windows build runs it.
#   package.sh BUILD_DIR OUT_DIR NAME
set -eu
build=$1
out=$2
name=$3
here=$(cd "$(dirname "$0")" && pwd)

stage="$build/dist-stage"
rm -rf "$stage"
mkdir -p "$stage/$name" "$out"
cp "$build/Tolvane.exe" "$build/tolvane_close_running.exe" "$build/tolvane.ico" "$stage/"
# Notepad and every other Windows reader expect CRLF line ends.
sed 's/$/\r/' "$build/installer/README.txt" >"$stage/README.txt"

rm -f "$out/$name-setup.exe" "$out/$name-portable.zip" "$out/SHA256SUMS"
makensis -V2 -NOCD "-DDEFINES=$build/installer/defines.nsh" "-DSTAGE=$stage" \
    "-DOUT_FILE=$out/$name-setup.exe" "$here/tolvane.nsi"

cp "$build/Tolvane.exe" "$build/Tolvane.com" "$stage/README.txt" "$stage/$name/"
(cd "$stage" && zip -q -X -9 -r "$out/$name-portable.zip" "$name")

(cd "$out" && sha256sum "$name-setup.exe" "$name-portable.zip" >SHA256SUMS)
for artefact in "$name-setup.exe" "$name-portable.zip"; do
    echo "package.sh: $out/$artefact ($(du -k "$out/$artefact" | cut -f1) KiB)"
done
