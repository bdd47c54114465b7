#!/usr/bin/env bash
# Runs every command of README.md and of the manual pages' EXAMPLES as a
# user pastes them, in order, on a fresh copy of the tree, and says which
# failed. Usage: doc_commands.sh [SOURCE_DIR]  (default: this tree)
#
# What a command is, read from the documents as they stand when this runs:
# - README.md: a line of a code block (indented by four spaces, or fenced
#   as sh, bash, shell or console; a synopsis goes in a "text" fence). In a block with "$ " lines, those are
#   the commands and the rest is their output; in other blocks a line is a
#   command when its first word, after any VAR=value, names a program
#   (cmake, ./build/..., kovsim, sigrok-cli, ...), else it is data (a
#   kov.dat, a CSV line).
# - the manual pages: in EXAMPLES, the bold lines (.B), the "$ " lines of
#   .EX blocks and the lines of .nf blocks that start with a program; the
#   installed program names reach the fresh build.
#
# How each is run:
# - The README's test command (the one with ctest) runs on a copy of its
#   own, as the second of the two set-up commands does on a fresh machine;
#   every other README command follows the first set-up command.
# - kovdemo taking over the terminal runs in tmux at 80x25: it passes when
#   its screen shows and F3 ends it with status 0.
# - kovsim is started in the background and waited for: with "&" it ends
#   with its block (or with "kill %N"), alone on a line it serves until the
#   next heading, as a terminal of its own would. Any other command with
#   "&" runs in the background until its block ends or "kill [-SIG] %N".
# - A command shown with output expects status 1 when that output ends in
#   "result: ... failed", else 0; every other command expects 0.
# - Commands that need a real port, root, a window or a logic analyser's
#   capture are skipped and named; so is a program that is not installed
#   (sigrok-cli, man), but one of the project's own missing from the fresh
#   build is a failure.
#
# KOV_DOC_JOBS=N makes $(nproc) answer N, for a shared machine.
# The last line is "N passed, N failed"; the exit status is 1 on a failure.
set -u
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "${1:-$here/../..}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kov-doc-XXXXXX")
# Open to others, as a clone in a home folder is: the suite's access tests
# start the programs as another user.
chmod 755 "$scratch"
tmux_socket="kov-doc-$$"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export LANG=C.UTF-8 TERM=xterm
unset KOV_LPT KOV_TRACE KOV_LOG
if [ -n "${KOV_DOC_JOBS:-}" ]; then
  mkdir "$scratch/shim"
  printf '#!/bin/sh\necho %s\n' "$KOV_DOC_JOBS" >"$scratch/shim/nproc"
  chmod +x "$scratch/shim/nproc"
  export PATH="$scratch/shim:$PATH"
fi

block_jobs=()    # kovsim started with "&": ended with the block
section_jobs=()  # kovsim alone on a line: ended at the next heading
stop_jobs() {
  local pid
  for pid in "$@"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}
cleanup() {
  stop_jobs "${block_jobs[@]}" "${section_jobs[@]}"
  tmux -L "$tmux_socket" kill-server 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# A copy of the tree as a clone has it: the files git knows or would add.
fresh_copy() {
  mkdir -p "$1"
  (cd "$src" && git ls-files -z --cached --others --exclude-standard) |
    (cd "$src" && tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$1"
}

passed=0
failed=0
log="$scratch/command.log"
pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() {
  failed=$((failed + 1))
  echo "FAIL $1: $2"
  [ -s "$log" ] && tail -n 15 "$log" | sed 's/^/     | /'
}
skip() { echo "SKIP $1 ($2)"; }

# The program a command line runs: its first word after VAR=value words.
program_of() {
  local word
  for word in $1; do
    [[ $word =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] && continue
    echo "$word"
    return
  done
}

# Markdown code blocks and roff EXAMPLES to records, one per line:
#   cmd<TAB>expected status<TAB>command   end of block: block   heading: section
extract_readme() {
  awk '
    function known(line,   word) {
      while (match(line, /^[A-Za-z_][A-Za-z0-9_]*=[^ ]* +/)) line = substr(line, RLENGTH + 1)
      word = line; sub(/ .*/, "", word)
      return word ~ /^(\.\/)?build\// ||
             word ~ /^(cmake|ctest|cpack|kovdemo|kovsim|kovctl|lptbyte|lptnorm|sudo|modprobe|usermod|man|sigrok-cli|gtkwave|pulseview|dpkg|source|cd|kill)$/
    }
    function flush(   i, j, dollar, expect) {
      if (n == 0) return
      dollar = 0
      for (i = 1; i <= n; i++) if (buf[i] ~ /^\$ /) dollar = 1
      for (i = 1; i <= n; i++) {
        if (dollar) {
          if (buf[i] !~ /^\$ /) continue
          expect = 0
          for (j = i + 1; j <= n && buf[j] !~ /^\$ /; j++) if (buf[j] ~ /^result: .*failed/) expect = 1
          print "cmd\t" expect "\t" substr(buf[i], 3)
        } else if (known(buf[i])) {
          print "cmd\t0\t" buf[i]
        }
      }
      print "block"
      n = 0
    }
    /^```/ {
      if (fence) { fence = 0; flush(); next }
      fence = 1; code = ($0 ~ /^```(sh|bash|shell|console)?$/); next
    }
    fence { if (code) { line = $0; sub(/^ +/, "", line); buf[++n] = line }; next }
    /^#/ { flush(); print "section"; blank = 0; next }
    /^    +[^ ]/ && (blank || n > 0) { line = $0; sub(/^ +/, "", line); buf[++n] = line; next }
    /^[ \t]*$/ { blank = 1; if (n > 0) flush(); next }
    { blank = 0; flush() }
    END { flush(); print "section" }
  ' "$1"
}

extract_man() {
  awk '
    function plain(text) {
      gsub(/\\-/, "-", text); gsub(/\\f[BIRP]/, "", text); gsub(/\\&/, "", text)
      gsub(/\\\(bu/, "", text); sub(/^"/, "", text); sub(/"$/, "", text)
      return text
    }
    function flush(   i, j, expect) {
      for (i = 1; i <= n; i++) {
        if (buf[i] !~ /^\$ /) continue
        expect = 0
        for (j = i + 1; j <= n && buf[j] !~ /^\$ /; j++) if (buf[j] ~ /^result: .*failed/) expect = 1
        print "cmd\t" expect "\t" substr(buf[i], 3)
      }
      n = 0
    }
    function known(line,   word) {
      while (match(line, /^[A-Za-z_][A-Za-z0-9_]*=[^ ]* +/)) line = substr(line, RLENGTH + 1)
      word = line; sub(/ .*/, "", word)
      return word ~ /^(kovdemo|kovsim|kovctl|lptbyte|lptnorm|sudo|sigrok-cli|cd|mkdir)$/
    }
    /^\.SH/ { examples = ($0 ~ /EXAMPLES/); next }
    !examples { next }
    /^\.nf/ { innf = 1; next }
    /^\.fi/ { innf = 0; print "block"; next }
    innf && !/^\./ && !inex { line = plain($0); if (known(line)) print "cmd\t0\t" line; next }
    /^\.EX/ { inex = 1; n = 0; next }
    /^\.EE/ { inex = 0; flush(); print "block"; next }
    inex { buf[++n] = plain($0); next }
    /^\.B / {
      line = plain(substr($0, 4))
      if (line ~ /\\e$/) { pending = pending substr(line, 1, length(line) - 2) " "; next }
      line = pending line; pending = ""; sub(/^ +/, "", line); gsub(/  +/, " ", line)
      print "cmd\t0\t" line; next
    }
    pending != "" && !/^\./ {
      line = plain($0)
      if (line ~ /\\e$/) { pending = pending substr(line, 1, length(line) - 2) " "; next }
      line = pending line; pending = ""; gsub(/  +/, " ", line)
      print "cmd\t0\t" line; next
    }
    /^\.(RE|PP)/ { print "block" }
    END { print "section" }
  ' "$1"
}

# A kovsim in the background, waited for until it serves (or has ended).
start_kovsim() {
  local command=$1 list=$2 out="$scratch/kovsim.$RANDOM.out"
  (cd "$workdir" && exec bash -c "exec $command" >"$out" 2>&1 </dev/null) &
  local pid=$!
  for _ in $(seq 100); do
    grep -q "serving" "$out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  cp "$out" "$log"
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null
    fail "$where: $command" "kovsim did not start"
    return
  fi
  if [ "$list" = block ]; then block_jobs+=("$pid"); else section_jobs+=("$pid"); fi
  pass "$where: $command (serving)"
}

# kovdemo on its screen in tmux: the screen must show and F3 end it, 0.
run_on_screen() {
  local command=$1 wait_seconds=$2 status="$scratch/screen.status"
  rm -f "$status"
  printf '%s 2>%q\necho $? >%q\n' "$command" "$log" "$status" >"$scratch/screen.sh"
  tmux -L "$tmux_socket" new-session -d -x 80 -y 25 -c "$workdir" "bash $scratch/screen.sh"
  local shown=0
  for _ in $(seq $((wait_seconds * 10))); do
    if tmux -L "$tmux_socket" capture-pane -p 2>/dev/null | grep -q "Command"; then shown=1; break; fi
    [ -e "$status" ] && break
    sleep 0.1
  done
  if [ $shown = 1 ]; then
    sleep 0.3
    tmux -L "$tmux_socket" send-keys F3
  fi
  for _ in $(seq 100); do [ -e "$status" ] && break; sleep 0.1; done
  tmux -L "$tmux_socket" kill-server 2>/dev/null
  if [ $shown = 1 ] && [ "$(cat "$status" 2>/dev/null)" = 0 ]; then
    pass "$where: $command (its screen showed; F3 ended it)"
  elif [ $shown = 1 ]; then
    fail "$where: $command" "ended with status $(cat "$status" 2>/dev/null || echo '(none)') after F3"
  else
    fail "$where: $command" "its screen never showed (status $(cat "$status" 2>/dev/null || echo '(still running)'))"
  fi
}

run_plain() {
  local command=$1 expected=$2 status
  (cd "$workdir" && timeout 1200 bash -c "$command" </dev/null >"$log" 2>&1)
  status=$?
  if [ "$status" = "$expected" ]; then
    pass "$where: $command"
  elif [[ $(program_of "$command") = sigrok-cli && $status = 134 ]] && grep -qE '^[a-z0-9_]+-[0-9]+: ' "$log"; then
    # sigrok-cli 0.7.2 with Python 3.11 may abort as it shuts down, after
    # its decoder's lines; those are what the command is for.
    pass "$where: $command (the decoder's lines came; sigrok-cli aborted as it ended)"
  else
    fail "$where: $command" "status $status, expected $expected"
  fi
}

# One record of the extractors.
run_record() {
  local kind=$1 expected=$2 command=$3
  case $kind in
    block) stop_jobs "${block_jobs[@]}"; block_jobs=(); return ;;
    section) stop_jobs "${block_jobs[@]}" "${section_jobs[@]}"; block_jobs=(); section_jobs=(); return ;;
  esac
  : >"$log"
  local program background=0
  program=$(program_of "$command")
  # "kill [-SIGNAL] %N", maybe with more after a ";": the Nth job of the
  # block gets the signal and is waited for, then the rest runs.
  if [[ $command =~ ^kill\ (-[A-Z0-9]+\ )?%([0-9]+)(\;\ (.*))?$ ]]; then
    local signal=${BASH_REMATCH[1]:--TERM } pid=${block_jobs[$((BASH_REMATCH[2] - 1))]:-}
    local rest=${BASH_REMATCH[4]}
    if [ -n "$pid" ]; then
      kill ${signal% } "$pid" 2>/dev/null
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      wait "$pid" 2>/dev/null
    fi
    if [ -n "$rest" ]; then run_plain "$rest" "$expected"; else pass "$where: $command"; fi
    return
  fi
  if [[ $command =~ (^|[ =])(sudo|modprobe|usermod)\  ]] || [[ $command == *ppdev:* ]] ||
     [[ $command == *KOV_LPT=io* ]]; then
    skip "$where: $command" "needs a real port or root"
    return
  fi
  case $program in
    gtkwave | pulseview) skip "$where: $command" "needs a window"; return ;;
  esac
  if [[ $command == *capture.sr* ]]; then
    skip "$where: $command" "needs a logic analyser's capture"
    return
  fi
  if [[ $program != */* ]] && ! command -v "$program" >/dev/null; then
    case $program in
      kovdemo | kovsim | lptbyte | lptnorm | kovctl)
        fail "$where: $command" "$program is not in the fresh build (build/programs)" ;;
      *) skip "$where: $command" "$program is not installed" ;;
    esac
    return
  fi
  [[ $command =~ \&$ ]] && background=1 && command=${command%&} && command=${command% }
  if [[ $(basename "$program") = kovsim && $command != *--help* && $command != *--version* ]]; then
    # On a page each example stands alone: its kovsim ends with it.
    if [ $background = 1 ] || [ "$where" != README.md ]; then
      start_kovsim "$command" block
    else
      start_kovsim "$command" section
    fi
    return
  fi
  if [ $background = 1 ]; then
    # Any other job in the background, as a terminal runs it; a user takes
    # a moment before the next line.
    (cd "$workdir" && exec bash -c "exec $command" </dev/null >>"$log" 2>&1) &
    block_jobs+=("$!")
    sleep 0.5
    pass "$where: $command & (started)"
    return
  fi
  if [[ $command == *ctest* && $where == README.md ]]; then
    echo "     (the test command, on a copy of its own)"
    local started=$SECONDS saved=$workdir
    workdir="$scratch/test-command"
    fresh_copy "$workdir"
    run_plain "$command" "$expected"
    echo "     (took $((SECONDS - started)) s)"
    workdir=$saved
    return
  fi
  # kovdemo on its screen: the last program of the line is kovdemo with no
  # option and its output not redirected.
  local last=${command##*&& }
  if [[ $(basename "$(program_of "$last")") = kovdemo && $last != *--* && $last != *'>'* ]]; then
    local wait_seconds=20
    [[ $command == *cmake* ]] && wait_seconds=1200
    run_on_screen "$command" "$wait_seconds"
    return
  fi
  run_plain "$command" "$expected"
}

run_document() {
  local kind expected command
  while IFS=$'\t' read -r kind expected command; do
    run_record "$kind" "$expected" "$command"
  done
}

workdir="$scratch/clone"
fresh_copy "$workdir"
where=README.md
run_document < <(extract_readme "$src/README.md")
# The pages name the programs as installed: the fresh build stands in.
export PATH="$workdir/build/programs:$PATH"
for page in "$src"/docs/man/*.1; do
  where="docs/man/$(basename "$page")"
  run_document < <(extract_man "$page")
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
