# Sourced by scripts/logged and scripts/test-summary: runs a command with its
# output sent to a log and, on a terminal, shows how far it has got on one
# line (Ninja's "[n/m] ..." and CTest's "n/m Test #k: ..." lines), rewritten
# in place and erased when the command ends, so that a long step does not
# look hung and leaves nothing on the screen. Elsewhere (CI's logs, or a
# terminal that cannot rewrite a line: TERM=dumb) it shows nothing at all.

# run_logged LOG command [args...]: returns the command's status.
run_logged() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  if [ ! -t 1 ] || [ "${TERM:-dumb}" = dumb ]; then
    "$@" >"$log" 2>&1
    return
  fi
  "$@" 2>&1 | tee "$log" | show_progress
  return "${PIPESTATUS[0]}"
}

# Sets cols to the terminal's width, asked of standard output (the terminal
# itself; not through a command substitution, whose output is a pipe).
ask_columns() {
  local size
  { size=$(stty size <&3 2>/dev/null); } 3>&1
  size=${size#* }
  if [[ $size =~ ^[1-9][0-9]*$ ]]; then
    cols=$size
  else
    cols=80
  fi
}

# Reads the command's output and writes each progress line over the one
# before. A line is kept one column narrower than the terminal, its middle
# elided as Ninja does on a terminal: a wider one would wrap, and the carriage
# return would then go back to its last row only. The width is asked again at
# most once a second, for a window resized meanwhile.
show_progress() {
  local line cols room asked=-1 shown=0
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line =~ ^\[[0-9]+/[0-9]+\]\  || $line =~ ^\ *[0-9]+/[0-9]+\ Test\ +# ]]; then
      if [ "$asked" -ne "$SECONDS" ]; then
        ask_columns
        asked=$SECONDS
      fi
      line=${line#"${line%%[! ]*}"}
      room=$((cols - 1))
      if [ "${#line}" -gt "$room" ]; then
        if [ "$room" -gt 3 ]; then
          line="${line:0:(room - 3) / 2}...${line:${#line} - (room - 2) / 2}"
        else
          line=${line:0:room}
        fi
      fi
      printf '\r%s\033[K' "$line"
      shown=1
    fi
  done
  if [ "$shown" -eq 1 ]; then
    printf '\r\033[K'
  fi
}
