#!/usr/bin/env bash
# The bash completion of the programs, run as bash runs it: each line of
# the table is a command line being typed (the last word the one being
# completed) and the words offered. Usage: completion_test.sh COMPLETION
# PROGRAMS_DIR
set -u
completion=$1
PATH="$2:$PATH"
# shellcheck source=/dev/null
source "$completion"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/kov-a.sock" "$scratch/kov-b.sock" "$scratch/other"

failures=0
# Completes the words of $1, the last of which may be empty ("kovsim --base ").
offered() {
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local function_name
  function_name=$(complete -p "${COMP_WORDS[0]}" | sed -E 's/.*-F ([^ ]+).*/\1/')
  "$function_name" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

check() {
  local got
  got=$(offered "$1")
  if [ "$got" != "$2" ]; then
    echo "FAIL '$1': offered '$got', expected '$2'"
    failures=$((failures + 1))
  fi
}

check "kovdemo --" "--check --help --version"
check "kovdemo -" "--check --help --version -h"
check "kovdemo --check " ""
check "lptbyte --" "--help --version"
check "lptnorm --v" "--version"
check "kovsim --ecr" "--ecr --ecr-log"
check "kovsim --no-" "--no-collisions --no-echo"
check "kovsim --silent " "no-answer paper-end-low"
check "kovsim --base 2" "278"
check "kovsim --loss " ""
check "kovsim --seed 1" ""
check "kovsim $scratch/kov-" "$scratch/kov-a.sock $scratch/kov-b.sock"
check "kovsim --echo $scratch/kov-a.sock $scratch/o" "$scratch/other"
check "kovsim --air-log $scratch/ot" "$scratch/other"

# Every option a program's --help names is offered, so none is forgotten.
for program in kovdemo kovsim lptbyte lptnorm; do
  for option in $("$program" --help | grep -oE -- '(^|[ ,])--[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
    case " $(offered "$program --") " in
      *" $option "*) ;;
      *) echo "FAIL $program: $option is not offered"; failures=$((failures + 1)) ;;
    esac
  done
done

if [ "$failures" -gt 0 ]; then
  echo "$failures completion checks failed"
  exit 1
fi
echo "completion: every check passed"
