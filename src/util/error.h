// Errors are values: every fallible operation returns Result<T>, whose error carries
// the text shown to the user or written to the log. Layers wrap causes with a prefix.
// Decisions never read the text: an error also carries its kind and, when a system call
// failed, the system's error number, and wrapping keeps both.
#pragma once

#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace util {

// Where an operation stopped, for the callers that decide on it; the system's error number
// says why. Only what some caller tells apart is a kind of its own.
enum class ErrorKind {
    Other,
    Open,  // a path could not be looked up or opened: nothing was read or written through it
};

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Other;
    int errnum = 0;  // errno of the failed system call, 0 when none failed

    const std::string& what() const { return message; }
    bool Is(ErrorKind k) const { return kind == k; }
    bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

// An error result with the given text.
inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error{std::move(message)}); }

// The error of a failed system call: "<context>: <reason>", the reason being the system's
// text with its first letter in lower case ("open /x: no such file or directory").
inline Error FromErrno(std::string_view context, int errnum, ErrorKind kind = ErrorKind::Other) {
    std::string text(context);
    text += ": ";
    size_t reason = text.size();
    text += std::strerror(errnum);
    if (text.size() > reason && text[reason] >= 'A' && text[reason] <= 'Z')
        text[reason] = static_cast<char>(text[reason] - 'A' + 'a');
    return Error{std::move(text), kind, errnum};
}

// An error result whose text is prefix + the cause's text, e.g.
// Wrap("error starting cloudflared: ", cause); the kind and error number are the cause's.
inline std::unexpected<Error> Wrap(std::string_view prefix, const Error& cause) {
    std::string text(prefix);
    text += cause.message;
    return std::unexpected<Error>(Error{std::move(text), cause.kind, cause.errnum});
}

}  // namespace util
