// Named shared memory: the object file "shm.<name>" of the run directory,
// holding the caller's bytes and nothing else (the callers own the layout
// of their segments and keep their own headers in them).
#include "platform/shm.h"

#include <cerrno>
#include <utility>

#include "platform/object_file.h"

namespace plat {

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : object_(std::exchange(other.object_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    close();
    object_ = std::exchange(other.object_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SharedMemory::~SharedMemory() { close(); }

int SharedMemory::open_object(std::string_view name, std::size_t size, bool create, bool& created) {
  close();
  auto* object = new detail::ObjectFile;
  detail::ObjectInit init;
  if (create) init = [](void*) { return 0; };  // the file is zero bytes already
  int err = detail::object_open(*object, "shm", name, size, init, created);
  if (err != 0) {
    delete object;
    return err;
  }
  object_ = object;
  data_ = object->data;
  size_ = object->size;
  return 0;
}

int SharedMemory::open(std::string_view name, std::size_t size, bool& created) {
  return open_object(name, size, true, created);
}

int SharedMemory::open_existing(std::string_view name) {
  bool created = false;
  return open_object(name, 0, false, created);
}

void SharedMemory::close() {
  if (object_ == nullptr) return;
  detail::object_close(*object_);
  delete object_;
  object_ = nullptr;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace plat
