# Shared by the whole-program bench scripts (sourced): the program check, the scratch folder
# removed on exit, and one command's wall seconds.

# bench_need_program SCRIPT PROGRAM: stops with one line when PROGRAM is not there.
bench_need_program() {
  if [ ! -x "$2" ]; then
    echo "$1: no program at $2 (build first, or give its path)" >&2
    exit 1
  fi
}

# bench_workdir SCRIPT [FOLDER]: sets work to a new folder in FOLDER (default TMPDIR or /tmp),
# removed when the script exits.
bench_workdir() {
  work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# wall COMMAND...: its wall seconds, its output thrown away.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
