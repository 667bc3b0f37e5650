// Array<T>: a growable array on the collected heap, with value semantics.
// Copying an Array copies its elements, so two arrays never share storage;
// the line buffer of the editor and each history entry are Arrays.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "runtime/heap.hpp"

namespace zem {

namespace detail {
// Ends the program: an array would outgrow its 32-bit index.
[[noreturn]] void array_too_large();
}  // namespace detail

template <typename T>
class Array {
  // Numbers hold no pointers, so their storage is never scanned.
  using Heap = std::conditional_t<std::is_arithmetic_v<T>, AtomicHeap, ScannedHeap>;

 public:
  Array() = default;
  Array(const Array& other) { append_copies(other.data_, other.len_); }
  Array(Array&& other) noexcept : data_(other.data_), len_(other.len_), cap_(other.cap_) {
    other.data_ = nullptr;
    other.len_ = other.cap_ = 0;
  }
  Array& operator=(const Array& other) {
    if (this != &other) {
      Array copy(other);
      *this = static_cast<Array&&>(copy);
    }
    return *this;
  }
  Array& operator=(Array&& other) noexcept {
    data_ = other.data_;
    len_ = other.len_;
    cap_ = other.cap_;
    other.data_ = nullptr;
    other.len_ = other.cap_ = 0;
    return *this;
  }
  // Elements are never destroyed: the collector reclaims the storage, and the
  // element types used here (numbers, strings, arrays) own nothing else.
  ~Array() = default;

  static Array with_capacity(std::int32_t capacity) {
    Array a;
    a.reserve(capacity);
    return a;
  }

  std::int32_t len() const { return len_; }
  bool empty() const { return len_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + len_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + len_; }
  T& operator[](std::int32_t i) { return data_[i]; }
  const T& operator[](std::int32_t i) const { return data_[i]; }

  void reserve(std::int32_t capacity) {
    if (capacity <= cap_) {
      return;
    }
    std::size_t bytes = static_cast<std::size_t>(capacity) * sizeof(T);
    // Elements are relocated bytewise: none of the element types points into
    // itself.
    data_ =
        static_cast<T*>(data_ == nullptr ? Heap::allocate(bytes) : Heap::reallocate(data_, bytes));
    cap_ = capacity;
  }

  void push(const T& value) {
    if (len_ == cap_) {
      grow(1);
    }
    new (data_ + len_) T(value);
    ++len_;
  }

  void append(const T* values, std::int32_t count) { append_copies(values, count); }

  // Adds count elements of arithmetic type left for the caller to write, and
  // returns the first of them.
  T* extend_uninitialized(std::int32_t count) {
    static_assert(std::is_arithmetic_v<T>);
    if (len_ + static_cast<std::int64_t>(count) > cap_) {
      grow(count);
    }
    T* first = data_ + len_;
    len_ += count;
    return first;
  }

  // Inserts value before index i (0 <= i <= len).
  void insert(std::int32_t i, const T& value) {
    if (len_ == cap_) {
      grow(1);
    }
    std::memmove(static_cast<void*>(data_ + i + 1), static_cast<const void*>(data_ + i),
                 static_cast<std::size_t>(len_ - i) * sizeof(T));
    new (data_ + i) T(value);
    ++len_;
  }

  // Removes count elements starting at index i (i + count <= len).
  void remove(std::int32_t i, std::int32_t count) {
    std::memmove(static_cast<void*>(data_ + i), static_cast<const void*>(data_ + i + count),
                 static_cast<std::size_t>(len_ - i - count) * sizeof(T));
    len_ -= count;
  }

  friend bool operator==(const Array& a, const Array& b) {
    if (a.len_ != b.len_) {
      return false;
    }
    for (std::int32_t i = 0; i < a.len_; ++i) {
      if (!(a.data_[i] == b.data_[i])) {
        return false;
      }
    }
    return true;
  }

 private:
  // Grows by half again, so that a long line costs few copies while the peak
  // during a reallocation stays within a small multiple of the contents.
  void grow(std::int32_t extra) {
    constexpr std::int64_t kMax = INT32_MAX;
    std::int64_t need = static_cast<std::int64_t>(len_) + extra;
    if (need > kMax) {
      detail::array_too_large();
    }
    std::int64_t next = cap_ + cap_ / 2;
    if (next < 8) {
      next = 8;
    }
    if (next < need) {
      next = need;
    }
    if (next > kMax) {
      next = kMax;
    }
    reserve(static_cast<std::int32_t>(next));
  }

  void append_copies(const T* values, std::int32_t count) {
    if (count <= 0) {
      return;
    }
    if (len_ + static_cast<std::int64_t>(count) > cap_) {
      grow(count);
    }
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memcpy(data_ + len_, values, static_cast<std::size_t>(count) * sizeof(T));
    } else {
      for (std::int32_t i = 0; i < count; ++i) {
        new (data_ + len_ + i) T(values[i]);
      }
    }
    len_ += count;
  }

  T* data_ = nullptr;
  std::int32_t len_ = 0;
  std::int32_t cap_ = 0;
};

}  // namespace zem
