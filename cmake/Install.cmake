# `cmake --install`: the program, its man page, the example program, and the
# editor as a package for other programs: the public headers under
# include/zemline/, the six static libraries, a CMake package
# (find_package(zemline) gives zemline::readline, zemline::terminal,
# zemline::runtime, the opt-in layer zemline::extras, the C interface
# zemline::linenoise and the C++ facade zemline::line_editor) and the
# pkg-config files zemline, zemline-extras, zemline-linenoise and
# zemline-line-editor. Included last from the top level, once every target
# exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zemline)
# GCC's libbacktrace and libiberty go beside our libraries, in a folder of
# their own so that they cannot stand in for the system's: a static
# zem_runtime needs them when the consumer links, and the copies keep the
# installed tree relocatable and independent of a libiberty-dev package.
set(ZEM_INSTALL_BACKTRACE_DIR ${CMAKE_INSTALL_LIBDIR}/zemline)

set_target_properties(zem_runtime PROPERTIES EXPORT_NAME runtime)
set_target_properties(zem_terminal PROPERTIES EXPORT_NAME terminal)
set_target_properties(zem_readline PROPERTIES EXPORT_NAME readline)
set_target_properties(zem_extras PROPERTIES EXPORT_NAME extras)
set_target_properties(zem_linenoise PROPERTIES EXPORT_NAME linenoise)
set_target_properties(zem_line_editor PROPERTIES EXPORT_NAME line_editor)

# The libraries are built as C++20 and their headers are written for it: a
# consumer that asks for no standard still compiles them as such.
set_property(TARGET zem_runtime APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_20)

# The libraries are C++: a consumer linked by the C compiler (a C program on
# the C interface) needs the C++ run-time library too.
target_link_libraries(zem_runtime INTERFACE $<$<NOT:$<LINK_LANGUAGE:CXX>>:stdc++>)

# Libraries built with the sanitizers need their run-time libraries in the
# consumer's link as well.
set(ZEM_PC_EXTRA_LIBS "")
if(ZEMLINE_SANITIZE OR ZEMLINE_FUZZ)
  target_link_options(zem_runtime INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
  set(ZEM_PC_EXTRA_LIBS " -fsanitize=address,undefined")
endif()

install(TARGETS zem_runtime zem_terminal zem_readline zem_extras zem_linenoise zem_line_editor
  EXPORT zemlineTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS zemline zemline_demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

get_target_property(_zem_backtrace_file zem_backtrace IMPORTED_LOCATION)
get_filename_component(_zem_backtrace_file "${_zem_backtrace_file}" REALPATH)
install(FILES ${_zem_backtrace_file}
  DESTINATION ${ZEM_INSTALL_BACKTRACE_DIR}
  RENAME libbacktrace.a)
get_target_property(_zem_iberty_file zem_iberty IMPORTED_LOCATION)
get_filename_component(_zem_iberty_file "${_zem_iberty_file}" REALPATH)
install(FILES ${_zem_iberty_file}
  DESTINATION ${ZEM_INSTALL_BACKTRACE_DIR}
  RENAME libiberty.a)

# Every header of runtime/ and terminal/ is public but their test seams (and
# the runtime's look into standard input's buffer, for its own readers); of
# editor/, the module's header alone: its seams and the headers its sources
# share stay behind.
file(GLOB _zem_runtime_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/runtime/*.hpp)
file(GLOB _zem_terminal_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/terminal/*.hpp)
list(FILTER _zem_runtime_headers EXCLUDE REGEX "/(seams|input_buffer)\\.hpp$")
list(FILTER _zem_terminal_headers EXCLUDE REGEX "/seams\\.hpp$")
install(FILES ${_zem_runtime_headers}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zemline/runtime)
install(FILES ${_zem_terminal_headers}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zemline/terminal)
install(FILES ${PROJECT_SOURCE_DIR}/editor/readline.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zemline/editor)
# Of extras/, the layer's one public header; its test seam stays behind.
install(FILES ${PROJECT_SOURCE_DIR}/extras/extras.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zemline/extras)
# The C interface's header at the top of the package's include folder, where
# the editor's include path (and pkg-config's) finds "linenoise.h", and
# the facade's as "zemline/line_editor.hpp" from the include folder itself.
install(FILES ${PROJECT_SOURCE_DIR}/capi/linenoise.h
  ${PROJECT_SOURCE_DIR}/facade/include/zemline/line_editor.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zemline)

install(FILES ${PROJECT_SOURCE_DIR}/man/zemline.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The CMake package.
install(EXPORT zemlineTargets
  NAMESPACE zemline::
  FILE zemlineTargets.cmake
  DESTINATION ${ZEM_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/zemlineConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/zemlineConfig.cmake
  INSTALL_DESTINATION ${ZEM_INSTALL_CMAKEDIR}
  PATH_VARS ZEM_INSTALL_BACKTRACE_DIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/zemlineConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/zemlineConfig.cmake
  ${PROJECT_BINARY_DIR}/package/zemlineConfigVersion.cmake
  DESTINATION ${ZEM_INSTALL_CMAKEDIR})

# The pkg-config file finds its prefix from where it lies (${pcfiledir}), since
# `cmake --install --prefix` may put the tree elsewhere than configured.
set(_zem_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${_zem_pc_dir}")
  set(ZEM_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _zem_pc_up /zem-prefix/${_zem_pc_dir} /zem-prefix)
  string(REGEX REPLACE "/$" "" _zem_pc_up "${_zem_pc_up}")
  set(ZEM_PC_PREFIX "\${pcfiledir}/${_zem_pc_up}")
endif()
foreach(_zem_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_zem_dir}}")
    set(ZEM_PC_${_zem_dir} "${CMAKE_INSTALL_${_zem_dir}}")
  else()
    set(ZEM_PC_${_zem_dir} "\${prefix}/${CMAKE_INSTALL_${_zem_dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/zemline.pc.in ${PROJECT_BINARY_DIR}/package/zemline.pc
  @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zemline-extras.pc.in
  ${PROJECT_BINARY_DIR}/package/zemline-extras.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zemline-linenoise.pc.in
  ${PROJECT_BINARY_DIR}/package/zemline-linenoise.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zemline-line-editor.pc.in
  ${PROJECT_BINARY_DIR}/package/zemline-line-editor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/zemline.pc
  ${PROJECT_BINARY_DIR}/package/zemline-extras.pc
  ${PROJECT_BINARY_DIR}/package/zemline-linenoise.pc
  ${PROJECT_BINARY_DIR}/package/zemline-line-editor.pc
  DESTINATION ${_zem_pc_dir})
