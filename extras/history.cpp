// The history file's part in the editor object: the file named and loaded,
// each ended line handed to the file's session (which appends it, or writes
// the file anew merged with other sessions' lines), and the history in
// memory held to the same bound.
#include <new>

#include "extras/internal.hpp"
#include "runtime/heap.hpp"

namespace readline::extras {

void Editor::after_line(ReadStep ending) {
  if (history_file_ != nullptr && ending == ReadStep::interrupted && r_.history.len() > 2) {
    // A line dropped with Ctrl-C is no line of the history, as in a shell.
    r_.history.remove(1, 1);
    return;
  }
  trim_history();
  if (history_file_ == nullptr || r_.history.len() < 3) {
    return;
  }
  history_error_ = history_file_->append(r_.history);
}

void Editor::trim_history() {
  std::int32_t entries = r_.history.len() - 2;
  if (max_entries_ > 0 && entries > max_entries_) {
    r_.history.remove(1 + max_entries_, entries - max_entries_);
  }
}

Result<std::int32_t> Editor::use_history_file(String path, std::int32_t max_entries) {
  max_entries_ = max_entries < 1 ? 1 : max_entries;
  // In collected memory, where the editor's own pointer keeps it.
  void* at = zem::ScannedHeap::allocate(sizeof(detail::HistorySession));
  history_file_ = new (at) detail::HistorySession(path, max_entries_);
  return load_history();
}

Result<std::int32_t> Editor::load_history() {
  if (history_file_ == nullptr) {
    return Error{"no history file was named", 0};
  }
  Result<detail::LoadedHistory> loaded = history_file_->load();
  if (!loaded.ok()) {
    return loaded.error();
  }
  std::int32_t entries = loaded.value().slots.len() - 2;
  r_.history = std::move(loaded.value().slots);
  r_.history_pos = 0;
  history_warning_ = loaded.value().warning;
  return entries;
}

Result<std::int32_t> Editor::save_history() {
  if (history_file_ == nullptr) {
    return Error{"no history file was named", 0};
  }
  if (r_.history.len() < 2) {
    // A record that never read a line has no slots yet.
    r_.history.push(Runes());
    r_.history.push(Runes());
  }
  return history_file_->save(r_.history);
}

}  // namespace readline::extras
