/*
 * Lays out rows of a right-aligned bold label and a widget, with up to two buttons in the bottom
 * right corner. MinSize and Draw share rowSize and labelWidth, so the space asked for and the
 * space drawn agree. Both call syncButtons first, which makes or drops the buttons to match
 * OnSubmit and OnCancel, since assigning those members does not notify the form.
 */
#include "toolkit/form.h"

#include <imgui.h>

#include <algorithm>

#include "toolkit/draw_util.h"
#include "toolkit/fonts.h"
#include "toolkit/frame.h"
#include "toolkit/mainthread.h"
#include "toolkit/theme.h"

namespace toolkit {
namespace {
float labelPad() { return 4 * theme::Scale(); }
Size rowSize(const FormItem& item) {
    // A missing or hidden widget counts as zero size, yet its row keeps the standard height, so
    // the label still has room.
    Size widget = item.Widget && item.Widget->Visible() ? item.Widget->MinSize() : Size{};
    return {widget.Width, std::max(widget.Height, theme::WidgetHeight())};
}
}  // namespace

void Form::Append(std::string text, WidgetPtr widget) {
    items_.push_back({std::move(text), std::move(widget)});
    RequestRedraw();
}

void Form::SetItems(std::vector<FormItem> items) {
    items_ = std::move(items);
    RequestRedraw();
}

void Form::RemoveAll() {
    items_.clear();
    RequestRedraw();
}

void Form::SetSubmitText(std::string text) {
    submitText_ = std::move(text);
    RequestRedraw();
}

void Form::SetCancelText(std::string text) {
    cancelText_ = std::move(text);
    RequestRedraw();
}

void Form::syncButtons() {
    // The form owns the buttons, so their handlers hold it weakly; a strong pointer would be a
    // cycle that keeps it alive. A click reads the callback anew, so a replaced one takes effect
    // without a new button. If no shared_ptr owns the form, the weak pointer is empty and clicks
    // do nothing.
    std::weak_ptr<Widget> weak = weak_from_this();
    if (OnSubmit) {
        if (!submit_) {
            submit_ = NewButton(submitText_, [weak] {
                if (auto self = std::static_pointer_cast<Form>(weak.lock()); self && self->OnSubmit) self->OnSubmit();
            });
            submit_->SetImportance(Importance::High);
        }
        submit_->SetText(submitText_);
    } else {
        submit_.reset();
    }
    if (OnCancel) {
        if (!cancel_) {
            cancel_ = NewButton(cancelText_, [weak] {
                if (auto self = std::static_pointer_cast<Form>(weak.lock()); self && self->OnCancel) self->OnCancel();
            });
        }
        cancel_->SetText(cancelText_);
    } else {
        cancel_.reset();
    }
}

float Form::labelWidth() const {
    float widest = 0;
    for (const auto& item : items_) widest = std::max(widest, fonts::Measure(item.Text, {true, 0}).Width);
    return widest + 2 * labelPad();
}

Size Form::MinSize() {
    syncButtons();
    const float pad = theme::Padding();
    float widgetWidth = 0, height = 0;
    for (const auto& item : items_) {
        Size row = rowSize(item);
        widgetWidth = std::max(widgetWidth, row.Width);
        height += row.Height + pad;
    }
    // The loop added a gap below the last row too. Three 30-pixel rows with a gap of 4 give 3 * 34
    // - 4 = 98.
    if (!items_.empty()) height -= pad;
    Size total{labelWidth() + pad + widgetWidth, height};
    if (submit_ || cancel_) {
        float buttons = 0;
        if (submit_) buttons += submit_->MinSize().Width;
        if (cancel_) buttons += cancel_->MinSize().Width + (submit_ ? pad : 0);
        total.Width = std::max(total.Width, buttons);
        // Two gaps set the buttons off from the rows: with 30-pixel buttons, 98 grows by 2 * 4 +
        // 30 to 136.
        total.Height += (items_.empty() ? 0 : 2 * pad) + theme::WidgetHeight();
    }
    return total;
}

void Form::Draw(const Rect& area) {
    syncButtons();
    const float pad = theme::Padding();
    const float labels = labelWidth();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const std::vector<FormItem> items = items_;  // a handler may change the rows
    float y = area.Y;
    for (const auto& item : items) {
        const Size row = rowSize(item);
        // The label lines up with the first line of its widget.
        const float lineTop = y + (std::min(row.Height, theme::WidgetHeight()) - fonts::LineHeight({})) / 2;
        // Measured in the same bold style as in labelWidth, so the widest label fits its column
        // exactly.
        const float textWidth = fonts::Measure(item.Text, {true, 0}).Width;
        const Rect labelArea{area.X + labels - labelPad() - textWidth, lineTop, textWidth, fonts::LineHeight({})};
        detail::DrawText(list, {labelArea.X, labelArea.Y}, item.Text, {true, 0}, theme::Foreground());
        detail::RecordHit(this, "label", item.Text, labelArea, true);
        if (item.Widget) item.Widget->Render({area.X + labels + pad, y, area.Width - labels - pad, row.Height});
        y += row.Height + pad;
    }
    if (submit_ || cancel_) {
        // Buttons are placed from the right edge leftwards, submit outermost, and stay at the
        // bottom of an area taller than MinSize. Without a submit button, cancel takes the corner.
        float x = area.X + area.Width;
        const float buttonsY = area.Y + area.Height - theme::WidgetHeight();
        if (submit_) {
            const float w = submit_->MinSize().Width;
            x -= w;
            submit_->Render({x, buttonsY, w, theme::WidgetHeight()});
            x -= pad;
        }
        if (cancel_) {
            const float w = cancel_->MinSize().Width;
            x -= w;
            cancel_->Render({x, buttonsY, w, theme::WidgetHeight()});
        }
    }
}

std::shared_ptr<Form> NewForm(std::vector<FormItem> items) {
    auto form = std::make_shared<Form>();
    form->SetItems(std::move(items));
    return form;
}

}  // namespace toolkit
