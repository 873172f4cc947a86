/*
 * Judges the text of a destination's fields one value at a time and answers with the first
 * complaint that applies, so the order of the tests decides what the user reads. No state is kept
 * between calls. The prefix check is built on the system number and port checks, so a change to
 * either of those also changes which prefixes pass.
 */
#include "ui/destination_checks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string_view>

namespace ui {

namespace {

// The empty text is refused here because all_of is true for an empty range, and CheckPort would
// then hand stoul a text it throws on.
bool digitsOnly(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool labelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string CheckHostName(const std::string& cleaned) {
    if (cleaned.empty()) return "Enter the host name of the destination";
    if (cleaned.find("://") != std::string::npos) return "Enter the host name only, without a scheme such as http://";
    std::string_view name = cleaned;
    // Only one dot goes: "a.." becomes "a.", whose last label is empty and is refused below.
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.size() > 253) return "A host name has at most 253 characters";
    if (name.find_first_of(" \t/:?#@") != std::string_view::npos)
        return "Enter a host name only, such as rdp.example.com (no spaces, path or port)";
    for (size_t start = 0;;) {
        const size_t dot = name.find('.', start);
        const std::string_view label = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
        if (label.empty()) return "A host name has no empty parts between dots";
        if (label.size() > 63) return "Each part of a host name has at most 63 characters";
        if (!std::all_of(label.begin(), label.end(), labelCharacter))
            return "A host name holds only letters, digits, dots and hyphens";
        if (label.front() == '-' || label.back() == '-')
            return "A part of a host name cannot start or end with a hyphen";
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return {};
}

std::string CheckIPv4(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) == 1) return {};
    return "Enter an IPv4 address, such as 127.0.0.1";
}

std::string CheckPort(const std::string& text) {
    // Five digits at most keep stoul within range; leading zeros pass, so "00080" counts as 80.
    if (digitsOnly(text) && text.size() <= 5) {
        const unsigned long value = std::stoul(text);
        if (value >= 1 && value <= 65535) return {};
    }
    return "Enter a port from 1 to 65535";
}

std::string CheckSystemNumber(const std::string& text) {
    if (text.size() == 2 && digitsOnly(text)) return {};
    return "Enter the two-digit system number, such as 00";
}

std::string CheckPortPrefix(const std::string& prefix, const std::string& systemNumber) {
    if (!digitsOnly(prefix)) return "Enter the port prefix in digits, such as 32";
    if (!CheckSystemNumber(systemNumber).empty()) return {};  // the system number's own message says it
    // The two are joined as text, not added: "32" and "00" give 3200, while "655" and "36" give
    // 65536 and fail.
    if (!CheckPort(prefix + systemNumber).empty()) return "Prefix and system number must make a port up to 65535";
    return {};
}

}  // namespace ui
