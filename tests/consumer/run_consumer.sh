#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds the consumer project against
# that installed tree alone (through find_package or through pkg-config), and
# runs it through pipes: two lines read with history kept, then an input that
# ends before the second line does. The example program (zemline-demo, on the
# opt-in layer) is built the same way and run twice on one history file.
#
# usage: run_consumer.sh find_package|pkg-config BUILD_DIR PROJECT_DIR LIBDIR VERSION
#                        EXAMPLE_PROJECT_DIR EXAMPLE_SOURCE
#        (the tools come from the environment: CMAKE, CXX, GENERATOR,
#        MAKE_PROGRAM, PKG_CONFIG)
set -euo pipefail

mode=$1
build_dir=$2
project_dir=$3
libdir=$4
version=$5
example_project=$6
example_source=$7
: "${CMAKE:?}" "${CXX:?}" "${GENERATOR:?}" "${PKG_CONFIG:=pkg-config}"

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

exit $failed
