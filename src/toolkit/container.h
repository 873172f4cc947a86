// Containers: a widget holding other widgets and a layout that places them. Layout runs in
// two passes every frame: minimum sizes go up (MinSize), rectangles come down (Draw).
// Hidden children take no room.
#pragma once

#include <memory>
#include <vector>

#include "toolkit/widget.h"

namespace toolkit {

class Layout {
public:
    virtual ~Layout() = default;
    // `objects` holds the visible children only.
    virtual Size MinSize(const std::vector<WidgetPtr>& objects) = 0;
    // One rectangle per visible child, in the same order.
    virtual std::vector<Rect> Place(const std::vector<WidgetPtr>& objects, const Rect& area) = 0;
    // See Widget::ShrinkableWidth; a layout that cannot shrink its children answers 0.
    virtual float ShrinkableWidth(const std::vector<WidgetPtr>&) { return 0; }
};

class Container : public Widget {
public:
    explicit Container(std::shared_ptr<Layout> layout, std::vector<WidgetPtr> objects = {});

    void Add(WidgetPtr object);
    void Remove(const WidgetPtr& object);
    void RemoveAll();
    // Replaces every child at once.
    void SetObjects(std::vector<WidgetPtr> objects);
    const std::vector<WidgetPtr>& Objects() const { return objects_; }

    const std::shared_ptr<Layout>& GetLayout() const { return layout_; }

    Size MinSize() override;
    void Draw(const Rect& area) override;
    float ShrinkableWidth() override { return layout_->ShrinkableWidth(visibleObjects()); }

private:
    std::vector<WidgetPtr> visibleObjects() const;

    std::shared_ptr<Layout> layout_;
    std::vector<WidgetPtr> objects_;
};

using ContainerPtr = std::shared_ptr<Container>;

// Children top to bottom, each at its minimum height and the full width; spacers share the
// spare height.
ContainerPtr NewVBox(std::vector<WidgetPtr> objects = {});
// Children left to right, each at its minimum width and the full height; spacers share the
// spare width.
ContainerPtr NewHBox(std::vector<WidgetPtr> objects = {});
// Every child at its minimum size in the middle.
ContainerPtr NewCenter(std::vector<WidgetPtr> objects = {});
// Every child fills the whole area, later ones on top.
ContainerPtr NewStack(std::vector<WidgetPtr> objects = {});
// Top and bottom across the full width at their minimum heights, left and right between them
// at their minimum widths, every other child filling the middle. Any edge may be null.
ContainerPtr NewBorder(WidgetPtr top, WidgetPtr bottom, WidgetPtr left, WidgetPtr right,
                       std::vector<WidgetPtr> center = {});
// Empty room that expands inside a box.
WidgetPtr NewSpacer();
// Empty room the size `other` takes when shown, kept while it is hidden: stacked under a widget
// that comes and goes, it keeps its neighbours in place.
WidgetPtr NewRoomFor(const WidgetPtr& other);

}  // namespace toolkit
