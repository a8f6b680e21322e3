#!/usr/bin/env bash
# The example alerting rule is valid, and fires on a small input series.
#   alerts_check.sh RULES TESTS
set -euo pipefail
rules=$1 tests=$2
command -v promtool >/dev/null || { echo "promtool is missing (Debian package prometheus; scripts/deps.sh test installs it)"; exit 1; }
promtool check rules "$rules"
promtool test rules "$tests"
