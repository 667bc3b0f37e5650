# Third-party pieces the libraries build on: the collector (libgc) and the
# Unicode tables of libutf8proc (display widths) through pkg-config, GCC's
# libbacktrace for the file:line backtraces, and libiberty's demangler for the
# names in them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BDWGC REQUIRED IMPORTED_TARGET bdw-gc)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

# A program that reads one line spends most of its time and memory starting:
# loading and relocating shared libraries costs about as much as a short line,
# and their pages are resident beside a long one. The zemline program is
# therefore linked statically (a position-independent executable, so that its
# addresses are still random), and this build takes the collector and the
# Unicode tables from their static archives. Sanitizers need the dynamic
# loader, so their builds link as usual; so do installed consumers, whose
# package files find the libraries through pkg-config again.
set(ZEM_STATIC_PROGRAM OFF)
if(ZEMLINE_STATIC_PROGRAM AND NOT ZEMLINE_SANITIZE AND NOT ZEMLINE_FUZZ)
  find_library(ZEM_GC_ARCHIVE NAMES libgc.a HINTS ${BDWGC_LIBRARY_DIRS})
  find_library(ZEM_UTF8PROC_ARCHIVE NAMES libutf8proc.a HINTS ${UTF8PROC_LIBRARY_DIRS})
  find_library(ZEM_LIBC_ARCHIVE NAMES libc.a)
  if(ZEM_GC_ARCHIVE AND ZEM_UTF8PROC_ARCHIVE AND ZEM_LIBC_ARCHIVE)
    set(ZEM_STATIC_PROGRAM ON)
    set_property(TARGET PkgConfig::BDWGC PROPERTY INTERFACE_LINK_LIBRARIES ${ZEM_GC_ARCHIVE})
    set_property(TARGET PkgConfig::UTF8PROC PROPERTY INTERFACE_LINK_LIBRARIES
                 ${ZEM_UTF8PROC_ARCHIVE})
  else()
    message(STATUS "zemline: static archives of libgc, libutf8proc or libc missing; "
                   "the program is linked dynamically")
  endif()
endif()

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
