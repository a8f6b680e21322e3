#!/usr/bin/env bash
# Checks every #include of the product against the layer table of the README's
# code map: a folder includes only itself and the folders its row names, and
# every product folder has a row. With a fixture table and tree it also checks
# itself: a tree with an upward include must fail.
#   layers_check.sh SOURCE_DIR
set -euo pipefail
top=${1:?source dir}

# check TREE README: prints each offending include, fails if there is one.
check() {
    local tree=$1 readme=$2 bad=0 folder allowed dirs
    declare -A may=()
    while IFS= read -r line; do
        folder=$(sed -E 's/^\| `([a-z_]+)\/` \|.*/\1/' <<<"$line")
        allowed=$(sed -E 's/^\| `[a-z_]+\/` \|(.*)\|$/\1/' <<<"$line" | tr -d '`/' )
        may[$folder]=" $folder $allowed "
    done < <(sed -n '/<!-- layers -->/,/<!-- \/layers -->/p' "$readme" | grep -E '^\| `[a-z_]+/` \|')
    if [ ${#may[@]} -eq 0 ]; then echo "no layer table in $readme"; return 1; fi
    # Every folder with a CMake library of the product needs a row.
    dirs=$(cd "$tree" && for d in */; do d=${d%/}; case $d in tests|bench|build|scripts|docs|data|packaging) ;; *)
        [ -f "$d/CMakeLists.txt" ] && echo "$d";; esac; done)
    for d in $dirs; do
        if [ -z "${may[$d]:-}" ]; then echo "$d/: no row in the layer table"; bad=1; fi
    done
    for d in $dirs; do
        [ -n "${may[$d]:-}" ] || continue
        while IFS=: read -r file _ inc; do
            target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$inc")
            if [[ "${may[$d]}" != *" $target "* ]]; then
                echo "$file: includes $target/ ($inc)"; bad=1
            fi
        done < <(cd "$tree" && grep -nE '^#include "[a-z_]+/' -r "$d" --include='*.h' --include='*.cpp' || true)
    done
    return $bad
}

# The checker must see a fault: a lower folder that includes a higher one.
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/low" "$fixture/high"
touch "$fixture/low/CMakeLists.txt" "$fixture/high/CMakeLists.txt"
printf '#include "high/x.h"\n' > "$fixture/low/a.cpp"
printf '#include "low/a.h"\n' > "$fixture/high/b.cpp"
printf '<!-- layers -->\n| `low/` | |\n| `high/` | `low/` |\n<!-- /layers -->\n' > "$fixture/README.md"
if check "$fixture" "$fixture/README.md" >/dev/null; then
    echo "layers_check: the fixture's upward include was not found"; exit 1
fi
rm "$fixture/low/a.cpp"
check "$fixture" "$fixture/README.md" || { echo "layers_check: a clean fixture failed"; exit 1; }

check "$top" "$top/README.md"
echo "layers_check: every include points down"
