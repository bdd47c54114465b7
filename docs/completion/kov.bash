# bash completion for kovdemo, kovsim, lptbyte and lptnorm.
#
# Installed once under each program's name in
# share/bash-completion/completions, where bash-completion finds it when
# the program is first completed; or sourced by hand:
#   source docs/completion/kov.bash
# The options are read from the program's own --help each time, so they
# never go out of date; only the values of options are known here.

# Words of $1 --help that are long or short options, each once.
_kov_options() {
  "$1" --help 2>/dev/null | grep -oE -- '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*' | tr -d ' ,' | sort -u
}

# kovdemo and the two port mode programs: options only, each alone.
_kov_options_only() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  [ "$COMP_CWORD" -eq 1 ] || return 0
  COMPREPLY=($(compgen -W "$(_kov_options "${COMP_WORDS[0]}")" -- "$cur"))
}

# kovsim: options, their values, and socket paths.
_kovsim() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    --base) COMPREPLY=($(compgen -W "378 278" -- "$cur")); return 0 ;;
    --silent) COMPREPLY=($(compgen -W "paper-end-low no-answer" -- "$cur")); return 0 ;;
    --ecr) COMPREPLY=($(compgen -W "35 15" -- "$cur")); return 0 ;;
    --ecr-log | --air-log) COMPREPLY=($(compgen -f -- "$cur")); return 0 ;;
    --echo-delay | --latency | --stall | --offer | --air-rate | --loss | --seed) return 0 ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_kov_options "${COMP_WORDS[0]}")" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))  # a socket path
  fi
}

complete -F _kov_options_only kovdemo lptbyte lptnorm
complete -F _kovsim kovsim

# kovctl, with its commands, has a file of its own beside this one,
# docs/completion/kovctl.bash.
