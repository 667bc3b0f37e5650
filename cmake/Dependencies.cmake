# Third-party pieces the libraries build on: the collector (libgc) and the
# Unicode tables of libutf8proc (display widths) through pkg-config, GCC's
# libbacktrace for the file:line backtraces, and libiberty's demangler for the
# names in them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BDWGC REQUIRED IMPORTED_TARGET bdw-gc)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

# libbacktrace ships with GCC rather than as a package of its own. Its header
# sits among GCC's compiler headers, which must not leak into a clang build, so
# only backtrace.h itself is copied into a folder of ours.
file(GLOB _zem_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/*/*)
find_library(BACKTRACE_LIBRARY NAMES libbacktrace.a backtrace HINTS ${_zem_gcc_dirs})
find_file(BACKTRACE_HEADER NAMES backtrace.h HINTS ${_zem_gcc_dirs} PATH_SUFFIXES include)
if(NOT BACKTRACE_LIBRARY OR NOT BACKTRACE_HEADER)
  message(FATAL_ERROR "libbacktrace not found: install g++ (it ships backtrace.h and libbacktrace.a)")
endif()
set(ZEM_BACKTRACE_INCLUDE ${CMAKE_BINARY_DIR}/backtrace-include)
configure_file(${BACKTRACE_HEADER} ${ZEM_BACKTRACE_INCLUDE}/backtrace.h COPYONLY)
add_library(zem_backtrace STATIC IMPORTED GLOBAL)
set_target_properties(zem_backtrace PROPERTIES
  IMPORTED_LOCATION ${BACKTRACE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${ZEM_BACKTRACE_INCLUDE})

# libiberty (Debian: libiberty-dev) is a static library only. Its C++
# demangler works on the stack alone and hands its text to a callback, so the
# fatal-signal report can name functions without allocating; the C++
# runtime's __cxa_demangle, the same code underneath, returns malloc'd text.
find_library(IBERTY_LIBRARY NAMES libiberty.a iberty)
find_path(IBERTY_INCLUDE NAMES libiberty/demangle.h)
if(NOT IBERTY_LIBRARY OR NOT IBERTY_INCLUDE)
  message(FATAL_ERROR "libiberty not found: install libiberty-dev")
endif()
add_library(zem_iberty STATIC IMPORTED GLOBAL)
set_target_properties(zem_iberty PROPERTIES
  IMPORTED_LOCATION ${IBERTY_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${IBERTY_INCLUDE})
