#include "common/content_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

namespace filebroker {
namespace {

// Below this a read is served from the heap: a mapping would add two system calls to every small read.
constexpr std::size_t mappedFrom = 1024 * 1024;
// The kernel backs a range with a huge page only where a whole aligned 2 MiB block lies inside it.
constexpr std::size_t hugePage = 2 * 1024 * 1024;

/// The last large mapping given back, kept for the next large read: its pages are already there, where a
/// new mapping is faulted in and zeroed again at every read. One is kept, so the memory held beyond a
/// read is at most one file's worth, as the heap kept it before.
class SpareMapping {
 public:
  /// A kept mapping of at least `length` bytes, or nothing.
  std::pair<void*, std::size_t> take(std::size_t length) {
    std::lock_guard lock(mutex_);
    if (mapping_ == nullptr || length_ < length) return {nullptr, 0};
    return {std::exchange(mapping_, nullptr), std::exchange(length_, 0)};
  }
  /// Keeps the larger of the mapping given back and the one kept; unmaps the other.
  void giveBack(void* mapping, std::size_t length) noexcept {
    std::unique_lock lock(mutex_);
    if (mapping_ != nullptr && length_ >= length) {
      lock.unlock();
      ::munmap(mapping, length);
      return;
    }
    void* const previous = std::exchange(mapping_, mapping);
    const std::size_t previousLength = std::exchange(length_, length);
    lock.unlock();
    if (previous != nullptr) ::munmap(previous, previousLength);
  }

 private:
  std::mutex mutex_;
  void* mapping_ = nullptr;
  std::size_t length_ = 0;
};

SpareMapping& spare() {
  static SpareMapping kept;
  return kept;
}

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
  if (mapping_) spare().giveBack(mapping_, mappingSize_);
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
  const auto alignedStart = [](void* mapping) {
    return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapping) + hugePage - 1) & ~(hugePage - 1));
  };
  if (const auto [kept, keptLength] = spare().take(length); kept != nullptr) {
    buffer.mapping_ = kept;
    buffer.mappingSize_ = keptLength;
    buffer.data_ = alignedStart(kept);
    return buffer;
  }
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  buffer.mapping_ = mapping;
  buffer.mappingSize_ = length;
  buffer.data_ = alignedStart(mapping);
#ifdef MADV_HUGEPAGE
  // Advice only: where huge pages are off, or the advice is refused, the buffer is simply made of
  // small pages.
  (void)::madvise(buffer.data_, size, MADV_HUGEPAGE);
#endif
  return buffer;
}

}  // namespace filebroker
