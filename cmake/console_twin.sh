#!/bin/sh
# Makes the console twin: a copy of the windowed program whose image is marked as a console
# program (the subsystem field of its optional header set to 3), so that cmd waits for it, shows
# its output in place and takes its exit status. Nothing else differs.
#   console_twin.sh Tolvane.exe Tolvane.com
set -eu
in=$1
out=$2
tmp="$out.tmp"
cp "$in" "$tmp"
# The PE header's offset is at 0x3C; the subsystem lies 92 bytes past it (signature 4, file
# header 20, then 68 bytes into the optional header).
pe=$(od -An -tu4 -j60 -N4 "$in" | tr -d ' ')
signature=$(od -An -c -j"$pe" -N4 "$in" | tr -d ' ')
if [ "$signature" != 'PE\0\0' ]; then
    echo "console_twin.sh: $in is not a PE image" >&2
    rm -f "$tmp"
    exit 1
fi
printf '\003\000' | dd of="$tmp" bs=1 seek=$((pe + 92)) conv=notrunc status=none
mv "$tmp" "$out"
