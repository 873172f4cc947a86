// What the create and edit dialog accepts, checked as the user types. Each check answers the
// sentence shown beside its field, or an empty text when the value is fine.
#pragma once

#include <string>

namespace ui {

// The URL field after the dialog's own trimming (white space and a leading "https://"): a host
// name of DNS labels (letters, digits, "-", 1 to 63 characters, not starting or ending with
// "-"), 253 characters at most; one trailing dot is allowed.
std::string CheckHostName(const std::string& cleaned);
// A manual local address: four decimal numbers 0 to 255 ("127.0.0.1").
std::string CheckIPv4(const std::string& text);
// A port: digits only, 1 to 65535.
std::string CheckPort(const std::string& text);
// A SAP system number: exactly two digits.
std::string CheckSystemNumber(const std::string& text);
// A SAP port prefix: digits that, followed by the system number, make a port.
std::string CheckPortPrefix(const std::string& prefix, const std::string& systemNumber);

}  // namespace ui
