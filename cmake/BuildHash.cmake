# The seven-character build identifier shown on the "zem hash: " line of a
# fatal report: the short commit hash at configure time, "unknown" outside a
# git checkout.
set(ZEM_BUILD_HASH "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE _zem_hash OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _zem_hash_rc ERROR_QUIET)
  string(LENGTH "${_zem_hash}" _zem_hash_len)
  if(_zem_hash_rc EQUAL 0 AND _zem_hash_len EQUAL 7)
    set(ZEM_BUILD_HASH "${_zem_hash}")
  endif()
endif()
