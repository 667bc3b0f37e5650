// The history file's part in the editor object: the file named and loaded,
// each ended line appended, the file written anew now and then with just the
// entries kept, and the history in memory held to the same bound.
#include "extras/internal.hpp"

namespace readline::extras {

void Editor::after_line() {
  trim_history();
  if (history_path_.empty() || r_.history.len() < 3 || r_.history[1].empty()) {
    return;
  }
  history_error_ = detail::append_history_entry(history_path_, r_.history[1]);
  if (history_error_.has_value()) {
    return;
  }
  ++file_entries_;
  // Appending keeps the file growing; now and then it is written anew with
  // just the entries kept.
  if (file_entries_ > 2 * max_entries_) {
    Result<std::int32_t> saved = save_history();
    if (!saved.ok()) {
      history_error_ = saved.error();
    }
  }
}

void Editor::trim_history() {
  std::int32_t entries = r_.history.len() - 2;
  if (max_entries_ > 0 && entries > max_entries_) {
    r_.history.remove(1 + max_entries_, entries - max_entries_);
  }
}

Result<std::int32_t> Editor::use_history_file(String path, std::int32_t max_entries) {
  history_path_ = String::copy_of(path.view());
  max_entries_ = max_entries < 1 ? 1 : max_entries;
  return load_history();
}

Result<std::int32_t> Editor::load_history() {
  if (history_path_.empty()) {
    return Error{"no history file was named", 0};
  }
  Result<Array<Runes>> loaded = detail::read_history_file(history_path_, max_entries_);
  if (!loaded.ok()) {
    return loaded.error();
  }
  // Slot 0 for the line being edited, the entries newest first, and the
  // empty slot that ends the history.
  Array<Runes> history = Array<Runes>::with_capacity(loaded.value().len() + 2);
  history.push(Runes());
  for (const Runes& entry : loaded.value()) {
    history.push(entry);
  }
  history.push(Runes());
  r_.history = std::move(history);
  r_.history_pos = 0;
  file_entries_ = loaded.value().len();
  return loaded.value().len();
}

Result<std::int32_t> Editor::save_history() {
  if (history_path_.empty()) {
    return Error{"no history file was named", 0};
  }
  Array<Runes> entries;
  for (std::int32_t slot = 1; slot + 1 < r_.history.len(); ++slot) {
    entries.push(r_.history[slot]);
  }
  Result<std::int32_t> written = detail::write_history_file(history_path_, entries, max_entries_);
  if (written.ok()) {
    file_entries_ = written.value();
  }
  return written;
}

}  // namespace readline::extras
