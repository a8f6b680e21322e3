#!/usr/bin/env bash
# Checks that only proc/ opens the process table: outside it no product file
# names a path inside /proc, and the layers that handle processes (look/,
# run/, decide/) call no open, openat, opendir or fopen of their own. With a
# fixture tree it also checks itself: each kind of offence must be found.
#   proc_open_check.sh SOURCE_DIR
set -euo pipefail
top=${1:?source dir}

# check TREE: prints each offending line, fails if there is one.
check() {
    local tree=$1 bad=0 d
    for d in $(cd "$tree" && for f in */CMakeLists.txt; do echo "${f%/CMakeLists.txt}"; done); do
        case $d in proc|tests|bench) continue ;; esac
        if (cd "$tree" && grep -nE '"/proc/' -r "$d" --include='*.h' --include='*.cpp' | grep -vE ':[0-9]+:\s*//'); then
            bad=1
        fi
        case $d in look|run|decide)
            if (cd "$tree" && grep -nE '(^|[^A-Za-z_])(::)?(open|openat|opendir|fopen)\(' -r "$d" --include='*.cpp' |
                grep -vE ':[0-9]+:\s*//|::open\(\)|bool [A-Za-z]+::open\(|[.>]open\('); then
                bad=1
            fi ;;
        esac
    done
    return $bad
}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/proc" "$fixture/look" "$fixture/app"
touch "$fixture/proc/CMakeLists.txt" "$fixture/look/CMakeLists.txt" "$fixture/app/CMakeLists.txt"
printf 'int f() { return open("/proc/self/stat", 0); }\n' > "$fixture/proc/ok.cpp"
printf 'bool Looker::open() { return walk_.open(); }\n' > "$fixture/look/ok.cpp"
check "$fixture" >/dev/null || { echo "proc_open_check: a clean fixture failed"; exit 1; }
printf 'std::string p = "/proc/self/fd/3";\n' > "$fixture/app/bad.cpp"
if check "$fixture" >/dev/null; then echo "proc_open_check: a /proc path in app/ was not found"; exit 1; fi
rm "$fixture/app/bad.cpp"
printf 'int g(int root) { return openat(root, "loadavg", 0); }\n' > "$fixture/look/bad.cpp"
if check "$fixture" >/dev/null; then echo "proc_open_check: an openat in look/ was not found"; exit 1; fi

check "$top" || { echo "proc_open_check: the lines above open the process table outside proc/"; exit 1; }
echo "proc_open_check: only proc/ opens the process table"
