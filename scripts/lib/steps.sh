# Runs the steps of scripts/test and scripts/demo: one line per step while it runs, its whole
# output kept in a log under build/logs, shown (less the per-file and per-test progress lines)
# when the step fails, and a summary of every step at the end.
VORN_LOG_DIR=${VORN_LOG_DIR:-build/logs}
VORN_STEPS=()
VORN_START=$SECONDS
mkdir -p "$VORN_LOG_DIR"

# vorn_step [--note REGEX] NAME COMMAND...: the log lines matching REGEX are shown on success;
# VORN_LAST_LOG names the step's log afterwards.
vorn_step() {
  local note=""
  if [ "$1" = "--note" ]; then
    note=$2
    shift 2
  fi
  local name=$1
  shift
  local log="$VORN_LOG_DIR/$(printf '%s' "$name" | tr -c 'A-Za-z0-9_.-' '_').log"
  VORN_LAST_LOG=$log
  local start=$SECONDS rc=0
  printf '== %-24s ' "$name"
  "$@" >"$log" 2>&1 </dev/null || rc=$?
  local took=$((SECONDS - start))
  if [ "$rc" -eq 0 ]; then
    local lines=()
    if [ -n "$note" ]; then
      mapfile -t lines < <(grep -E -- "$note" "$log" || true)
    fi
    printf 'ok   %4ds\n' "$took"
    printf '     %s\n' "${lines[@]}" | grep -v '^ *$' || true
    VORN_STEPS+=("$(printf '%-24s ok      %4ds  %s' "$name" "$took" "${lines[*]:+${lines[-1]}}")")
    return 0
  fi
  printf 'FAILED (exit %d, %ds)\n' "$rc" "$took"
  vorn_show_log "$log"
  VORN_STEPS+=("$(printf '%-24s FAILED  %4ds  log: %s' "$name" "$took" "$log")")
  vorn_summary
  exit "$rc"
}

# Shows a failed step's output: compiler messages, failing tests and their output, without
# the lines of build progress and passed tests; the middle of a very long log is cut.
vorn_show_log() {
  local shown
  shown=$(grep -v -E '^\[[0-9]+/[0-9]+\] |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$1" || true)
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
