/*
 * Holds child widgets and places them with exchangeable layouts: boxes, centred, stacked or
 * bordered. On each pass Container filters out the hidden children and hands the rest to its
 * Layout, which adds up their minimum sizes or divides an area among them. Rectangles are matched
 * to children by position, so Place must answer in the order it was given. The layouts call their
 * children without a null test, relying on Container to drop null pointers whenever children are
 * set or added.
 */
#include "toolkit/container.h"

#include <algorithm>

#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {
namespace {

// Serves rows and columns alike: horizontal_ chooses which dimension is added up and which one
// takes the largest child.
class BoxLayout : public Layout {
public:
    explicit BoxLayout(bool horizontal) : horizontal_(horizontal) {}

    Size MinSize(const std::vector<WidgetPtr>& objects) override {
        Size total;
        // Set once a sized child has been counted, so padding falls only between sized children:
        // 30, a spacer and 20 with a padding of 4 need 54.
        bool padded = false;
        for (const auto& child : objects) {
            if (child->IsSpacer()) continue;
            Size m = child->MinSize();
            if (horizontal_) {
                total.Height = std::max(total.Height, m.Height);
                total.Width += m.Width + (padded ? theme::Padding() : 0);
            } else {
                total.Width = std::max(total.Width, m.Width);
                total.Height += m.Height + (padded ? theme::Padding() : 0);
            }
            padded = true;
        }
        return total;
    }

    float ShrinkableWidth(const std::vector<WidgetPtr>& objects) override {
        float total = 0;
        for (const auto& child : objects) {
            const float shrink = child->ShrinkableWidth();
            total = horizontal_ ? total + shrink : (total == 0 ? shrink : std::min(total, shrink));
        }
        return total;
    }

    // Measures every child first, because the share of a spacer depends on what all the others
    // leave over, and only then walks the children again to place them.
    std::vector<Rect> Place(const std::vector<WidgetPtr>& objects, const Rect& area) override {
        std::vector<Size> mins;
        mins.reserve(objects.size());
        int spacers = 0, sized = 0;
        float used = 0;
        for (const auto& child : objects) {
            if (child->IsSpacer()) {
                ++spacers;
                // An empty entry keeps mins in step with objects, which the index loops below rely
                // on.
                mins.push_back({});
                continue;
            }
            Size m = child->MinSize();
            mins.push_back(m);
            used += horizontal_ ? m.Width : m.Height;
            ++sized;
        }
        const float pad = theme::Padding();
        const float length = horizontal_ ? area.Width : area.Height;
        // In a row 200 wide with children of 50 and 30, one spacer and a padding of 4, this leaves
        // 200 - 80 - 4 = 116. The max keeps a box of nothing but spacers from counting a negative
        // padding.
        const float spare = length - used - pad * static_cast<float>(std::max(0, sized - 1));
        // Only a row can shrink its children; a column that is too tall runs past the end of its
        // area.
        if (horizontal_ && spare < 0) shrink(objects, mins, -spare);
        // When the children do not fit, spare is negative and the spacers get no room, not a
        // negative size.
        const float perSpacer = spacers > 0 ? std::max(0.0f, spare) / static_cast<float>(spacers) : 0;

        std::vector<Rect> rects;
        rects.reserve(objects.size());
        float offset = 0;
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->IsSpacer()) {
                if (horizontal_) {
                    rects.push_back({area.X + offset, area.Y, perSpacer, area.Height});
                } else {
                    rects.push_back({area.X, area.Y + offset, area.Width, perSpacer});
                }
                // No padding follows a spacer. In the row above the first child ends at 50, the
                // spacer runs from 54 to 170 and the last child fills 170 to 200.
                offset += perSpacer;
                continue;
            }
            if (horizontal_) {
                rects.push_back({area.X + offset, area.Y, mins[i].Width, area.Height});
                offset += mins[i].Width + pad;
            } else {
                rects.push_back({area.X, area.Y + offset, area.Width, mins[i].Height});
                offset += mins[i].Height + pad;
            }
        }
        return rects;
    }

private:
    // Takes `deficit` from the children that can be drawn narrower, the last one first: later
    // texts of a row (a host name after the name) give way before earlier ones.
    static void shrink(const std::vector<WidgetPtr>& objects, std::vector<Size>& mins, float deficit) {
        // The index is unsigned, so it is tested before it is decremented and the loop ends after
        // child 0. With a deficit of 25, a last child that can give 10 and one before it that can
        // give 40, they lose 10 and 15.
        for (size_t i = objects.size(); i-- > 0 && deficit > 0;) {
            if (objects[i]->IsSpacer()) continue;
            // The clamp keeps a child from going below zero width, whatever it answers. A deficit
            // that no child can cover remains, and the row then overflows.
            const float give = std::min(deficit, std::clamp(objects[i]->ShrinkableWidth(), 0.0f, mins[i].Width));
            mins[i].Width -= give;
            deficit -= give;
        }
    }

    bool horizontal_;
};

// Layouts that place every child over the same area need room for the largest child.
Size largestMinSize(const std::vector<WidgetPtr>& objects) {
    Size total;
    for (const auto& child : objects) total = total.Max(child->MinSize());
    return total;
}

// Each child is centred on its own, so several of them overlap. A child larger than the area hangs
// over evenly on both sides: 120 in 100 starts at -10.
class CenterLayout : public Layout {
public:
    Size MinSize(const std::vector<WidgetPtr>& objects) override { return largestMinSize(objects); }
    std::vector<Rect> Place(const std::vector<WidgetPtr>& objects, const Rect& area) override {
        std::vector<Rect> rects;
        for (const auto& child : objects) {
            Size m = child->MinSize();
            rects.push_back(
                {area.X + (area.Width - m.Width) / 2, area.Y + (area.Height - m.Height) / 2, m.Width, m.Height});
        }
        return rects;
    }
};

// The children share one rectangle; what lies on top follows from Container::Draw rendering them
// in list order.
class StackLayout : public Layout {
public:
    Size MinSize(const std::vector<WidgetPtr>& objects) override { return largestMinSize(objects); }
    std::vector<Rect> Place(const std::vector<WidgetPtr>& objects, const Rect& area) override {
        return std::vector<Rect>(objects.size(), area);
    }
};

// Tells the edges from the centre by comparing pointers with the children it is given. A hidden
// edge is not among those, so it takes neither room nor padding, and a null edge matches no child.
class BorderLayout : public Layout {
public:
    BorderLayout(WidgetPtr top, WidgetPtr bottom, WidgetPtr left, WidgetPtr right)
        : top_(std::move(top)), bottom_(std::move(bottom)), left_(std::move(left)), right_(std::move(right)) {}

    Size MinSize(const std::vector<WidgetPtr>& objects) override {
        const float pad = theme::Padding();
        Size middle;
        Widget *top = nullptr, *bottom = nullptr, *left = nullptr, *right = nullptr;
        for (const auto& child : objects) {
            Widget* w = child.get();
            if (w == top_.get()) top = w;
            else if (w == bottom_.get()) bottom = w;
            else if (w == left_.get()) left = w;
            else if (w == right_.get()) right = w;
            else middle = middle.Max(child->MinSize());
        }
        // The sides are added before top and bottom, whose widths must be compared with the whole
        // middle row. A centre of 100 by 50 with a left edge of 20 by 60 and a padding of 4 makes
        // 124 by 60; a top edge of 200 by 30 then makes 200 by 94.
        if (left) {
            Size m = left->MinSize();
            middle.Width += m.Width + pad;
            middle.Height = std::max(middle.Height, m.Height);
        }
        if (right) {
            Size m = right->MinSize();
            middle.Width += m.Width + pad;
            middle.Height = std::max(middle.Height, m.Height);
        }
        if (top) {
            Size m = top->MinSize();
            middle.Width = std::max(middle.Width, m.Width);
            middle.Height += m.Height + pad;
        }
        if (bottom) {
            Size m = bottom->MinSize();
            middle.Width = std::max(middle.Width, m.Width);
            middle.Height += m.Height + pad;
        }
        return middle;
    }

    std::vector<Rect> Place(const std::vector<WidgetPtr>& objects, const Rect& area) override {
        const float pad = theme::Padding();
        // These sizes include the padding next to the edge, so an absent edge stays at 0 and drops
        // out of the sums. The rectangles below subtract the padding again to get the edge's own
        // size.
        float topSize = 0, bottomSize = 0, leftSize = 0, rightSize = 0;
        for (const auto& child : objects) {
            Widget* w = child.get();
            if (w == top_.get()) topSize = w->MinSize().Height + pad;
            else if (w == bottom_.get()) bottomSize = w->MinSize().Height + pad;
        }
        // With a height of 200, a top edge of 30, no bottom edge and a padding of 4, the middle
        // gets 166. If the edges need more than the area has, it gets 0.
        const float middleHeight = std::max(0.0f, area.Height - topSize - bottomSize);
        for (const auto& child : objects) {
            Widget* w = child.get();
            if (w == left_.get()) leftSize = w->MinSize().Width + pad;
            else if (w == right_.get()) rightSize = w->MinSize().Width + pad;
        }
        std::vector<Rect> rects;
        rects.reserve(objects.size());
        for (const auto& child : objects) {
            Widget* w = child.get();
            if (w == top_.get()) {
                rects.push_back({area.X, area.Y, area.Width, topSize - pad});
            } else if (w == bottom_.get()) {
                // Measured back from the end of the area, so the bottom edge stays there however
                // tall the middle is: 30 high in 200 starts at 170.
                rects.push_back({area.X, area.Y + area.Height - (bottomSize - pad), area.Width, bottomSize - pad});
            } else if (w == left_.get()) {
                rects.push_back({area.X, area.Y + topSize, leftSize - pad, middleHeight});
            } else if (w == right_.get()) {
                rects.push_back(
                    {area.X + area.Width - (rightSize - pad), area.Y + topSize, rightSize - pad, middleHeight});
            } else {
                // Every centre child gets this same rectangle, so several of them lie over each
                // other.
                rects.push_back({area.X + leftSize, area.Y + topSize, std::max(0.0f, area.Width - leftSize - rightSize),
                                 middleHeight});
            }
        }
        return rects;
    }

private:
    // Held, not only compared: a removed edge can never be mistaken for a new child.
    WidgetPtr top_;
    WidgetPtr bottom_;
    WidgetPtr left_;
    WidgetPtr right_;
};

// Has no size of its own: BoxLayout recognises it by IsSpacer and gives it a share of the spare
// length. The other layouts here do not ask and treat it like any empty widget.
class Spacer : public Widget {
public:
    Size MinSize() override { return {}; }
    void Draw(const Rect&) override {}
    bool IsSpacer() const override { return true; }
};

}  // namespace

Container::Container(std::shared_ptr<Layout> layout, std::vector<WidgetPtr> objects)
    : layout_(std::move(layout)), objects_(std::move(objects)) {
    // Works on the member, as the parameter has already been moved from.
    std::erase(objects_, nullptr);
}

void Container::Add(WidgetPtr object) {
    if (!object) return;
    objects_.push_back(std::move(object));
    RequestRedraw();
    NoteChanged();  // what it holds
}

// Removes every occurrence of the object. One that is not held leaves the list as it is, but the
// redraw and the change are still signalled.
void Container::Remove(const WidgetPtr& object) {
    std::erase(objects_, object);
    RequestRedraw();
    NoteChanged();  // what it holds
}

void Container::RemoveAll() {
    objects_.clear();
    RequestRedraw();
    NoteChanged();  // what it holds
}

void Container::SetObjects(std::vector<WidgetPtr> objects) {
    objects_ = std::move(objects);
    std::erase(objects_, nullptr);
    RequestRedraw();
    NoteChanged();  // what it holds
}

// The result holds shared pointers, so a child dropped from the container during a pass stays
// alive until that pass ends.
std::vector<WidgetPtr> Container::visibleObjects() const {
    std::vector<WidgetPtr> visible;
    visible.reserve(objects_.size());
    for (const auto& child : objects_) {
        if (child->Visible()) visible.push_back(child);
    }
    return visible;
}

Size Container::MinSize() { return layout_->MinSize(visibleObjects()); }

void Container::Draw(const Rect& area) {
    // A copy: a child's handler may change this container's children.
    std::vector<WidgetPtr> visible = visibleObjects();
    std::vector<Rect> rects = layout_->Place(visible, area);
    // Both lengths are tested, so a layout that returns too few rectangles leaves the last
    // children undrawn instead of reading past the end.
    for (size_t i = 0; i < visible.size() && i < rects.size(); ++i) visible[i]->Render(rects[i]);
}

ContainerPtr NewVBox(std::vector<WidgetPtr> objects) {
    return std::make_shared<Container>(std::make_shared<BoxLayout>(false), std::move(objects));
}

ContainerPtr NewHBox(std::vector<WidgetPtr> objects) {
    return std::make_shared<Container>(std::make_shared<BoxLayout>(true), std::move(objects));
}

ContainerPtr NewCenter(std::vector<WidgetPtr> objects) {
    return std::make_shared<Container>(std::make_shared<CenterLayout>(), std::move(objects));
}

ContainerPtr NewStack(std::vector<WidgetPtr> objects) {
    return std::make_shared<Container>(std::make_shared<StackLayout>(), std::move(objects));
}

ContainerPtr NewBorder(WidgetPtr top, WidgetPtr bottom, WidgetPtr left, WidgetPtr right,
                       std::vector<WidgetPtr> center) {
    // The edges are passed as copies and not moved, because the list below is filled from the same
    // pointers.
    auto layout = std::make_shared<BorderLayout>(top, bottom, left, right);
    // Kept in reading order (top, left, centre, right, bottom): the children are drawn in this
    // order, and the keyboard focus follows the drawing.
    std::vector<WidgetPtr> objects;
    for (auto* edge : {&top, &left}) {
        if (*edge) objects.push_back(*edge);
    }
    for (auto& c : center) objects.push_back(std::move(c));
    for (auto* edge : {&right, &bottom}) {
        if (*edge) objects.push_back(*edge);
    }
    return std::make_shared<Container>(std::move(layout), std::move(objects));
}

WidgetPtr NewSpacer() { return std::make_shared<Spacer>(); }

namespace {

// Asks the other widget for its size on each call, so the reserved room follows changes in that
// widget. MinSize does not look at Visible(), which is why the room remains while the other is
// hidden.
class RoomFor : public Widget {
public:
    explicit RoomFor(const WidgetPtr& other) : other_(other) {}
    Size MinSize() override {
        // The weak pointer does not keep the other widget alive; once it is gone, the room shrinks
        // to nothing.
        auto other = other_.lock();
        return other ? other->MinSize() : Size{};
    }
    void Draw(const Rect&) override {}

private:
    std::weak_ptr<Widget> other_;  // the other usually sits beside it in the same container
};

}  // namespace

WidgetPtr NewRoomFor(const WidgetPtr& other) { return std::make_shared<RoomFor>(other); }

}  // namespace toolkit
