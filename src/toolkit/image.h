// An image decoded from PNG bytes, drawn scaled into its area. Decoded pixels and their
// texture are shared by every image made from the same bytes.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/resource.h"
#include "toolkit/widget.h"

namespace toolkit {

enum class FillMode {
    Contain,  // as large as fits, keeping its proportions, centred
    Stretch,  // the whole area
};

struct DecodedImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> RGBA;
    void* Texture = nullptr;  // made on first draw in a window with a renderer
};

// Decodes PNG bytes; null when they are no image. Static bytes (`cache`) are decoded once
// for the process, with their texture.
std::shared_ptr<DecodedImage> DecodePNG(std::string_view bytes, bool cache = true);

class Image : public Widget {
public:
    explicit Image(ResourcePtr resource);
    ~Image() override;

    const ResourcePtr& GetResource() const { return resource_; }
    // Pixel size of the picture; 0 when it could not be decoded.
    int PixelWidth() const { return decoded_ ? decoded_->Width : 0; }
    int PixelHeight() const { return decoded_ ? decoded_->Height : 0; }

    // Minimum size in window units.
    void SetMinSize(Size units);
    void SetFillMode(FillMode mode);
    // Light artwork made for dark backgrounds: in the light variant it is drawn multiplied by
    // `tint`, so that it keeps its shape and shading and stands out.
    void SetTintOnLight(ImU32 tint) { tintOnLight_ = tint; }

    Size MinSize() override;
    void Draw(const Rect& area) override;

private:
    ResourcePtr resource_;
    std::shared_ptr<DecodedImage> decoded_;
    Size minUnits_{};
    FillMode fill_ = FillMode::Contain;
    std::optional<ImU32> tintOnLight_;
};

std::shared_ptr<Image> NewImageFromResource(ResourcePtr resource);

namespace detail {
// Uploads pixels to the renderer and answers its texture; installed by the window system.
using TextureUploader = void* (*)(const uint8_t* rgba, int width, int height);
using TextureDeleter = void (*)(void* texture);
void SetTextureUploader(TextureUploader uploader);
void SetTextureDeleter(TextureDeleter deleter);
}  // namespace detail

}  // namespace toolkit
