# Installs the Debian packages a script needs when they are missing, then checks that the
# tools of the build are on PATH and names each one that is not. Sourced by the scripts.
# A request for the clang runtime (libclang-rt-dev, or any libclang-rt-N-dev) installs the one
# that belongs to the clang++ on PATH: the fuzzing and sanitizer runtimes must come from the
# compiler that links them.

# What the library and the examples need; what the tests, benchmarks and checks add.
VORN_DEPS_LIBRARY=(cmake ninja-build g++ python3-jinja2)
VORN_DEPS_TESTS=(clang libgtest-dev libgmock-dev libbenchmark-dev clang-format lld pkg-config
  binutils)

# vorn_install_deps [--cxx COMPILER] PACKAGE...: COMPILER is the one the build will use
# (default: the one CMake picks, $CXX or else the first of c++, g++ and clang++).
vorn_install_deps() {
  local cxx="" need=() want_rt=0 p
  if [ "${1-}" = --cxx ]; then
    cxx=$2
    shift 2
  fi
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
  vorn_check_tools "$cxx"
}

# Checks every tool at once, so that one run names all that is missing.
vorn_check_tools() {
  local cxx=${1:-} missing=0 version p
  if ! command -v cmake >/dev/null; then
    echo "== not on PATH: cmake (3.25 or newer; Debian: cmake)" >&2
    missing=1
  else
    version=$(cmake --version | sed -n '1s/^cmake version \([0-9.]*\).*/\1/p')
    if [ "$(printf '%s\n' 3.25 "$version" | sort -V | head -n 1)" != 3.25 ]; then
      echo "== cmake ${version:-of unknown version} is on PATH; the presets need 3.25 or newer" >&2
      missing=1
    fi
  fi
  if ! command -v ninja >/dev/null; then
    echo "== not on PATH: ninja (Debian: ninja-build)" >&2
    missing=1
  fi
  if [ -z "$cxx" ]; then
    cxx=${CXX:-}
    if [ -z "$cxx" ]; then
      for p in c++ g++ clang++; do
        command -v "$p" >/dev/null && cxx=$p && break
      done
    fi
  fi
  if [ -z "$cxx" ]; then
    echo "== not on PATH: a C++ compiler (c++, g++ or clang++; Debian: g++)" >&2
    missing=1
  elif ! command -v "${cxx%% *}" >/dev/null; then
    echo "== not on PATH: the C++ compiler ${cxx} (Debian: g++ or clang)" >&2
    missing=1
  elif ! vorn_cxx20 "$cxx"; then
    echo "== the C++ compiler ${cxx} does not compile C++20 (g++ 10 or clang 10 and newer do)" >&2
    missing=1
  fi
  vorn_check_jinja2 || missing=1
  [ "$missing" = 0 ] || return 1
  echo "== tools: cmake ${version}, ninja $(ninja --version), ${cxx} $($cxx -dumpversion)," \
    "${VORN_PYTHON} with Jinja2"
}

# Whether the compiler takes a few lines of C++20 (concepts, std::span, designated fields).
vorn_cxx20() {
  local prog='#include <concepts>
#include <span>
struct P { int a, b; };
template <std::integral T> T first(std::span<T const> s) { return s.front(); }
int main() { P p{.a = 1, .b = 2}; int v[] = {p.a}; return first(std::span<int const>(v)) - 1; }'
  # shellcheck disable=SC2086  # $CXX may carry words, as CMake takes it
  printf '%s\n' "$prog" | $1 -std=c++20 -fsyntax-only -x c++ - >/dev/null 2>&1
}

# Installs the listed Debian packages that are not installed yet.
vorn_apt_install() {
  if ! command -v dpkg >/dev/null || ! command -v apt-get >/dev/null; then
    echo "== no dpkg and apt-get here, so nothing is installed; the build needs, by their"
    echo "   Debian names: $*"
    return 0
  fi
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
# that has it (cmake/Python.cmake), and so does VORN_PYTHON. Says what to install when none has.
vorn_check_jinja2() {
  local py
  for py in python3 /usr/bin/python3; do
    if command -v "$py" >/dev/null &&
      "$py" -c 'import sys, jinja2; sys.exit(sys.version_info < (3, 11))' 2>/dev/null; then
      VORN_PYTHON=$(command -v "$py")
      return 0
    fi
  done
  echo "== the type generator needs Python 3.11 or newer with Jinja2, and neither python3 on" >&2
  echo "   PATH nor /usr/bin/python3 has it. On Debian or Ubuntu: apt-get install python3-jinja2." >&2
  echo "   Elsewhere: python3 -m pip install jinja2 (in a virtual environment if the system" >&2
  echo "   Python refuses), then configure with -DPython3_EXECUTABLE=<that python>." >&2
  return 1
}
