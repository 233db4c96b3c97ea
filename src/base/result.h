/*
 * Holds either a value or an Error in one variant: alternative 0 is success and alternative 1 is
 * failure, so ok() only checks the index. The implicit constructors let a function return a plain
 * value or fail(text) directly. Result<void> keeps a flag beside an Error instead.
 */
#pragma once
// One error model for the core: a value or a user-readable error text.
#include <string>
#include <utility>
#include <variant>

namespace veltrin {

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // std::get throws std::bad_variant_access when this holds an error, so check ok() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  // Only callable on an rvalue, so the error moves out, for example to return it as another
  // Result's error.
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.text; }
  Error take_error() && { return std::move(error_); }

 private:
  Error error_;
  // Set only by the error constructor; a default-constructed Status is success and its error()
  // gives the empty text.
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace veltrin
