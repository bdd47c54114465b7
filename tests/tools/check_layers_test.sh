#!/usr/bin/env bash
# tools/check_layers against small trees of one file each: every include
# that breaks an arrow or climbs with ".." is refused, and the allowed ones
# pass. Then the real tree passes.
#   check_layers_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
check="$source_dir/tools/check_layers"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# expect FILE INCLUDE refused|allowed
expect() {
  local file=$1 include=$2 want=$3 tree
  tree=$(mktemp -d "$scratch/tree.XXXXXX")
  mkdir -p "$tree/$(dirname "$file")"
  printf '#include "%s"\n' "$include" >"$tree/$file"
  if "$check" "$tree" >"$tree.out" 2>&1; then got=allowed; else got=refused; fi
  if [ "$got" != "$want" ]; then
    echo "FAIL: $file including $include: $got, expected $want"
    cat "$tree.out"
    failed=1
  fi
}

# file                          include                          verdict
cases='
driver/driver.cpp               app/application.h                refused
sim/air.cpp                     driver/driver.h                  refused
app/settings.cpp                sim/sim_module.h                 refused
app/settings.cpp                programs/command_line.h          refused
app/settings.cpp                ports/bridge/bridge_port.h       refused
platform/heap.h                 protocol/packet_format.h         refused
protocol/packet_format.h        platform/clock.h                 refused
console/virtual_console.h       terminal/terminal.h              refused
ports/trace/trace_port.cpp      ports/bridge/socket_util.h       refused
screen/screen.cpp               terminal/cp437.h                 refused
tests/support/recording_port.h  sim/sim_port.h                   refused
app/settings.cpp                ../driver/driver_api.h           refused
tests/app/config_test.cpp       ../../driver/driver.h            refused
terminal/terminal.cpp           ./../console/virtual_console.h   refused
driver/driver.cpp               protocol/lpt_registers.h         allowed
terminal/terminal.h             console/virtual_console.h        allowed
ports/ppdev/ppdev_port.cpp      protocol/lpt_registers.h         allowed
app/settings.cpp                settings.h                       allowed
programs/kovsim_main.cpp        ports/bridge/bridge_server.h     allowed
tests/app/config_test.cpp       sim/sim_module.h                 allowed
'
while read -r file include verdict; do
  [ -n "$file" ] && expect "$file" "$include" "$verdict"
done <<<"$cases"

"$check" "$source_dir" || { echo "FAIL: the tree itself breaks the layers"; failed=1; }
exit $failed
