#!/usr/bin/env bash
# The manual page renders without warnings and names every option of the
# usage text.   manpage_check.sh FLAPSCAN PAGE
set -euo pipefail
bin=$1 page=$2
warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "groff warnings:"; echo "$warnings"; exit 1
fi
rendered=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
usage=$(env -u DISPLAY "$bin" --help)
status=0 count=0
# Every "--option" of the usage text, with its "=<...>" form where it has one.
for option in $(grep -oE -- '--[a-z][a-z-]*(=<[a-z]+>)?' <<<"$usage" | sort -u); do
    count=$((count + 1))
    word=${option%%=*}
    if ! grep -qF -- "$word" <<<"$rendered"; then
        echo "option $option of the usage text is not in the manual page"; status=1
    fi
done
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" <<<"$rendered" || { echo "section $section is missing"; status=1; }
done
for variable in PANELKIT_THEME PANELKIT_RENDER_MODE PANELKIT_ROUNDED PANELKIT_NO_CACHE DISPLAY; do
    grep -qF "$variable" <<<"$rendered" || { echo "$variable is not described"; status=1; }
done
[ "$count" -ge 10 ] || { echo "found only $count options in the usage text"; status=1; }
[ $status -eq 0 ] && echo "manual page: no warnings, $count options of the usage text present"
exit $status
