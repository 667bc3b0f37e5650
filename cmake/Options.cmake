# zem_options: the warnings and sanitizer flags every target of ours carries.
add_library(zem_options INTERFACE)
target_compile_options(zem_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -fno-omit-frame-pointer)
if(ZEMLINE_WERROR)
  target_compile_options(zem_options INTERFACE -Werror)
endif()
if(ZEMLINE_SANITIZE OR ZEMLINE_FUZZ)
  target_compile_options(zem_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  target_link_options(zem_options INTERFACE -fsanitize=address,undefined)
endif()
if(ZEMLINE_FUZZ)
  target_compile_options(zem_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
