# The step runner of scripts/test.sh (sourced, not run). A step is a name and a command; each
# step's time and outcome land in one table at the end, and a failed step fails the run without
# stopping the steps after it (a step marked `must` stops the run: nothing after it could work).
#   step NAME COMMAND...        runs a step in the foreground, its output as it comes
#   must NAME COMMAND...        the same, and the run ends here when it fails
#   begin NAME COMMAND...       starts a step in the background, its output kept in a log
#   finish NAME...              waits for background steps, printing each one's log whole
#   steps_summary               prints the table; returns non-zero when any step failed
# Steps started with `begin` run beside whatever follows; `finish` them before a step that needs
# what they make.

steps_log_dir="$(mktemp -d "${TMPDIR:-/tmp}/zelmar-steps.XXXXXX")"
steps_names=()
steps_outcomes=()
steps_failed=0
declare -A steps_pid=() steps_start=()
steps_epoch=$SECONDS

steps_clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

steps_record() {
  local name="$1" status="$2" seconds="$3" outcome=ok
  ((status == 0)) || {
    outcome="FAILED (exit $status)"
    steps_failed=1
  }
  steps_names+=("$name")
  steps_outcomes+=("$(printf '%-18s %6s  %s' "$name" "$(steps_clock "$seconds")" "$outcome")")
  echo "=== step $name: $outcome after $(steps_clock "$seconds") (run at $(steps_clock $((SECONDS - steps_epoch))))"
}

step() {
  local name="$1" start=$SECONDS status=0
  shift
  echo "=== step $name: $*"
  "$@" || status=$?
  steps_record "$name" "$status" $((SECONDS - start))
  return 0
}

must() {
  local before=$steps_failed
  steps_failed=0
  step "$@"
  if ((steps_failed)); then
    steps_summary
    exit 1
  fi
  steps_failed=$before
}

begin() {
  local name="$1"
  shift
  echo "=== step $name (in the background): $*"
  steps_start[$name]=$SECONDS
  "$@" >"$steps_log_dir/$name.log" 2>&1 </dev/null &
  steps_pid[$name]=$!
}

finish() {
  local name status
  for name in "$@"; do
    status=0
    wait "${steps_pid[$name]}" || status=$?
    echo "=== output of step $name"
    cat "$steps_log_dir/$name.log"
    steps_record "$name" "$status" $((SECONDS - steps_start[$name]))
  done
}

steps_summary() {
  echo
  echo "=== steps (name, wall time, outcome); background steps overlap those after them"
  printf '%s\n' "${steps_outcomes[@]}"
  echo "total $(steps_clock $((SECONDS - steps_epoch)))"
  rm -rf "$steps_log_dir"
  return $steps_failed
}
