#include "platform/sized_stack.h"

#include <pthread.h>

#include <exception>

namespace filebroker {
namespace {

struct Job {
  const std::function<void()>* work;
  std::exception_ptr thrown;
};

void* runJob(void* argument) {
  auto* job = static_cast<Job*>(argument);
  try {
    (*job->work)();
  } catch (...) {
    job->thrown = std::current_exception();
  }
  return nullptr;
}

/// Owns a thread attribute object for the length of one start.
class ThreadAttributes {
 public:
  ThreadAttributes() { valid_ = ::pthread_attr_init(&attributes_) == 0; }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  ~ThreadAttributes() {
    if (valid_) (void)::pthread_attr_destroy(&attributes_);
  }
  bool withStack(std::size_t bytes) { return valid_ && ::pthread_attr_setstacksize(&attributes_, bytes) == 0; }
  const pthread_attr_t* get() const { return &attributes_; }

 private:
  pthread_attr_t attributes_{};
  bool valid_ = false;
};

}  // namespace

bool runWithStack(std::size_t bytes, const std::function<void()>& work) {
  ThreadAttributes attributes;
  if (!attributes.withStack(bytes)) return false;
  Job job{&work, nullptr};
  pthread_t thread{};
  if (::pthread_create(&thread, attributes.get(), runJob, &job) != 0) return false;
  (void)::pthread_join(thread, nullptr);
  if (job.thrown) std::rethrow_exception(job.thrown);
  return true;
}

}  // namespace filebroker
