# Runs the steps of scripts/test, demo, bench and fuzz: one line per step while it runs, its
# whole output kept in a log under build/logs, shown (less the per-file and per-test progress
# lines) when the step fails, and a summary of every step at the end. VORN_JOBS, the parallel
# jobs of every build and check, defaults to all cores.
VORN_LOG_DIR=${VORN_LOG_DIR:-build/logs}
VORN_JOBS=${VORN_JOBS:-$(nproc 2>/dev/null || echo 4)}
case "$VORN_JOBS" in
  *[!0-9]* | 0*)
    echo "VORN_JOBS must be a number of jobs, 1 or more (it is '${VORN_JOBS}')" >&2
    exit 2
    ;;
esac
export VORN_JOBS
VORN_STEPS=()
VORN_START=$SECONDS
mkdir -p "$VORN_LOG_DIR"

# vorn_step [--note REGEX] [--show] NAME COMMAND...: the log lines matching REGEX are shown on
# success; with --show the command's output is shown as it runs (and logged). VORN_LAST_LOG
# names the step's log afterwards.
vorn_step() {
  local note="" show=0
  while :; do
    case "$1" in
      --note) note=$2 && shift 2 ;;
      --show) show=1 && shift ;;
      *) break ;;
    esac
  done
  local name=$1
  shift
  local log="$VORN_LOG_DIR/$(printf '%s' "$name" | tr -c 'A-Za-z0-9_.-' '_').log"
  VORN_LAST_LOG=$log
  local start=$SECONDS rc=0
  if [ "$show" = 1 ]; then
    echo "== ${name}"
    "$@" </dev/null 2>&1 | tee "$log" || rc=$?
    printf '== %-24s ' "$name"
  else
    printf '== %-24s ' "$name"
    "$@" >"$log" 2>&1 </dev/null || rc=$?
  fi
  local took=$((SECONDS - start))
  if [ "$rc" -eq 0 ]; then
    local lines=()
    if [ -n "$note" ]; then
      mapfile -t lines < <(grep -E -- "$note" "$log" || true)
    fi
    printf 'ok   %4ds\n' "$took"
    if [ ${#lines[@]} -gt 0 ]; then
      printf '     %s\n' "${lines[@]}"
    fi
    VORN_STEPS+=("$(printf '%-24s ok      %4ds' "$name" "$took")${lines[*]:+  ${lines[-1]}}")
    return 0
  fi
  printf 'FAILED (exit %d, %ds)\n' "$rc" "$took"
  [ "$show" = 1 ] || vorn_show_log "$log"
  VORN_STEPS+=("$(printf '%-24s FAILED  %4ds  log: %s' "$name" "$took" "$log")")
  vorn_summary
  exit "$rc"
}

# Shows a failed step's output: compiler messages, failing tests and their output, without
# the lines of build progress and passed tests; the middle of a very long log is cut.
vorn_show_log() {
  local shown
  shown=$(grep -v -E '^ *Start +[0-9]+: |^\[[0-9]+/[0-9]+\] |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$1" || true)
  local count
  count=$(printf '%s\n' "$shown" | wc -l)
  echo "---- output of the failed step ($1)"
  if [ "$count" -le 400 ]; then
    printf '%s\n' "$shown"
  else
    printf '%s\n' "$shown" | head -n 250
    echo "---- ($((count - 350)) lines left out; the whole output is in $1)"
    printf '%s\n' "$shown" | tail -n 100
  fi
  echo "----"
}

vorn_summary() {
  echo "== summary ($(((SECONDS - VORN_START) / 60)) min $(((SECONDS - VORN_START) % 60)) s)"
  printf '   %s\n' "${VORN_STEPS[@]}"
}
