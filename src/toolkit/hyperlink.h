// A text that opens an address, or runs a handler, when tapped.
#pragma once

#include <functional>
#include <string>

#include "toolkit/widget.h"

namespace toolkit {

class Hyperlink : public Widget {
public:
    Hyperlink(std::string text, std::string url);

    const std::string& Text() const { return text_; }
    void SetText(std::string text);
    const std::string& URL() const { return url_; }
    void SetURL(std::string url);
    // When set, runs instead of opening the address.
    std::function<void()> OnTapped;

    Size MinSize() override;
    void Draw(const Rect& area) override;
    bool Activate(int part) override;

private:
    std::string text_;
    std::string url_;
};

std::shared_ptr<Hyperlink> NewHyperlink(std::string text, std::string url);

}  // namespace toolkit
