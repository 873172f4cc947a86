// A thin line across the room it gets (horizontal when wider than tall).
#pragma once

#include "toolkit/widget.h"

namespace toolkit {

class Separator : public Widget {
public:
    Size MinSize() override;
    void Draw(const Rect& area) override;
};

std::shared_ptr<Separator> NewSeparator();

}  // namespace toolkit
