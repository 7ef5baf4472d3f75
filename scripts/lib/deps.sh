# Installs the Debian packages the build needs when they are missing, and Jinja2 when the
# Python on PATH lacks it. Sourced by the scripts; extra packages can be passed as arguments.
vorn_install_deps() {
  local need=(cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev clang-format python3-jinja2 lld "$@")
  local missing=()
  for p in "${need[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
  if ! python3 -c 'import jinja2' 2>/dev/null; then
    # The Python on PATH may not be the system one; point it at the Debian package.
    local dist=/usr/lib/python3/dist-packages
    if [ -d "$dist/jinja2" ]; then
      export PYTHONPATH="${dist}${PYTHONPATH:+:$PYTHONPATH}"
    fi
    python3 -c 'import jinja2' 2>/dev/null || python3 -m pip install --quiet jinja2
  fi
}
