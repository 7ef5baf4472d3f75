# The library as its users get it: built alone and installed into a scratch prefix, the
# program of tests/consumer built against it through find_package and through pkg-config, and
# the source tree used as a subproject. Each program must print what the README says it
# prints, and the README's recipe must be the consumer's own files. Sourced by scripts/test.
# The functions run as steps, where the shell's -e does not hold: each checks its commands.
VORN_CONSUMER_DIR=${VORN_CONSUMER_DIR:-build/consumer}
VORN_PREFIX="$PWD/$VORN_CONSUMER_DIR/prefix"

# The text of the README block that follows the marker line <!-- NAME -->.
vorn_readme_block() {
  awk -v marker="<!-- $1 -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' README.md
}

# The README shows the consumer's files as they are.
vorn_consumer_readme() {
  local f
  for f in CMakeLists.txt main.cpp; do
    diff -u <(vorn_readme_block "tests/consumer/$f") "tests/consumer/$f" ||
      { echo "README.md: the block after <!-- tests/consumer/$f --> differs from the file"; return 1; }
  done
  vorn_readme_block "consumer output" | grep -q . ||
    { echo "README.md: no block after <!-- consumer output -->"; return 1; }
}

# Runs a built consumer with no library path of any kind and compares what it prints.
vorn_consumer_run() {
  local out
  out=$(env -u LD_LIBRARY_PATH "$1") || { echo "$1 failed"; return 1; }
  printf '%s\n' "$out"
  diff -u <(vorn_readme_block "consumer output") <(printf '%s\n' "$out") ||
    { echo "$1 does not print what the README says it prints"; return 1; }
}

# The README's install recipe as a user types it, into the scratch prefix instead of
# $HOME/vorn: it must build the library alone, so a user needs no test framework for it.
vorn_consumer_install() {
  local version=$1 recipe build prefix
  recipe=$(vorn_readme_block install) || return
  [ -n "$recipe" ] || { echo "README.md: no block after <!-- install -->"; return 1; }
  prefix=$(printf '%q' "$VORN_PREFIX")
  recipe=${recipe//'$HOME/vorn'/"$prefix"}
  build=$(printf '%s\n' "$recipe" | sed -n 's/.*cmake --install \([^ ]*\) .*/\1/p')
  [ -n "$build" ] || { echo "README.md: the install block has no 'cmake --install DIR'"; return 1; }
  rm -rf "$VORN_PREFIX" || return
  printf '%s\n' "$recipe"
  CMAKE_BUILD_PARALLEL_LEVEL=$VORN_JOBS bash -euo pipefail -c "$recipe" || return
  local extra
  extra=$(ninja -C "$build" -t targets all | sed -n 's/^\(tests\|bench\|examples\)\/.*/\1/p' |
    sort -u) || return
  [ -z "$extra" ] || { echo "the install recipe builds more than the library:" $extra; return 1; }
  # Each installed library names its ABI version and finds its siblings beside itself.
  local lib name dyn soname runpath
  for name in orv vornplatform VornL3Unicast; do
    lib="$VORN_PREFIX/lib/lib${name}.so"
    dyn=$(readelf -d "$lib") || return
    soname=$(printf '%s\n' "$dyn" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    runpath=$(printf '%s\n' "$dyn" | sed -n 's/.*Library r[a-z]*path: \[\(.*\)\]/\1/p')
    echo "installed lib${name}.so: SONAME ${soname}, run path ${runpath}"
    [ "$soname" = "lib${name}.so.${version%.*}" ] ||
      { echo "$lib: SONAME is not lib${name}.so.${version%.*}"; return 1; }
    [ "$runpath" = '$ORIGIN' ] || { echo "$lib: the run path is not \$ORIGIN"; return 1; }
  done
}

# Every installed header compiles on its own, with nothing but the install's include folder.
vorn_consumer_headers() {
  local inc="$VORN_PREFIX/include" headers failed
  headers=$(cd "$inc" && find . -name '*.h' | sed 's|^\./||' | sort) || return
  [ -n "$headers" ] || { echo "no headers installed in $inc"; return 1; }
  failed=$(cd "$inc" && printf '%s\n' "$headers" | xargs -P "$VORN_JOBS" -I{} sh -c \
    'printf "#include <%s>\n" "$1" |
      c++ -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I. -x c++ - >&2 ||
      echo "$1"' sh {})
  [ -z "$failed" ] || { echo "headers that do not compile alone:" $failed; return 1; }
  echo "$(printf '%s\n' "$headers" | wc -l) installed headers compile alone"
}

vorn_consumer_find_package() {
  local dir="$VORN_CONSUMER_DIR/find_package"
  rm -rf "$dir" || return
  cmake -S tests/consumer -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$VORN_PREFIX" || return
  cmake --build "$dir" -j "$VORN_JOBS" || return
  vorn_consumer_run "$dir/app"
}

vorn_consumer_pkg_config() {
  local version=$1 dir="$VORN_CONSUMER_DIR/pkg-config"
  rm -rf "$dir" && mkdir -p "$dir" || return
  export PKG_CONFIG_PATH="$VORN_PREFIX/lib/pkgconfig"
  local found flags
  found=$(pkg-config --modversion VornL3Unicast) || return
  [ "$found" = "$version" ] || { echo "pkg-config says version $found, the build is $version"; return 1; }
  flags=$(pkg-config --cflags --libs VornL3Unicast) || return
  echo "pkg-config --cflags --libs VornL3Unicast: $flags"
  # The prefix is where the tree was installed to, not where it was configured for.
  local var path
  for var in prefix libdir includedir; do
    path=$(realpath -e "$(pkg-config --variable="$var" VornL3Unicast)") ||
      { echo "pkg-config: $var does not exist"; return 1; }
    case "$path" in
      "$(realpath "$VORN_PREFIX")"*) ;;
      *) echo "pkg-config: $var is $path, outside the install prefix $VORN_PREFIX"; return 1 ;;
    esac
  done
  # shellcheck disable=SC2086  # the flags are words
  c++ -Wall -Wextra -Werror -o "$dir/app" tests/consumer/main.cpp $flags || return
  vorn_consumer_run "$dir/app"
}

# The source tree added with add_subdirectory to a project without GoogleTest or Google
# Benchmark: only the library is built, and no test is registered.
vorn_consumer_subproject() {
  local dir="$VORN_CONSUMER_DIR/subproject"
  cmake -S tests/consumer/subproject -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVORN_SOURCE_DIR="$PWD" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON || return
  cmake --build "$dir" -j "$VORN_JOBS" || return
  local tests
  tests=$(ctest --test-dir "$dir" -N | sed -n 's/^Total Tests: //p') || return
  [ "${tests:-0}" = 0 ] || { echo "the subproject registered ${tests} tests"; return 1; }
  vorn_consumer_run "$dir/app"
}
