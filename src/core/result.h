// The outcome of something in the program that can fail: what it gives, or
// why it could not.  The one way a failure travels through core, platform,
// the screens and the program; exceptions are kept for leaving the program.
//
// The reason is words fit to show the user (Failure), unless the caller
// needs more than words to decide what to do next (why a file could not be
// used, say): then E is a type of its own that can say them.
#pragma once

#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>

namespace zrn {

// Why something failed; a Result is made from one to say so.
struct Failure {
    std::string reason;
};

template <class T = void, class E = Failure>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // What went wrong; only when !ok().
    const E& error() const { return std::get<1>(state_); }
    // The words of it, where E is a Failure.
    const std::string& reason() const
        requires std::is_same_v<E, Failure>
    {
        return error().reason;
    }

  private:
    std::variant<T, E> state_;
};

// Something that gives nothing when it works.
template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const E& error() const { return *error_; }
    const std::string& reason() const
        requires std::is_same_v<E, Failure>
    {
        return error_->reason;
    }

  private:
    std::optional<E> error_;
};

}  // namespace zrn
