// The check an HTTP request's URL passes before the request is built: a URL with a control
// character cannot form a request line.
#pragma once

#include <string_view>

#include "util/error.h"

namespace xlog {

util::Result<void> checkRequestUrl(std::string_view url);

}  // namespace xlog
