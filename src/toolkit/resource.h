// A named, in-memory resource (an embedded image or font).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace toolkit {

struct Resource {
    std::string Name;
    std::string_view Content;  // bytes that live as long as the process (embedded data)
};

using ResourcePtr = std::shared_ptr<const Resource>;

}  // namespace toolkit
