#include "runtime/startup.hpp"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "runtime/heap.hpp"
#include "runtime/threads.hpp"

namespace zem {

std::int32_t g_main_argc = 0;
char** g_main_argv = nullptr;
pthread_t g_main_thread_id{};

void start_runtime(int argc, char** argv) {
  g_main_argc = argc;
  g_main_argv = argv;
  heap_init();
  // Before the program can start a thread that reads a line.
  allow_thread_registration();
  // The error value `none` is a constant and needs no step of its own.
  os::init_os_args(argc, argv);
  os::wd_at_startup = os::getwd();
  g_main_thread_id = pthread_self();
}

void enter_runtime() {
  static std::once_flag started;
  std::call_once(started, [] {
    heap_init();
    allow_thread_registration();
  });
  join_collector();
}

}  // namespace zem

namespace os {

zem::Array<zem::String> args;
zem::String wd_at_startup;

void init_os_args(std::int32_t argc, char** argv) {
  zem::Array<zem::String> copies = zem::Array<zem::String>::with_capacity(argc);
  for (std::int32_t i = 0; i < argc; ++i) {
    copies.push(zem::String::copy_of(argv[i], static_cast<std::int32_t>(std::strlen(argv[i]))));
  }
  args = static_cast<zem::Array<zem::String>&&>(copies);
}

zem::String getwd() {
  char buf[4096];
  std::memset(buf, 0, sizeof buf);
  if (getcwd(buf, sizeof buf) == nullptr) {
    return zem::String();
  }
  return zem::String::copy_of(buf, static_cast<std::int32_t>(std::strlen(buf)));
}

}  // namespace os
