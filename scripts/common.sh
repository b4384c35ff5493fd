# Shared by the scripts in this folder: the job count, package set-up, building and the closing
# verdict.

cd "$(dirname "${BASH_SOURCE[0]}")/.."

readonly build_packages=(g++ cmake ninja-build libgtest-dev libwebm-dev libbenchmark-dev)

# The slow suites are those whose name ends in Large, with or without a prefix; a test that only
# has Large in its own name belongs to a quick suite.
readonly large_suites='*Large.*'

current_step=starting

step() {
  current_step=$1
  printf '\n== %s\n' "$1"
}

cannot_become_root() {
  echo "This needs root, and sudo is not available here." >&2
  return 1
}

# Installs those of the named Debian packages that are missing, as root or through sudo.
require_packages() {
  local package missing=() as_root=()
  for package in "$@"; do
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) == installed ]] ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0

  step "Installing ${missing[*]}"
  if ((EUID != 0)); then
    # Without a terminal, sudo could only fail after waiting for a password.
    if command -v sudo >/dev/null && { [[ -t 0 ]] || sudo -n true 2>/dev/null; }; then
      as_root=(sudo)
    else
      as_root=(cannot_become_root)
    fi
  fi
  if ! { "${as_root[@]}" apt-get update -qq &&
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -qq -y --no-install-recommends "${missing[@]}"; }; then
    echo "Could not install them. As root, run" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    echo "and then this script again." >&2
    return 1
  fi
}

# build PRESET [TARGET...]
build() {
  local preset=$1
  shift
  step "Building $preset"
  cmake --preset "$preset" --log-level=WARNING >/dev/null
  cmake --build --preset "$preset" --parallel "$jobs" ${1+--target "$@"}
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

# The most processes that a script runs at once: compilers, test programs, fuzzers. On a shared
# machine, set VEK_JOBS to leave cores to others.
current_step="reading VEK_JOBS"
if [[ ! ${VEK_JOBS-} =~ ^([1-9][0-9]*)?$ ]]; then
  echo "VEK_JOBS must be a positive whole number of jobs, not '$VEK_JOBS'." >&2
  exit 1
fi
readonly jobs=${VEK_JOBS:-$(nproc)}
current_step=starting
