# The command line of scripts/test, demo, bench and fuzz. A script's help is its top comment
# (from the second line to the first line that is not a comment), so the two cannot drift.
# Sourced first, before anything is built or installed.
if ((BASH_VERSINFO[0] < 4 || (BASH_VERSINFO[0] == 4 && BASH_VERSINFO[1] < 4))); then
  echo "${0}: needs bash 4.4 or newer (this is bash ${BASH_VERSION})" >&2
  exit 2
fi

# vorn_help SCRIPT: prints the script's top comment.
vorn_help() {
  sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$1"
}

# vorn_usage SCRIPT MESSAGE: says what was wrong and how the script is called, then exits 2.
vorn_usage() {
  {
    echo "${1}: ${2}"
    vorn_help "$1" | sed -n '/^Usage:/p'
    echo "'${1} --help' tells more."
  } >&2
  exit 2
}

# vorn_args SCRIPT ARG...: the scripts that take no arguments but --help.
vorn_args() {
  local script=$1 arg
  shift
  for arg in "$@"; do
    case "$arg" in
      -h | --help) vorn_help "$script" && exit 0 ;;
      *) vorn_usage "$script" "unknown argument '${arg}'" ;;
    esac
  done
}
