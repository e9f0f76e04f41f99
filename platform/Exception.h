// Exceptions stand for programming errors only; failures of the network or of peers travel
// as error values. Each carries a name (the kind) and a reason (the text).
#pragma once

#include <exception>
#include <string>

namespace qk {

inline constexpr const char* kInvalidArgumentException = "InvalidArgumentException";
inline constexpr const char* kInternalInconsistencyException = "InternalInconsistencyException";
inline constexpr const char* kPortTimeoutException = "PortTimeoutException";

class Exception : public std::exception {
public:
    Exception(std::string name, std::string reason) : name_(std::move(name)), reason_(std::move(reason)) {}
    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return reason_.c_str(); }
    // "Name: reason", the form "%@" shows in log lines.
    std::string description() const { return name_ + ": " + reason_; }

private:
    std::string name_;
    std::string reason_;
};

class InvalidArgumentException : public Exception {
public:
    explicit InvalidArgumentException(std::string reason) : Exception(kInvalidArgumentException, std::move(reason)) {}
};

class InternalInconsistencyException : public Exception {
public:
    explicit InternalInconsistencyException(std::string reason)
        : Exception(kInternalInconsistencyException, std::move(reason)) {}
};

class PortTimeoutException : public Exception {
public:
    explicit PortTimeoutException(std::string reason) : Exception(kPortTimeoutException, std::move(reason)) {}
};

}  // namespace qk
