// Error texts for failed system calls, in the form "<op> <path>: <reason>" with the reason in
// lower case ("mkdir /a/b: permission denied").
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace xlog {

inline std::string errnoText(int err) {
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

inline std::string pathError(std::string_view op, std::string_view path, int err) {
    std::string text(op);
    text += ' ';
    text += path;
    text += ": ";
    text += errnoText(err);
    return text;
}

}  // namespace xlog
