// The list file's format: one compact JSON object mapping identifiers to destinations.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connections/connection.h"
#include "util/error.h"

namespace connections {

using ConnectionMap = std::map<std::string, ConnectionPtr>;

// Decodes the file's content. A top-level null gives an empty map; any other value that is
// not an object of destination objects, a member of the wrong type or a NUL byte anywhere
// fails with the decoder's message (without the "Unable to unmarshal json; " prefix). Member
// names match the keys exactly or, failing that, ignoring ASCII letter case; unknown members
// are skipped.
util::Result<ConnectionMap> decodeConnections(std::string_view content);

// A list built from the file's bytes: zero bytes give an empty list; a decoding failure
// gives "Unable to unmarshal json; " + the decoder's message and no list.
util::Result<ConnectionList> newlist(std::string_view content);

// Turns a non-empty password into the text stored in the file.
using PasswordProtector = std::function<util::Result<std::string>(const std::string& password)>;

// An identifier and its destination, as handed to the encoder.
using EncodedEntry = std::pair<std::string_view, const Connection*>;

// Compact JSON of the destinations in the order given (the caller passes them in ascending
// byte order of identifier); members of a destination in the order of the one table of stored
// members that the decoder reads by too, optional members left out when empty or false. "<", ">" and "&" are escaped; invalid UTF-8 becomes
// U+FFFD so that the file always reads back. Fails only when `protect` fails.
util::Result<std::string> encodeConnections(const std::vector<EncodedEntry>& entries, const PasswordProtector& protect);

}  // namespace connections
