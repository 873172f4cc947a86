// A progress bar for work of unknown length: a segment sliding across the bar. While it is
// running and visible the window draws frames continuously; otherwise it costs nothing.
#pragma once

#include "toolkit/widget.h"

namespace toolkit {

class ProgressBarInfinite : public Widget {
public:
    void Start();
    void Stop();
    bool Running() const { return running_; }

    Size MinSize() override;
    void Draw(const Rect& area) override;

private:
    bool running_ = true;
};

std::shared_ptr<ProgressBarInfinite> NewProgressBarInfinite();

}  // namespace toolkit
