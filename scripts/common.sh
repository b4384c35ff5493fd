# Shared by the scripts in this folder: package set-up, building and the closing verdict.

cd "$(dirname "${BASH_SOURCE[0]}")/.."

readonly build_packages=(g++ cmake ninja-build libgtest-dev libwebm-dev libbenchmark-dev)

current_step=starting

step() {
  current_step=$1
  printf '\n== %s\n' "$1"
}

# Installs those of the named Debian packages that are missing.
require_packages() {
  local package missing=() as_root=()
  for package in "$@"; do
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) == installed ]] ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0

  step "Installing ${missing[*]}"
  ((EUID == 0)) || as_root=(sudo)
  if ! { "${as_root[@]}" apt-get update -qq &&
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -qq -y --no-install-recommends "${missing[@]}"; }; then
    echo "Could not install them. Run this as root, then try again:" >&2
    echo "  apt-get update && apt-get install ${missing[*]}" >&2
    return 1
  fi
}

# build PRESET [TARGET...]
build() {
  local preset=$1
  shift
  step "Building $preset"
  cmake --preset "$preset" --log-level=WARNING >/dev/null
  cmake --build --preset "$preset" ${1+--target "$@"}
}

print_verdict() {
  local status=$?
  if ((status == 0)); then
    printf '\nPASSED\n'
  else
    printf '\nFAILED while: %s\n' "$current_step"
  fi
}
trap print_verdict EXIT
