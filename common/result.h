#pragma once

#include "filebroker/broker_error.h"

#include <cassert>
#include <optional>
#include <utility>

namespace filebroker {

/// Why an operation was refused. `exhausted` marks that the process or the system ran out of
/// descriptors or memory: the refusal says nothing about the object, so a walk ends there (truncated)
/// instead of skipping the object as refused.
struct Failure {
  BrokerError code;
  bool exhausted = false;
};

/// The refusal after an open or look-up failed with `error`: `otherwise`, unless descriptors or memory
/// ran out (EMFILE, ENFILE, ENOMEM), which is "unavailable" whatever the object.
[[nodiscard]] Failure openFailure(int error, BrokerError otherwise) noexcept;

/// Either the value of a fallible operation or the Failure that refused it. Refusals are normal here (a
/// listing meets links and special files all the time), so they travel as values, never by unwinding.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Failure failure) : failure_(failure) {}  // NOLINT(google-explicit-constructor)
  Result(BrokerError code) : failure_{code} {}    // NOLINT(google-explicit-constructor)

  explicit operator bool() const noexcept { return value_.has_value(); }
  const Failure& failure() const noexcept {
    assert(!value_);
    return failure_;
  }
  T& operator*() & noexcept { return *value_; }
  const T& operator*() const& noexcept { return *value_; }
  T&& operator*() && noexcept { return std::move(*value_); }
  T* operator->() noexcept { return &*value_; }
  const T* operator->() const noexcept { return &*value_; }

 private:
  std::optional<T> value_;
  Failure failure_{BrokerError::invalid};
};

/// The outcome of a fallible operation that has no value: success, or the Failure that refused it.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failure_(failure) {}  // NOLINT(google-explicit-constructor)
  Status(BrokerError code) : failure_(Failure{code}) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const noexcept { return !failure_; }
  const Failure& failure() const noexcept {
    assert(failure_);
    return *failure_;
  }

 private:
  std::optional<Failure> failure_;
};

}  // namespace filebroker
