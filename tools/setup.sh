#!/usr/bin/env bash
# Installs the Debian packages of tools/packages that are missing.
# Sourced by test.sh and run.sh; returns non-zero when it cannot install them.
set -euo pipefail

quilvar_missing_packages() {
    local list="$1" pkg
    while read -r pkg; do
        pkg="${pkg%%#*}"
        pkg="${pkg//[[:space:]]/}"
        [ -z "$pkg" ] && continue
        if [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" != installed ]; then
            printf '%s\n' "$pkg"
        fi
    done <"$list"
}

quilvar_setup() {
    local root="$1" missing
    missing=$(quilvar_missing_packages "$root/tools/packages" | tr '\n' ' ')
    [ -z "${missing// /}" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them with:" >&2
        echo "    sudo apt-get install -y $missing" >&2
        return 1
    fi
    echo "Installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
}
