// Result<T>: the value of an operation or the text of why it failed.
// Failures are values throughout the program; nothing is thrown across a
// thread boundary.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

namespace norvane::base {

struct Error {
  std::string message;
};

inline Error makeError(std::string message) { return Error{std::move(message)}; }

template <typename... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error{fmt::format(format, std::forward<Args>(args)...)};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : error_(std::move(error.message)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  T valueOr(T fallback) const { return ok() ? *value_ : std::move(fallback); }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : failed_(true), error_(std::move(error.message)) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

// wrapError keeps the inner message after a prefix and a colon ("create temp: ...").
inline Error wrapError(std::string_view prefix, const std::string& inner) {
  return Error{fmt::format("{}: {}", prefix, inner)};
}

}  // namespace norvane::base
