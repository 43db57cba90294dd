#pragma once

#include <cstddef>
#include <memory>

namespace filebroker {

/// Memory for one file's content, allocated once per read and never initialised. A large buffer is a
/// mapping of its own on which the kernel is asked for huge pages (where it gives them on request):
/// filling 20 MiB of fresh small pages costs some 5,000 page faults, which on a virtual machine take
/// longer than reading the file; a small one comes from the heap, so that a small read makes no extra
/// system call.
class ContentBuffer {
 public:
  ContentBuffer() = default;
  ContentBuffer(ContentBuffer&& other) noexcept;
  ContentBuffer& operator=(ContentBuffer&& other) noexcept;
  ContentBuffer(const ContentBuffer&) = delete;
  ContentBuffer& operator=(const ContentBuffer&) = delete;
  ~ContentBuffer();

  /// `size` bytes; throws std::bad_alloc when the memory cannot be had, as any allocation of the
  /// broker does (the request is then "unavailable").
  [[nodiscard]] static ContentBuffer allocate(std::size_t size);

  [[nodiscard]] char* get() const { return data_; }

 private:
  void release() noexcept;

  std::unique_ptr<char[]> heap_;
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  char* data_ = nullptr;
};

}  // namespace filebroker
