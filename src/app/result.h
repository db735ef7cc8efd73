// The outcome of something in the program that can fail: what it gives, or
// the reason it could not, in words fit to show the user.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zrn {

// Why something failed; a Result is made from one to say so.
struct Failure {
    std::string reason;
};

template <class T = void>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.reason)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& reason() const { return std::get<1>(state_); }

  private:
    std::variant<T, std::string> state_;
};

// Something that gives nothing when it works.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : reason_(std::move(failure.reason)) {}

    bool ok() const { return !reason_; }
    explicit operator bool() const { return ok(); }
    const std::string& reason() const { return *reason_; }

  private:
    std::optional<std::string> reason_;
};

}  // namespace zrn
