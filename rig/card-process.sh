# Sourced by rig/vcard-insert and rig/vcard-remove.
#
# card_running PID PORT: true while PID is the virtual card serving PORT.
# The command line is read once: a card that exits, is reaped or lingers as a
# zombie (whose command line is empty) between two looks at /proc cannot be
# taken for a running one, nor can another process that reuses the pid.
card_running() {
  local cmdline
  cmdline="$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null)" || return 1
  [[ "$cmdline" == *" --port $2 --state "* ]]
}
