// Array<T>: a growable array on the collected heap, with value semantics.
// A copy behaves as an independent array; the editor's line buffer and each
// history entry are Arrays.
//
// Arrays of numbers (line buffers, bytes) share storage with their copies
// until one of them would change a shared element: then it takes a private
// copy first. Finishing a line leaves a copy of it in the history, and with
// sharing a long line is not held twice. The rule that keeps sharers apart:
// each array knows how many of its leading elements (`shared_`) others may
// read, writes below that mark unshare, a copy's capacity equals its length
// (so it never writes past its own elements in place), and shared storage is
// never reallocated in place, since the collector would free it under the
// other sharers.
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

// Blocks from this size on grow eightfold instead of by half again: their
// growth copies and the fresh pages each copy fills cost more than address
// space left unused, which takes no memory until it is written. Where the
// system will not give that much address space, growth falls back to half
// again (grown_capacity's fallback).
inline constexpr std::int64_t kLargeArrayBytes = std::int64_t{16} << 20;

// The capacity an array of capacity cap and element size size grows to when
// it must hold need elements: by half again, or eightfold once large unless
// fallback, at least 8, at least need, at most the largest 32-bit index. All
// in 64 bits, so that no step can overflow; need above that largest index
// has no capacity and gives -1.
constexpr std::int64_t grown_capacity(std::int64_t cap, std::int64_t need, std::int64_t size,
                                      bool fallback = false) {
  constexpr std::int64_t kMax = INT32_MAX;
  if (need > kMax) {
    return -1;
  }
  std::int64_t next = !fallback && cap * size >= kLargeArrayBytes ? cap * 8 : cap + cap / 2;
  if (next < 8) {
    next = 8;
  }
  if (next < need) {
    next = need;
  }
  return next > kMax ? kMax : next;
}
}  // namespace detail

template <typename T>
class Array {
  // Numbers hold no pointers: their storage is never scanned, and copies may
  // share it.
  static constexpr bool kNumbers = std::is_arithmetic_v<T>;
  using Heap = std::conditional_t<kNumbers, AtomicHeap, ScannedHeap>;

 public:
  Array() = default;
  Array(const Array& other) {
    if constexpr (kNumbers) {
      if (other.len_ > 0) {
        data_ = other.data_;
        len_ = cap_ = shared_ = other.len_;
        if (other.shared_ < other.len_) {
          other.shared_ = other.len_;
        }
      }
    } else {
      append_copies(other.data_, other.len_);
    }
  }
  Array(Array&& other) noexcept
      : data_(other.data_), len_(other.len_), cap_(other.cap_), shared_(other.shared_) {
    other.data_ = nullptr;
    other.len_ = other.cap_ = other.shared_ = 0;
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
    shared_ = other.shared_;
    other.data_ = nullptr;
    other.len_ = other.cap_ = other.shared_ = 0;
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

  // The first count elements of other (numbers only, count at most its
  // length) as an array of their own that shares other's storage: other
  // copies its storage before it changes any of those, and the new array
  // before it changes anything. The elements after them stay other's to
  // change in place.
  static Array shared_prefix(const Array& other, std::int32_t count) requires(kNumbers) {
    Array a;
    if (count > 0) {
      a.data_ = other.data_;
      a.len_ = a.cap_ = a.shared_ = count;
      if (other.shared_ < count) {
        other.shared_ = count;
      }
    }
    return a;
  }

  std::int32_t len() const { return len_; }
  // Elements it holds room for before it grows.
  std::int32_t capacity() const { return cap_; }
  bool empty() const { return len_ == 0; }
  const T* data() const { return data_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + len_; }
  const T& operator[](std::int32_t i) const { return data_[i]; }

  // Writable access. Arrays of numbers offer set() instead, so that reading
  // an element never costs a private copy of shared storage.
  T* data() requires(!kNumbers) { return data_; }
  T* begin() requires(!kNumbers) { return data_; }
  T* end() requires(!kNumbers) { return data_ + len_; }
  T& operator[](std::int32_t i) requires(!kNumbers) { return data_[i]; }

  void set(std::int32_t i, const T& value) {
    own_from(i);
    data_[i] = value;
  }

  void reserve(std::int32_t capacity) { (void)reserve_or_fail(capacity, false); }
  // The same, but false (and the array unchanged) where the heap cannot give
  // the storage, instead of ending the program.
  bool try_reserve(std::int32_t capacity) { return reserve_or_fail(capacity, true); }

  void push(const T& value) {
    own_from(len_);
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
    static_assert(kNumbers);
    own_from(len_);
    if (len_ + static_cast<std::int64_t>(count) > cap_) {
      grow(count);
    }
    T* first = data_ + len_;
    len_ += count;
    return first;
  }

  // Inserts value before index i (0 <= i <= len).
  void insert(std::int32_t i, const T& value) {
    own_from(i);
    if (len_ == cap_) {
      grow(1);
    }
    std::memmove(static_cast<void*>(data_ + i + 1), static_cast<const void*>(data_ + i),
                 bytes_of(len_ - i));
    new (data_ + i) T(value);
    ++len_;
  }

  // Removes count elements starting at index i (i + count <= len).
  void remove(std::int32_t i, std::int32_t count) {
    if (count <= 0) {
      return;  // an empty array may have no storage to move within
    }
    own_from(i);
    std::memmove(static_cast<void*>(data_ + i), static_cast<const void*>(data_ + i + count),
                 bytes_of(len_ - i - count));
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
  // Makes the elements from index i on writable in place: below the shared
  // mark, the array first takes a private copy of its storage.
  void own_from(std::int32_t i) {
    if (i < shared_) {
      T* fresh = static_cast<T*>(Heap::allocate(bytes_of(cap_)));
      std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(data_), bytes_of(len_));
      data_ = fresh;
      shared_ = 0;
    }
  }

  // Grows geometrically (grown_capacity), so that a long line costs few
  // copies while the peak during a reallocation stays within a small multiple
  // of the contents.
  void grow(std::int32_t extra) {
    std::int64_t need = static_cast<std::int64_t>(len_) + extra;
    auto size = static_cast<std::int64_t>(sizeof(T));
    std::int64_t next = detail::grown_capacity(cap_, need, size);
    if (next < 0) {
      detail::array_too_large();
    }
    std::int64_t fallback = detail::grown_capacity(cap_, need, size, true);
    if (next > fallback && reserve_or_fail(static_cast<std::int32_t>(next), true)) {
      return;
    }
    reserve(static_cast<std::int32_t>(fallback));
  }

  // Makes room for capacity elements. When may_fail, a heap that cannot give
  // the storage leaves the array as it was and gives false; otherwise that
  // ends the program.
  bool reserve_or_fail(std::int32_t capacity, bool may_fail) {
    if (capacity <= cap_) {
      return true;
    }
    std::size_t bytes = bytes_of(capacity);
    T* fresh;
    if (data_ == nullptr || shared_ > 0) {
      // Others may still read the old storage: copy, do not move it.
      fresh = static_cast<T*>(Heap::allocate(bytes, may_fail));
      if (fresh != nullptr && data_ != nullptr) {
        std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(data_), bytes_of(len_));
      }
    } else {
      // Elements are relocated bytewise: none of the element types points
      // into itself.
      fresh = static_cast<T*>(Heap::reallocate(data_, bytes_of(len_), bytes, may_fail));
    }
    if (fresh == nullptr) {
      return false;
    }
    data_ = fresh;
    shared_ = 0;
    cap_ = capacity;
    return true;
  }

  void append_copies(const T* values, std::int32_t count) {
    if (count <= 0) {
      return;
    }
    own_from(len_);
    if (len_ + static_cast<std::int64_t>(count) > cap_) {
      grow(count);
    }
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memcpy(data_ + len_, values, bytes_of(count));
    } else {
      for (std::int32_t i = 0; i < count; ++i) {
        new (data_ + len_ + i) T(values[i]);
      }
    }
    len_ += count;
  }

  // Counts are never negative; going through unsigned says so to the
  // compiler's bounds checks.
  static std::size_t bytes_of(std::int64_t count) {
    return static_cast<std::size_t>(static_cast<std::uint32_t>(count)) * sizeof(T);
  }

  T* data_ = nullptr;
  std::int32_t len_ = 0;
  std::int32_t cap_ = 0;
  // Leading elements that other arrays may read (numbers only).
  mutable std::int32_t shared_ = 0;
};

}  // namespace zem
