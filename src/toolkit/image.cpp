/*
 * Decodes PNG bytes into RGBA pixels and draws them as a texture. Decoding happens when an Image
 * is constructed, but the upload waits for the first Draw that finds an uploader set. Images over
 * static bytes share one decoded entry, texture included, through a process-wide cache, while
 * images over owned bytes keep their own and release its texture on destruction.
 */
#include "toolkit/image.h"

#include <imgui.h>
#include <stb_image.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "toolkit/draw_util.h"
#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {
namespace {

detail::TextureUploader gUploader = nullptr;
detail::TextureDeleter gDeleter = nullptr;

// Decoded images by the address of their (static) bytes, kept with their texture for the
// process: the logo is built again on every screen.
std::map<std::pair<const void*, size_t>, std::shared_ptr<DecodedImage>>& cache() {
    // Allocated once and never deleted, so no destructor runs on it at process exit.
    static auto* value = new std::map<std::pair<const void*, size_t>, std::shared_ptr<DecodedImage>>();
    return *value;
}
std::mutex gCacheMutex;

}  // namespace

namespace detail {
void SetTextureUploader(TextureUploader uploader) { gUploader = uploader; }
void SetTextureDeleter(TextureDeleter deleter) { gDeleter = deleter; }
}  // namespace detail

// Returns null for empty or undecodable bytes. Failures are not cached, so a later call tries
// again. The cache key is address and length, not content, so cached bytes must stay in place
// unchanged.
std::shared_ptr<DecodedImage> DecodePNG(std::string_view bytes, bool useCache) {
    if (bytes.empty()) return nullptr;
    // Locked only when the cache is used, and then held until return, so two threads cannot decode
    // the same entry twice.
    std::unique_lock lock(gCacheMutex, std::defer_lock);
    auto key = std::make_pair(static_cast<const void*>(bytes.data()), bytes.size());
    if (useCache) {
        lock.lock();
        if (auto it = cache().find(key); it != cache().end()) return it->second;
    }
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (!pixels) return nullptr;
    auto image = std::make_shared<DecodedImage>();
    image->Width = width;
    image->Height = height;
    // The requested 4 channels give four bytes per pixel whatever the file holds: 10 by 5 pixels
    // take 200 bytes. The copy lets stb's buffer be freed right after.
    image->RGBA.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    stbi_image_free(pixels);
    if (useCache) cache()[key] = image;
    return image;
}

Image::Image(ResourcePtr resource) : resource_(std::move(resource)) {
    // Bytes owned by the resource may be freed and their address reused: not cached.
    if (resource_) decoded_ = DecodePNG(resource_->Content, resource_->Owned == nullptr);
}

// The cache holds a reference of its own, so a cached image never has a count of 1 here.
Image::~Image() {
    // A texture of an uncached image goes with the image; cached ones live for the process.
    if (decoded_ && decoded_.use_count() == 1 && decoded_->Texture && gDeleter) gDeleter(decoded_->Texture);
}

void Image::SetMinSize(Size units) {
    minUnits_ = units;
    RequestRedraw();
}

void Image::SetFillMode(FillMode mode) {
    fill_ = mode;
    RequestRedraw();
}

// The minimum is stored unscaled and multiplied on each call, so a change of theme scale takes
// effect without setting it again.
Size Image::MinSize() { return {minUnits_.Width * theme::Scale(), minUnits_.Height * theme::Scale()}; }

void Image::Draw(const Rect& area) {
    Rect shown = area;
    if (decoded_ && fill_ == FillMode::Contain && decoded_->Width > 0 && decoded_->Height > 0) {
        // The smaller ratio makes both sides fit. An image of 200 by 100 in an area of 100 by 100
        // gets 0.5, becomes 100 by 50 and sits 25 down. In other modes the image is stretched over
        // the whole area.
        const float scale = std::min(area.Width / static_cast<float>(decoded_->Width),
                                     area.Height / static_cast<float>(decoded_->Height));
        const float w = static_cast<float>(decoded_->Width) * scale, h = static_cast<float>(decoded_->Height) * scale;
        shown = {area.X + (area.Width - w) / 2, area.Y + (area.Height - h) / 2, w, h};
    }
    // Uploaded once; the texture is kept in the shared DecodedImage, so other Images of the same
    // cached bytes reuse it.
    if (decoded_ && !decoded_->Texture && gUploader) {
        decoded_->Texture = gUploader(decoded_->RGBA.data(), decoded_->Width, decoded_->Height);
    }
    if (decoded_ && decoded_->Texture) {
        // White leaves the pixels as they are; another tint applies only in the light variant, and
        // only if one is set.
        const ImU32 tint =
            tintOnLight_ && theme::CurrentVariant() == theme::Variant::Light ? *tintOnLight_ : IM_COL32_WHITE;
        ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(decoded_->Texture), detail::MinOf(shown),
                                             detail::MaxOf(shown), ImVec2(0, 0), ImVec2(1, 1), tint);
    }
    // Recorded even when nothing could be decoded or uploaded.
    detail::RecordHit(this, "image", resource_ ? resource_->Name : std::string(), shown, true);
}

std::shared_ptr<Image> NewImageFromResource(ResourcePtr resource) {
    return std::make_shared<Image>(std::move(resource));
}

}  // namespace toolkit
