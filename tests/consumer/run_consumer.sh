#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds the consumer project against
# that installed tree alone (through find_package or through pkg-config), and
# runs it through pipes: two lines read with history kept, then an input that
# ends before the second line does. The example program (zemline-demo, on the
# opt-in layer) is built the same way and run twice on one history file. The
# C programs on the C interface (the example c_repl and the tests' c_probe)
# are built the same way with the C compiler, and the example on the C++
# facade (facade-demo) with the C++ compiler; c_probe and facade-demo run
# through pipes, and the end-to-end tests of all three run on a
# pseudo-terminal on these builds.
#
# usage: run_consumer.sh find_package|pkg-config BUILD_DIR PROJECT_DIR LIBDIR VERSION
#                        EXAMPLE_PROJECT_DIR EXAMPLE_SOURCE
#                        C_PROJECT_DIR C_EXAMPLE_SOURCE C_PROBE_SOURCE
#                        FACADE_PROJECT_DIR FACADE_SOURCE E2E_TEST
#        (the tools come from the environment: CMAKE, CC, CXX, GENERATOR,
#        MAKE_PROGRAM, PKG_CONFIG)
set -euo pipefail

mode=$1
build_dir=$2
project_dir=$3
libdir=$4
version=$5
example_project=$6
example_source=$7
c_project=$8
c_example_source=$9
c_probe_source=${10}
facade_project=${11}
facade_source=${12}
e2e_test=${13}
: "${CMAKE:?}" "${CC:?}" "${CXX:?}" "${GENERATOR:?}" "${PKG_CONFIG:=pkg-config}"

work=$(mktemp -d "${TMPDIR:-/tmp}/zemline-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failed=0

fail() {
  echo "FAIL: $*" >&2
  failed=1
}
# Runs a step with its output in a log that is shown only when it fails.
step() {
  local name=$1
  shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    echo "FAIL: $name: $*" >&2
    cat "$work/$name.log" >&2
    exit 1
  fi
}

# cmake --install writes install_manifest.txt into the build tree: installs of
# tests running side by side take turns.
step install flock "$build_dir/consumer-install.lock" \
  "$CMAKE" --install "$build_dir" --prefix "$prefix"

# A copy of the consumer, so that nothing beside its source in our tree can
# stand in for the installed headers.
cp -R "$project_dir" "$work/src"
cp -R "$example_project" "$work/example"
cp "$example_source" "$work/example/"
cp -R "$c_project" "$work/c"
cp "$c_example_source" "$c_probe_source" "$work/c/"
cp -R "$facade_project" "$work/facade"
cp "$facade_source" "$work/facade/"

case $mode in
  find_package)
    step configure "$CMAKE" -S "$work/src" -B "$work/build" -G "$GENERATOR" \
      ${MAKE_PROGRAM:+-DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM"} \
      -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    found_dir=$(sed -n 's/^zemline_DIR:PATH=//p' "$work/build/CMakeCache.txt")
    if [[ $found_dir != "$prefix/$libdir/cmake/zemline" ]]; then
      fail "find_package found zemline in '$found_dir', not in the installed prefix"
    fi
    step build "$CMAKE" --build "$work/build"
    consumer=$work/build/consumer
    step configure-example "$CMAKE" -S "$work/example" -B "$work/example-build" -G "$GENERATOR" \
      ${MAKE_PROGRAM:+-DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM"} \
      -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    step build-example "$CMAKE" --build "$work/example-build"
    demo=$work/example-build/zemline-demo
    # A C project: the package's targets must bring the C++ run-time library.
    step configure-c "$CMAKE" -S "$work/c" -B "$work/c-build" -G "$GENERATOR" \
      ${MAKE_PROGRAM:+-DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM"} \
      -DCMAKE_C_COMPILER="$CC" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    step build-c "$CMAKE" --build "$work/c-build"
    c_repl=$work/c-build/c_repl
    c_probe=$work/c-build/c_probe
    step configure-facade "$CMAKE" -S "$work/facade" -B "$work/facade-build" -G "$GENERATOR" \
      ${MAKE_PROGRAM:+-DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM"} \
      -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    step build-facade "$CMAKE" --build "$work/facade-build"
    facade_demo=$work/facade-build/facade-demo
    ;;
  pkg-config)
    export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
    got_version=$("$PKG_CONFIG" --modversion zemline)
    if [[ $got_version != "$version" ]]; then
      fail "pkg-config reports version '$got_version', the project is $version"
    fi
    read -r -a flags <<<"$("$PKG_CONFIG" --cflags --libs zemline)"
    step compile "$CXX" -std=c++20 "$work/src/consumer.cpp" "${flags[@]}" -o "$work/consumer"
    consumer=$work/consumer
    read -r -a extras_flags <<<"$("$PKG_CONFIG" --cflags --libs zemline-extras)"
    step compile-example "$CXX" -std=c++20 "$work/example/$(basename "$example_source")" \
      "${extras_flags[@]}" -o "$work/zemline-demo"
    demo=$work/zemline-demo
    # The C programs as their sources stand, with the C compiler: the
    # package's flags find "linenoise.h" and bring the whole link.
    read -r -a c_flags <<<"$("$PKG_CONFIG" --cflags --libs zemline-linenoise)"
    step compile-c-repl "$CC" "$work/c/$(basename "$c_example_source")" "${c_flags[@]}" \
      -o "$work/c_repl"
    step compile-c-probe "$CC" "$work/c/$(basename "$c_probe_source")" "${c_flags[@]}" \
      -o "$work/c_probe"
    c_repl=$work/c_repl
    c_probe=$work/c_probe
    read -r -a facade_flags <<<"$("$PKG_CONFIG" --cflags --libs zemline-line-editor)"
    step compile-facade "$CXX" -std=c++20 "$work/facade/$(basename "$facade_source")" \
      "${facade_flags[@]}" -o "$work/facade-demo"
    facade_demo=$work/facade-demo
    # The C interface's header is C, and C++ too.
    for lang in c c++; do
      if ! echo '#include "linenoise.h"' |
        "$( [[ $lang == c ]] && echo "$CC" || echo "$CXX")" -fsyntax-only -Wall -Wextra -Wpedantic \
          -Werror $( [[ $lang == c ]] && echo -std=c99) -I"$prefix/include/zemline" -x "$lang" - \
          >"$work/header.log" 2>&1; then
        fail "installed linenoise.h does not compile as $lang"
        cat "$work/header.log" >&2
      fi
    done
    # The facade's header needs nothing of the editor's: only the folder
    # above the package's own on the include path.
    if ! echo '#include "zemline/line_editor.hpp"' |
      "$CXX" -std=c++20 -fsyntax-only -I"$prefix/include" -x c++ - >"$work/header.log" 2>&1; then
      fail "installed zemline/line_editor.hpp leans on other headers of the package"
      cat "$work/header.log" >&2
    fi
    # Every installed header compiles on its own, with nothing but the
    # package's flags: none leans on a header that was not installed, or on
    # one that its includer happened to pull in first.
    read -r -a cflags <<<"$("$PKG_CONFIG" --cflags zemline)"
    include_root=$prefix/include/zemline
    headers=$(cd "$include_root" && find . -name '*.hpp' | sed 's|^\./||' | sort)
    if [[ -z $headers ]]; then
      fail "no headers installed under $include_root"
    fi
    for h in $headers; do
      if ! echo "#include \"$h\"" |
        "$CXX" -std=c++20 -fsyntax-only "${cflags[@]}" -x c++ - >"$work/header.log" 2>&1; then
        fail "installed header $h does not compile on its own"
        cat "$work/header.log" >&2
      fi
    done
    ;;
  *)
    echo "unknown mode '$mode'" >&2
    exit 2
    ;;
esac

# Two lines through a pipe. Nothing is drawn off a terminal: the output is the
# prompt of each read, the lines as the consumer prints them (each still ends
# with the newline that committed it), and the record's history: slot 0 for
# the line being edited, the two lines newest first, the empty end slot.
expected=$(printf '%s\n' \
  '> line 1: "one\n"' \
  '> line 2: "two\n"' \
  'history: 4 slots' \
  '  0: ""' \
  '  1: "two"' \
  '  2: "one"' \
  '  3: ""')
status=0
printf 'one\ntwo\n' | "$consumer" >"$work/out" 2>"$work/err" || status=$?
if [[ $status -ne 0 ]]; then
  fail "two lines: exit status $status, expected 0"
fi
if ! diff -u <(printf '%s\n' "$expected") "$work/out" >&2; then
  fail "two lines: standard output differs (expected first, got second)"
fi
if [[ -s $work/err ]]; then
  fail "two lines: standard error not empty:"
  cat "$work/err" >&2
fi

# The input ends before the second line does: the fatal-error report of the
# embedded runtime, with its backtrace, and status 1.
status=0
printf 'one\n' | "$consumer" >"$work/out" 2>"$work/err" || status=$?
if [[ $status -ne 1 ]]; then
  fail "input ending early: exit status $status, expected 1"
fi
if ! diff -u <(printf '> line 1: "one\\n"\n> ') "$work/out" >&2; then
  fail "input ending early: standard output differs"
fi
first=$(sed -n 1p "$work/err")
second=$(sed -n 2p "$work/err")
if [[ $first != "ZEM panic: result not set ()" ]]; then
  fail "input ending early: first report line is '$first'"
fi
if ! [[ $second =~ ^zem\ hash:\ .{7}$ ]]; then
  fail "input ending early: second report line is '$second'"
fi
if [[ $(wc -l <"$work/err") -lt 3 ]]; then
  fail "input ending early: the report has no backtrace:"
  cat "$work/err" >&2
fi

# The example, twice on one history file: the second run brings back with Up
# the line the first one ended. Off a terminal nothing is drawn but what the
# editing keys redraw.
history=$work/demo_history
printf 'hello there\n' | "$demo" "$history" >"$work/out" 2>"$work/err" || fail "example: first run failed"
if ! grep -q 'you said: hello there' "$work/out"; then
  fail "example: first run did not echo the line"
fi
if [[ $(cat "$history" 2>/dev/null) != "hello there" ]]; then
  fail "example: the history file holds '$(cat "$history" 2>/dev/null)'"
fi
printf '\033[A\n' | "$demo" "$history" >"$work/out" 2>"$work/err" || fail "example: second run failed"
if ! grep -q 'you said: hello there' "$work/out"; then
  fail "example: the second run did not find the first run's line"
  cat "$work/out" >&2
fi
if [[ -s $work/err ]]; then
  fail "example: standard error not empty:"
  cat "$work/err" >&2
fi

# The C probe through a pipe: each line without its newline, the history
# added to and saved, errno's name where no line came.
c_history=$work/c_history
printf 'one\ntwo\n\033[A\033[A\nlast' | "$c_probe" "$c_history" >"$work/out" 2>"$work/err" ||
  fail "c_probe: exit status $?"
expected=$(printf '%s\n' 'load: ENOENT' 'probe> line 1: [one]' 'added: 1' 'probe> line 2: [two]' \
  'added: 1' 'probe> \x1b[1G\x1b[0Jprobe> two\x1b[11G\x1b[1G\x1b[0Jprobe> one\x1b[11Gline 3: [one]' \
  'added: 1' 'probe> line 4: [last]' 'added: 1' 'probe> null: ENOENT' 'saved: 0')
if ! diff -u <(printf '%b\n' "$expected") <(grep -v '^collections: ' "$work/out") >&2; then
  fail "c_probe: standard output differs (expected first, got second)"
fi
if [[ $(cat "$c_history" 2>/dev/null) != $'one\ntwo\none\nlast' ]]; then
  fail "c_probe: the history file holds '$(cat "$c_history" 2>/dev/null)'"
fi

# facade-demo writes what zemline-demo writes, for the same keys and the same
# history file.
keys=$'he\t\tl\nhis\t\n\033[A\n\022hi\n'
printf '%s' "$keys" | "$demo" "$work/demo_history_1" >"$work/demo.out" 2>&1 || fail "example: third run"
printf '%s' "$keys" | "$facade_demo" "$work/demo_history_2" >"$work/facade.out" 2>&1 ||
  fail "facade-demo: exit status $?"
if ! diff -u "$work/demo.out" "$work/facade.out" >&2; then
  fail "facade-demo: output differs from zemline-demo's (the example's first)"
fi
if ! cmp -s "$work/demo_history_1" "$work/demo_history_2"; then
  fail "facade-demo: its history file differs from zemline-demo's"
fi

# On a pseudo-terminal: the end-to-end tests of the C programs and of the
# facade, on these builds.
if ! ZEM_C_REPL=$c_repl ZEM_C_PROBE=$c_probe ZEM_FACADE_DEMO=$facade_demo ZEM_DEMO=$demo \
  "$e2e_test" --gtest_filter='CRepl.*:CProbe.*:FacadeDemo.*' >"$work/e2e.log" 2>&1; then
  fail "end-to-end tests of the installed-tree builds:"
  cat "$work/e2e.log" >&2
elif ! grep -Eq '^\[  PASSED  \] [1-9][0-9]* tests?\.$' "$work/e2e.log"; then
  fail "end-to-end tests of the installed-tree builds: none ran:"
  cat "$work/e2e.log" >&2
fi

exit $failed
