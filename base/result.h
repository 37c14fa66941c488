#pragma once
// Errors travel as values: a Result holds either the value or an English error
// text written for the user. Nothing is thrown across module boundaries.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace nb {

struct Error {
    std::string message;
    // The status a reply gives the error where its condition decides it (a
    // library busy in another program or on a full disk: 503), carried with
    // the text so that no caller has to tell it from the words; 0 where
    // nothing does, answered as 500.
    std::uint16_t status = 0;
    // The system's error number where a call of the system failed (see
    // os_error in os_error.h), so that whoever knows what was being changed
    // tells its condition in words; 0 otherwise.
    int errnum = 0;
};

inline Error err(std::string message) { return Error{std::move(message)}; }
inline Error err(std::uint16_t status, std::string message) { return Error{std::move(message), status}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(v_).message; }
    std::uint16_t error_status() const { return std::get<1>(v_).status; }
    Error take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : error_(std::move(e)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& error() const { return error_.message; }
    std::uint16_t error_status() const { return error_.status; }
    Error take_error() && { return std::move(error_); }

private:
    Error error_;
    bool ok_ = true;
};

using Status = Result<void>;

}  // namespace nb
