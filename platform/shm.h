// Named shared memory (the stand-in for named file mappings).
//
// Created zeroed, mapped at whatever address this process gets (shared areas
// therefore hold offsets, never pointers), and gone when its last holder
// unmaps it: the next open creates it anew and is told so.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {
namespace detail {
struct ObjectFile;
}

class SharedMemory {
 public:
  SharedMemory() = default;
  SharedMemory(SharedMemory&&) noexcept;
  SharedMemory& operator=(SharedMemory&&) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  // Open the mapping `name` of the current installation, creating it with
  // `size` zero bytes when no process holds it. `created` tells which
  // happened. An existing mapping keeps its size; `size` must not exceed it.
  // Returns 0 or an errno value.
  int open(std::string_view name, std::size_t size, bool& created);

  // Open an existing mapping only; ENOENT when no process holds it.
  int open_existing(std::string_view name);

  void close();
  void* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool is_open() const { return data_ != nullptr; }

 private:
  int open_object(std::string_view name, std::size_t size, bool create, bool& created);

  detail::ObjectFile* object_ = nullptr;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace plat
