#include "ui/data/resources.h"

#include <cstddef>
#include <memory>

namespace data {
namespace embedded {
extern const unsigned char OrvaneIconPng[];
extern const std::size_t OrvaneIconPng_size;
extern const unsigned char CloudflareIconPng[];
extern const std::size_t CloudflareIconPng_size;
}  // namespace embedded

namespace {
toolkit::ResourcePtr make(const char* name, const unsigned char* bytes, std::size_t size) {
    return toolkit::NewStaticResource(name, std::string_view(reinterpret_cast<const char*>(bytes), size));
}
}  // namespace

toolkit::ResourcePtr OrvaneIcon() {
    static const toolkit::ResourcePtr icon =
        make("orvane-icon.png", embedded::OrvaneIconPng, embedded::OrvaneIconPng_size);
    return icon;
}

toolkit::ResourcePtr CloudflareIcon() {
    static const toolkit::ResourcePtr icon =
        make("cloudflare-icon.png", embedded::CloudflareIconPng, embedded::CloudflareIconPng_size);
    return icon;
}

toolkit::ResourcePtr ResourceNamed(std::string_view name) {
    for (const auto& resource : {OrvaneIcon(), CloudflareIcon()}) {
        if (resource->Name == name) return resource;
    }
    return nullptr;
}

}  // namespace data
