# Installs the Debian packages the build needs when they are missing. Sourced by the scripts;
# extra packages can be passed as arguments. A request for the clang runtime (libclang-rt-dev,
# or any libclang-rt-N-dev) installs the one that belongs to the clang++ on PATH: the fuzzing
# and sanitizer runtimes must come from the compiler that links them.
vorn_install_deps() {
  local need=(cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev clang-format
    python3-jinja2 lld pkg-config binutils)
  local want_rt=0 p
  for p in "$@"; do
    case "$p" in
      libclang-rt-dev | libclang-rt-*-dev) want_rt=1 ;;
      *) need+=("$p") ;;
    esac
  done
  # Each step is checked: callers may run this where the shell's -e does not hold.
  vorn_apt_install "${need[@]}" || return
  if [ "$want_rt" = 1 ]; then
    vorn_install_clang_rt || return
  fi
  vorn_check_jinja2
}

# Installs the listed Debian packages that are not installed yet.
vorn_apt_install() {
  local missing=() p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "== missing Debian packages: ${missing[*]}" >&2
      echo "   install them as root: apt-get install ${missing[*]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  echo "== installing: ${missing[*]}"
  if [ -z "${VORN_APT_UPDATED:-}" ]; then
    "${sudo[@]}" apt-get update -qq || { echo "== apt-get update failed" >&2; return 1; }
    export VORN_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null || {
    echo "== could not install: ${missing[*]} (apt-get install ${missing[*]} shows why)" >&2
    return 1
  }
}

# The libFuzzer runtime of the clang++ on PATH: present, or installed from the package of
# that clang's major version.
vorn_install_clang_rt() {
  local fuzzer
  fuzzer="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a" || return
  [ -f "$fuzzer" ] && return 0
  local major
  major=$(clang++ -dumpversion | cut -d. -f1) || return
  vorn_apt_install "libclang-rt-${major}-dev" || return
  if [ ! -f "$fuzzer" ]; then
    echo "== clang++ ${major} has no libFuzzer runtime at ${fuzzer}" >&2
    echo "   install the clang runtime of that version (Debian: libclang-rt-${major}-dev)" >&2
    return 1
  fi
}

# The generator needs Python 3.11+ with Jinja2; CMake takes the first of these interpreters
# that has it (cmake/Python.cmake). Says what to install when none has.
vorn_check_jinja2() {
  local py
  for py in python3 /usr/bin/python3; do
    command -v "$py" >/dev/null &&
      "$py" -c 'import sys, jinja2; sys.exit(sys.version_info < (3, 11))' 2>/dev/null && return 0
  done
  echo "== the type generator needs Python 3.11 or newer with Jinja2, and neither python3 on" >&2
  echo "   PATH nor /usr/bin/python3 has it. On Debian or Ubuntu: apt-get install python3-jinja2." >&2
  echo "   Elsewhere: python3 -m pip install jinja2 (in a virtual environment if the system" >&2
  echo "   Python refuses), then configure with -DPython3_EXECUTABLE=<that python>." >&2
  return 1
}
