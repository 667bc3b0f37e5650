# The targets table of `make bench`: reads the results that scripts/bench
# wrote (the ptybench tables) and prints each target with the figure taken
# from them and whether it is met. No figure comes from anywhere else.

function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
function num(s) { s = trim(s); sub(/ .*/, "", s); sub(/x$/, "", s); return s + 0 }
function yes(ok) { return ok ? "yes" : "no" }
# MiB in a size's name ("256 MiB", "1 GiB", "32 MiB of 4-byte UTF-8"); 0 for bytes.
function mib(s) { return s ~ /GiB/ ? (s + 0) * 1024 : s ~ /MiB/ ? s + 0 : 0 }
# A pipe row's time as a multiple of cat's against a goal, with the fastest
# peer of the same table beside it.
function pipe_time_goal(s, goal, what,    k, best, best_times, p, peer, pk, fig) {
  k = s SUBSEP "zemline"
  if (!(k in present) || !present[k]) return
  best = ""; best_times = 0
  for (p = 1; p <= 2; p++) {
    peer = p == 1 ? "gnu-readline" : "libedit"
    pk = s SUBSEP peer
    if (pk in present && present[pk] && (best == "" || times[pk] < best_times)) { best = peer; best_times = times[pk] }
  }
  fig = sprintf("%.2fx", times[k])
  if (best != "") fig = fig sprintf(" (fastest peer, %s: %.2fx)", best, best_times)
  printf "| %s: at most %sx cat's time | %s | %s |\n", what, goal, fig, yes(times[k] <= goal)
}

# The start-up table after the shortest pipe line: time to the prompt.
/^#### Start-up to the prompt/ { to_prompt = 1; next }
/^#/ { to_prompt = 0 }
to_prompt && /^\| / {
  n = split($0, f, "|")
  if (n == 5 && trim(f[2]) != "command") prompt_times[trim(f[2])] = num(f[4])
  next
}

/^### / {
  scenario = ""; size = ""
  if ($0 ~ /^### typing 2,000/) scenario = "typing"
  else if ($0 ~ /^### 200 chars/) scenario = "edit"
  else if ($0 ~ /^### typing 500 ASCII/) scenario = "ascii"
  else if ($0 ~ /^### typing 500 accented Latin/) scenario = "latin"
  else if ($0 ~ /^### typing 500 CJK/) scenario = "cjk"
  else if ($0 ~ /at the end of a 1,000-char line/) scenario = "tail"
  else if ($0 ~ /^### 1 MiB paste/) scenario = "paste1m"
  else if ($0 ~ /^### The floor of a 1 MiB paste/) scenario = "paste1m-floor"
  else if ($0 ~ /^### One line of /) {
    size = $0; sub(/^### One line of /, "", size); sub(/ \(.*/, "", size)
    sizes[++nsizes] = size
  }
  next
}
# The start-up table after the scenarios has rows of the same shape.
/^Start-up/ { scenario = "" }
/^\| / {
  n = split($0, f, "|")
  name = trim(f[2])
  # | command | wall ms | bytes/key | write() calls/key | system calls/key | instructions/key |
  if (scenario != "" && n >= 8 && name != "command" && name !~ /^-+$/) {
    k = scenario SUBSEP name
    pty_seen[k] = 1
    pty_wall[k] = num(f[3]); pty_bytes[k] = num(f[4]); pty_writes[k] = num(f[5])
    pty_calls[k] = num(f[6]); pty_instr[k] = num(f[7])
    pty_has_calls[k] = trim(f[6]) != "-"; pty_has_instr[k] = trim(f[7]) != "-"
  }
  if (size != "" && n >= 9) {
    key = size SUBSEP name
    present[key] = trim(f[3]) != "-"
    wall[key] = num(f[3]); rate[key] = num(f[4]); times[key] = num(f[5])
    mem[key] = num(f[7]); beyond[key] = num(f[8]); note[key] = trim(f[9])
  }
}

END {
  print "## Against the targets"
  print ""
  print "Every figure below is taken from the tables above by scripts/bench-targets.awk."
  print ""
  print "| target | figure | met |"
  print "|---|---|---|"
  # Per key on a pseudo-terminal: zemline's figure, the better of the peers
  # in the same table beside it.
  pty_goal("typing", "zemline", "instr", 2000, "typing 2,000 chars: at most 2,000 user-space instructions per key")
  pty_goal("edit", "zemline", "instr", 1700, "200 chars + 300 edits: at most 1,700 user-space instructions per key")
  pty_goal("cjk", "zemline", "instr", 3000, "typing 500 CJK chars: at most 3,000 user-space instructions per key")
  pty_within("latin", "ascii", 1.5, "typing accented Latin: at most 1.5x the instructions per key of ASCII")
  pty_within("cjk", "ascii", 1.5, "typing CJK: at most 1.5x the instructions per key of ASCII")
  k = "typing" SUBSEP "zemline"
  if (k in pty_seen && pty_has_calls[k])
    printf "| typing 2,000 chars, paced: at most 3 system calls per key, one of them a write | %.2f, %.2f writes%s | %s |\n", pty_calls[k], pty_writes[k], best_peer("typing", "calls"), yes(pty_calls[k] <= 3 && pty_writes[k] <= 1.005)
  kf = "paste1m-floor" SUBSEP "one-read-per-byte"; kz = "paste1m-floor" SUBSEP "zemline"
  floor = ""
  if (kf in pty_seen && kz in pty_seen)
    floor = sprintf("; one read per byte and nothing else: %d ms, beside zemline's %d ms in a run of their own", pty_wall[kf], pty_wall[kz])
  pty_goal("paste1m", "zemline", "wall", 1200, "1 MiB pasted: at most 1.2 s from start to exit", floor)
  k = "typing" SUBSEP "zemline"; kx = "typing" SUBSEP "zemline-extras"
  if (k in pty_seen && kx in pty_seen && pty_has_instr[k] && pty_has_instr[kx] && pty_instr[k] > 0)
    printf "| typing 2,000 chars with the opt-in layer's hints and completion: at most 10%% more instructions per key than the plain read | %+.1f%% (%d against %d) | %s |\n", 100 * (pty_instr[kx] / pty_instr[k] - 1), pty_instr[kx], pty_instr[k], yes(pty_instr[kx] <= 1.1 * pty_instr[k])
  pty_goal("tail", "zemline-minimal", "bytes", 2, "typing at the end of a 1,000-char line, the opt-in minimal redraw: at most 2 bytes written per key")
  pty_goal("edit", "zemline-minimal", "bytes", 12, "200 chars + 300 edits, the opt-in minimal redraw: at most 12 bytes written per key")

  k = "32 MiB" SUBSEP "zemline"
  if (k in present && present[k]) {
    best = ""; best_times = 0
    for (p = 1; p <= 2; p++) {
      peer = p == 1 ? "gnu-readline" : "libedit"
      pk = "32 MiB" SUBSEP peer
      if (pk in present && present[pk] && (best == "" || times[pk] < best_times)) { best = peer; best_times = times[pk] }
    }
    fig = sprintf("%.2fx", times[k])
    if (best != "") fig = fig sprintf(" (fastest peer, %s: %.2fx)", best, best_times)
    printf "| pipe, one line of 32 MiB: at most 6x cat's time, ahead of the fastest peer | %s | %s |\n", fig, yes(times[k] <= 6 && (best == "" || times[k] < best_times))
  }

  fig = ""; all_total = 1; all_beyond = 1; measured = 0
  for (i = 1; i <= nsizes; i++) {
    s = sizes[i]; k = s SUBSEP "zemline"
    if (s !~ /MiB|GiB/ || !(k in present) || !present[k]) continue
    measured++
    fig = fig (fig == "" ? "" : "; ") sprintf("%s: %.2fx (%.2fx beyond start-up)", s, mem[k], beyond[k])
    if (mem[k] > 6) all_total = 0
    if (beyond[k] > 6) all_beyond = 0
  }
  if (measured > 0)
    printf "| pipe: peak memory at most 6x the line at every size | %s | %s |\n", fig, all_total ? "yes" : (all_beyond ? "beyond start-up only" : "no")

  fig = ""; ok = 1; measured = 0
  for (i = 1; i <= nsizes; i++) {
    s = sizes[i]; k = s SUBSEP "zemline"; kf = s SUBSEP "zemline < file"
    if (s !~ /MiB|GiB/ || !(k in present) || !(kf in present) || !present[k] || !present[kf]) continue
    measured++
    fig = fig (fig == "" ? "" : "; ") sprintf("%s: %.1f MB/s from the file, %.1f from the pipe", s, rate[kf], rate[k])
    if (rate[kf] < rate[k]) ok = 0
  }
  if (measured > 0)
    printf "| a line from a regular file at least as fast as from a pipe | %s | %s |\n", fig, yes(ok)

  # Input that is no terminal and start-up (issue 22): each row with its goal.
  pipe_time_goal("1 MiB", 2, "pipe, one line of 1 MiB")
  pipe_time_goal("32 MiB of 4-byte UTF-8", 2, "pipe, one line of 32 MiB of 4-byte UTF-8")
  pipe_time_goal("256 MiB", 2, "pipe, one line of 256 MiB")
  fig = ""; ok = 1; measured = 0
  for (i = 1; i <= nsizes; i++) {
    s = sizes[i]; k = s SUBSEP "zemline"
    if (mib(s) < 1 || !(k in present) || !present[k]) continue
    measured++
    if (mib(s) >= 32) {
      fig = fig (fig == "" ? "" : "; ") sprintf("%s: %.2fx", s, mem[k])
      if (mem[k] > 1.5) ok = 0
    } else {
      fig = fig (fig == "" ? "" : "; ") sprintf("%s: %.2fx beyond start-up", s, beyond[k])
      if (mib(s) == 1 && beyond[k] > 2) ok = 0
    }
  }
  if (measured > 0)
    printf "| pipe: peak memory at most 1.5x the line from 32 MiB on, at most 2x at 1 MiB beyond start-up | %s | %s |\n", fig, yes(ok)
  if ("zemline" in prompt_times)
    printf "| start-up, a line of %s: at most 0.9x cat's time from the exec to the prompt | %.2fx (whole run %.2fx) | %s |\n", sizes[1], prompt_times["zemline"], times[sizes[1] SUBSEP "zemline"], yes(prompt_times["zemline"] <= 0.9)

  for (i = 1; i <= nsizes; i++) {
    s = sizes[i]; k = s SUBSEP "zemline"; kc = s SUBSEP "cat"
    if (s ~ /MiB|GiB/ || !(k in present) || !present[k]) continue
    kb = s SUBSEP "zemline-before"
    if (kb in present && present[kb])
      printf "| a line of %s through a pipe no slower in wall time than before | %.1f ms, before %.1f ms (cat %.1f ms) | %s |\n", s, wall[k], wall[kb], wall[kc], yes(wall[k] <= wall[kb])
    else
      printf "| a line of %s through a pipe no slower in wall time than before | %.1f ms (cat %.1f ms) | no earlier build in this run |\n", s, wall[k], wall[kc]
  }
}

# ---- the history file and reverse search (history_bench's table) ----------
# Rows "| what | zemline | gnu-readline | ratio |" under "## History file and
# search"; each target says zemline's figure and GNU readline's.

function hnum(s) { s = trim(s); gsub(/,/, "", s); sub(/ .*/, "", s); return s + 0 }

/^## History file and search/ { in_history = 1; next }
/^## / { in_history = 0 }
in_history && /^\| / {
  n = split($0, f, "|")
  what = trim(f[2])
  if (n >= 5 && what != "history" && what !~ /^-+$/) { h_ours[what] = hnum(f[3]); h_gnu[what] = hnum(f[4]); h_seen[what] = 1 }
}

END {
  hrow("load (ms)", "history: load of 100,000 entries faster than GNU readline's read_history", "ms")
  hrow("first load in a new process (ms)", "history: the first load in a new process faster than read_history's", "ms")
  hrow("save (ms)", "history: save faster than GNU readline's write_history", "ms")
  hrow("save, every entry written anew (ms)", "history: save with every line written anew faster than write_history", "ms")
  hrow("Ctrl-R hit (instructions per key)", "Ctrl-R over 100,000 entries, a hit: at most GNU readline's instructions per key", "")
  hrow("Ctrl-R miss (instructions per key)", "Ctrl-R over 100,000 entries, a miss: at most GNU readline's instructions per key", "")
}

function hrow(what, target, unit,    a, b) {
  if (!(what in h_seen)) return
  a = h_ours[what]; b = h_gnu[what]
  if (unit == "ms")
    printf "| %s | %.2f ms (GNU readline %.2f ms) | %s |\n", target, a, b, yes(a > 0 && a < b)
  else
    printf "| %s | %d (GNU readline %d) | %s |\n", target, a, b, yes(a > 0 && a <= b)
}

# ---- per-key rows of the pseudo-terminal tables -----------------------------

function pty_value(k, what) {
  if (what == "instr") return pty_has_instr[k] ? pty_instr[k] : -1
  if (what == "calls") return pty_has_calls[k] ? pty_calls[k] : -1
  if (what == "wall") return pty_wall[k]
  return pty_bytes[k]
}
function pty_fmt(v, what) {
  if (what == "instr") return sprintf("%d", v)
  if (what == "wall") return sprintf("%.0f ms", v)
  return sprintf("%.2f", v)
}
# ", best peer: NAME FIGURE" for the lower of GNU readline's and libedit's.
function best_peer(scenario, what,    p, peer, k, v, best, best_v) {
  best = ""
  for (p = 1; p <= 2; p++) {
    peer = p == 1 ? "gnu-readline" : "libedit"
    k = scenario SUBSEP peer
    if (!(k in pty_seen)) continue
    v = pty_value(k, what)
    if (v >= 0 && (best == "" || v < best_v)) { best = peer; best_v = v }
  }
  return best == "" ? "" : sprintf(" (best peer, %s: %s)", best, pty_fmt(best_v, what))
}
# note, when given, follows the figures.
function pty_goal(scenario, name, what, goal, target, note,    k, v) {
  k = scenario SUBSEP name
  if (!(k in pty_seen)) {
    printf "| %s | not measured (no %s row) | no |\n", target, name
    return
  }
  v = pty_value(k, what)
  if (v < 0) {
    printf "| %s | not measured | no |\n", target
    return
  }
  printf "| %s | %s%s%s | %s |\n", target, pty_fmt(v, what), best_peer(scenario, what), note, yes(v <= goal)
}
function pty_within(scenario, base, ratio, target,    k, kb) {
  k = scenario SUBSEP "zemline"; kb = base SUBSEP "zemline"
  if (!(k in pty_seen) || !(kb in pty_seen) || !pty_has_instr[k] || !pty_has_instr[kb] || pty_instr[kb] <= 0) return
  printf "| %s | %.2fx (%d against %d) | %s |\n", target, pty_instr[k] / pty_instr[kb], pty_instr[k], pty_instr[kb], yes(pty_instr[k] <= ratio * pty_instr[kb])
}
