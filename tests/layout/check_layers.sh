#!/usr/bin/env bash
# Each folder of src/ includes only its own folder and the ones below it:
#   base < platform < appdata < engine < app < ui
# and only ui/ includes Qt. Prints every include that breaks the order.
#   tests/layout/check_layers.sh SRC_DIR
set -euo pipefail
src=${1:?usage: check_layers.sh SRC_DIR}
layers=(base platform appdata engine app ui)
rank() {
    local i
    for i in "${!layers[@]}"; do
        [[ ${layers[$i]} == "$1" ]] && { echo "$i"; return; }
    done
    echo -1
}
bad=0
while IFS= read -r -d '' file; do
    rel=${file#"$src"/}
    from=$(rank "${rel%%/*}")
    [[ $from -lt 0 ]] && continue
    while IFS= read -r included; do
        # A name without a folder is made beside the file itself (the toolkit's generated code).
        [[ $included == */* ]] || continue
        to=$(rank "${included%%/*}")
        if [[ $to -lt 0 ]]; then
            echo "$rel includes \"$included\", which is in no layer"
            bad=1
        elif [[ $to -gt $from ]]; then
            echo "$rel (${layers[$from]}) includes \"$included\" (${layers[$to]}, a higher layer)"
            bad=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    if [[ ${layers[$from]} != ui ]] && grep -q -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file"; then
        echo "$rel includes Qt outside the desktop"
        bad=1
    fi
done < <(find "$src" -mindepth 2 \( -name '*.h' -o -name '*.cpp' \) -print0)
if [[ $bad -ne 0 ]]; then
    exit 1
fi
echo "every include keeps to the layers: ${layers[*]}"
