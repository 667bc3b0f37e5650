// Output streams for the fuzz targets: a stream whose every write goes to a
// function of the target's, and a writer that drops what it is given.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace fuzz {

inline ssize_t discard_write(void*, const char*, std::size_t len) {
  return static_cast<ssize_t>(len);
}

inline std::FILE* open_sink(cookie_write_function_t* write) {
  cookie_io_functions_t io{};
  io.write = write;
  return fopencookie(nullptr, "w", io);
}

}  // namespace fuzz
