// Errors are values: every fallible operation returns Result<T>, whose error carries
// the text shown to the user or written to the log. Layers wrap causes with a prefix.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace util {

struct Error {
    std::string message;

    const std::string& what() const { return message; }
    bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

// An error result with the given text.
inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error{std::move(message)}); }

// An error result whose text is prefix + the cause's text,
// e.g. Wrap("error starting cloudflared: ", cause).
inline std::unexpected<Error> Wrap(std::string_view prefix, const Error& cause) {
    std::string text(prefix);
    text += cause.message;
    return std::unexpected<Error>(Error{std::move(text)});
}

}  // namespace util
