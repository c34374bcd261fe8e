// The one way a call of any floor says how it went: a value, or an error made of a code of
// the caller's own enumeration (what a program decides on) and one sentence a person
// understands (what a front end shows, logs or records as it is). No floor prints its
// errors; the front ends do.
//
//   Result<Image, FileProblem> loaded = loadFirmware(path);
//   if (!loaded) return reportFileError(loaded.error().sentence);
//   use(loaded.value());
#pragma once

#include <string>
#include <utility>
#include <variant>

template <typename Code>
struct Error {
    Code code;
    std::string sentence;  // one sentence without line end, led by a capital, ended by a full stop
};

template <typename Code>
Error<Code> failure(Code code, std::string sentence) {
    return Error<Code>{code, std::move(sentence)};
}

template <typename T, typename Code>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error<Code> error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T& value() const& { return std::get<0>(state_); }
    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    // Only when !ok().
    const Error<Code>& error() const { return std::get<1>(state_); }
    Code code() const { return error().code; }
    const std::string& sentence() const { return error().sentence; }

private:
    std::variant<T, Error<Code>> state_;
};

// A call that gives nothing back but may fail.
template <typename Code>
class [[nodiscard]] Result<void, Code> {
public:
    Result() = default;
    Result(Error<Code> error) : failed_(true), error_(std::move(error)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const Error<Code>& error() const { return error_; }
    Code code() const { return error_.code; }
    const std::string& sentence() const { return error_.sentence; }

private:
    bool failed_ = false;
    Error<Code> error_{};
};
