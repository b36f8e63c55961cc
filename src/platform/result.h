#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zelvo {

// Why a call failed, in words fit for the log.
struct Failure {
    std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

// What a call that can fail hands back: its value, or the message saying why not.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.message)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // Empty on success.
    std::string error() const { return ok() ? std::string() : std::get<1>(state_); }

private:
    std::variant<T, std::string> state_;
};

// Success, or the message saying why not.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : error_(std::move(failure.message)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    std::string error() const { return error_.value_or(std::string()); }

private:
    std::optional<std::string> error_;
};

using Outcome = Result<void>;

}  // namespace zelvo
