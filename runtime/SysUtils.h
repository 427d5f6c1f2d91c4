// Base exception classes and text formatting shared by every layer.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <variant>

namespace orvane {

// The root of every exception the system raises. The message is 8-bit text in
// the ANSI code page; what() hands it out unchanged.
class Exception : public std::exception {
public:
    explicit Exception(std::string message = {}) : FMessage(std::move(message)) {}
    ~Exception() override = default;

    const std::string& Message() const { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// A silent abort: raised where an error hook has decided that an error is
// not to be reported. Callers that catch everything treat it like any other.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

// A length or argument that cannot be right (raised by the packet readers).
class ArgumentException : public Exception {
public:
    using Exception::Exception;
};

// An operation that this implementation deliberately does not offer.
class NotSupportedException : public Exception {
public:
    using Exception::Exception;
};

// A failing operating-system call, with the error number it reported.
class EOSError : public Exception {
public:
    EOSError(int errorCode, std::string message) : Exception(std::move(message)), FErrorCode(errorCode) {}
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// A memory limit was reached (a pool that can hand out no more).
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};

// An internal consistency check failed. Never reachable from input.
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// Raises EAssertionFailed with the text.
[[noreturn]] [[gnu::cold, gnu::noinline]] void AssertFailed(const char* text);
// Raises EAssertionFailed with the text when the condition does not hold.
// Inline: it guards hot paths (a field number per value read), where an
// out-of-line call costs more than the check.
inline void Assert(bool condition, const char* text) {
    if (!condition) [[unlikely]]
        AssertFailed(text);
}

// One argument of Format: an integer, a text or a floating-point number.
using FormatArg = std::variant<int64_t, std::string, double>;

// printf-style formatting of the conversions the system's texts use:
// %d %u %x %X %s %f %g %e %%, with the flags '-' and '0', a width and a
// precision ("%-.64s" cuts a text to 64 characters). Arguments are taken in
// order; a conversion whose argument is missing or of the wrong kind renders
// as the bare conversion text, so a malformed message never fails the raise.
std::string Format(const std::string& format, std::initializer_list<FormatArg> args);

inline FormatArg Arg(int v) { return int64_t(v); }
inline FormatArg Arg(unsigned v) { return int64_t(v); }
inline FormatArg Arg(long v) { return int64_t(v); }
inline FormatArg Arg(long long v) { return int64_t(v); }
inline FormatArg Arg(unsigned long v) { return int64_t(v); }
inline FormatArg Arg(double v) { return v; }
inline FormatArg Arg(const std::string& v) { return v; }
inline FormatArg Arg(const char* v) { return std::string(v); }

// ASCII-only case helpers for names and keywords.
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
bool SameText(const std::string& a, const std::string& b);
std::string Trim(const std::string& s);

}  // namespace orvane
