// A named, in-memory resource (an embedded image or font).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace toolkit {

struct Resource {
    std::string Name;
    std::string_view Content;                  // the bytes
    std::shared_ptr<const std::string> Owned;  // holds them unless they live for the process
};

using ResourcePtr = std::shared_ptr<const Resource>;

// A resource over bytes that live as long as the process (embedded data).
inline ResourcePtr NewStaticResource(std::string name, std::string_view bytes) {
    return std::make_shared<const Resource>(Resource{std::move(name), bytes, nullptr});
}

// A resource owning a copy of `bytes` (an image read or received at run time).
inline ResourcePtr NewResource(std::string name, std::string bytes) {
    auto owned = std::make_shared<const std::string>(std::move(bytes));
    return std::make_shared<const Resource>(Resource{std::move(name), std::string_view(*owned), owned});
}

}  // namespace toolkit
