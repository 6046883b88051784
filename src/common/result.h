// The value of an operation that can fail, or the finished message text that
// says why it failed, for the caller to log.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace drovek {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  static Result failure(std::string message) {
    return Result(std::in_place_index<1>, std::move(message));
  }

  bool ok() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const std::string& message() const { return std::get<1>(state_); }

 private:
  template <size_t I>
  Result(std::in_place_index_t<I> tag, std::string message) : state_(tag, std::move(message)) {}

  std::variant<T, std::string> state_;
};

}  // namespace drovek
