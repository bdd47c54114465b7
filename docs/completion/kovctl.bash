# bash completion for kovctl: the commands, each command's options, the
# --format values, and file names where a FILE goes.
_kovctl() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="status reset read write save load send listen echo range"
  local i command=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --port) ((i++)) ;;
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  case $prev in
    --port) COMPREPLY=($(compgen -W "sim io ppdev:/dev/parport0 bridge:" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "text json csv" -- "$cur")); return ;;
    --csv) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  local options
  case $command in
    "") COMPREPLY=($(compgen -W "$commands --port --help --version" -- "$cur")); return ;;
    load) options="--dry-run --load-acting --help" ;;
    send) options="--preamble --help" ;;
    listen) options="--count --timeout --format --help" ;;
    echo) options="--count --help" ;;
    range) options="--count --size --interval --timeout --csv --help" ;;
    *) options="--help" ;;
  esac
  if [[ $cur == -* || ( $command != save && $command != load ) ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -F _kovctl kovctl
