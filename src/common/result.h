// How operations report failure, everywhere in the shell:
// - `Result<T>`: the value, or the finished message text that says why it
//   failed, for the caller to log.
// - `Result<void>`: success, or that message; for operations without a value.
// - `Result<T, OsError>` / `Result<void, OsError>`: the low-level helpers
//   (files, processes, sockets) report the errno value in a typed form; the
//   caller words the message around `error().text()`.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace drovek {

// An operating-system error, from errno.
struct OsError {
  int code = 0;

  // The errno value of the call that just failed.
  static OsError last();

  // "{description} (os error {code})", as messages show it.
  std::string text() const;
};

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const E& error() const { return std::get<1>(state_); }
  const std::string& message() const { return std::get<1>(state_); }

 private:
  Result(std::in_place_index_t<1> tag, E error) : state_(tag, std::move(error)) {}

  std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  static Result failure(E error) { return Result(std::move(error)); }

  bool ok() const { return !failed_; }
  const E& error() const { return error_; }
  const std::string& message() const { return error_; }

 private:
  explicit Result(E error) : failed_(true), error_(std::move(error)) {}

  bool failed_ = false;
  E error_{};
};

}  // namespace drovek
