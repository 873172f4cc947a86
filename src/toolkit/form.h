// Rows of a label and a widget, with optional submit and cancel buttons under them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/button.h"
#include "toolkit/widget.h"

namespace toolkit {

struct FormItem {
    std::string Text;
    WidgetPtr Widget;
};

class Form : public Widget {
public:
    Form() = default;

    void Append(std::string text, WidgetPtr widget);
    void SetItems(std::vector<FormItem> items);
    const std::vector<FormItem>& Items() const { return items_; }
    void RemoveAll();

    // A submit button shows when OnSubmit is set, a cancel button when OnCancel is set.
    std::function<void()> OnSubmit;
    std::function<void()> OnCancel;
    void SetSubmitText(std::string text);
    void SetCancelText(std::string text);

    Size MinSize() override;
    void Draw(const Rect& area) override;

private:
    float labelWidth() const;
    void syncButtons();

    std::vector<FormItem> items_;
    std::string submitText_ = "Submit";
    std::string cancelText_ = "Cancel";
    std::shared_ptr<Button> submit_;
    std::shared_ptr<Button> cancel_;
};

std::shared_ptr<Form> NewForm(std::vector<FormItem> items = {});

}  // namespace toolkit
