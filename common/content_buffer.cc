#include "common/content_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace filebroker {
namespace {

// Below this a read is served from the heap: a mapping would add two system calls to every small read.
constexpr std::size_t mappedFrom = 1024 * 1024;
// The kernel backs a range with a huge page only where a whole aligned 2 MiB block lies inside it.
constexpr std::size_t hugePage = 2 * 1024 * 1024;

}  // namespace

ContentBuffer::ContentBuffer(ContentBuffer&& other) noexcept
    : heap_(std::move(other.heap_)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mappingSize_(std::exchange(other.mappingSize_, 0)),
      data_(std::exchange(other.data_, nullptr)) {}

ContentBuffer& ContentBuffer::operator=(ContentBuffer&& other) noexcept {
  if (this != &other) {
    release();
    heap_ = std::move(other.heap_);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mappingSize_ = std::exchange(other.mappingSize_, 0);
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

ContentBuffer::~ContentBuffer() { release(); }

void ContentBuffer::release() noexcept {
  if (mapping_) ::munmap(mapping_, mappingSize_);
  mapping_ = nullptr;
  mappingSize_ = 0;
  heap_.reset();
  data_ = nullptr;
}

ContentBuffer ContentBuffer::allocate(std::size_t size) {
  ContentBuffer buffer;
  if (size < mappedFrom) {
    buffer.heap_ = std::make_unique_for_overwrite<char[]>(size);
    buffer.data_ = buffer.heap_.get();
    return buffer;
  }
  // One spare huge page lets the data start on a huge-page boundary; the untouched spare costs nothing.
  const std::size_t length = size + hugePage;
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  buffer.mapping_ = mapping;
  buffer.mappingSize_ = length;
  const auto start = (reinterpret_cast<std::uintptr_t>(mapping) + hugePage - 1) & ~(hugePage - 1);
  buffer.data_ = reinterpret_cast<char*>(start);
#ifdef MADV_HUGEPAGE
  // Advice only: where huge pages are off, or the advice is refused, the buffer is simply made of
  // small pages.
  (void)::madvise(buffer.data_, size, MADV_HUGEPAGE);
#endif
  return buffer;
}

}  // namespace filebroker
