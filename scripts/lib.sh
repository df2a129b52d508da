# Shared by scripts/run and scripts/test: install_deps LIST... installs the Debian packages
# that the files in scripts/deps/LIST/ name (one per line, '#' starts a comment), skipping
# those already installed.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

install_deps() {
    local wanted missing=() files=()
    [ $# -gt 0 ] || { echo "install_deps: name the lists (run, test)" >&2; return 2; }
    for list in "$@"; do
        files+=("$root"/scripts/deps/"$list"/*.txt)
    done
    wanted=$(sed -e 's/#.*//' "${files[@]}" | tr -s ' \t' '\n' | sort -u)
    for pkg in $wanted; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

jobs() { nproc 2>/dev/null || echo 2; }
