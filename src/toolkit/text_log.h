// A multi-line text view without wrapping, fed by appends: the output of a process as it
// arrives. Long lines run past the right edge and the view scrolls both ways; only the lines
// on screen are drawn, so a view of many thousand lines costs what a short one does. It
// follows the end while it is scrolled to the end, and stays put once the user scrolled up.
// It looks and acts as an ordinary editable entry: a tap starts an edit of the whole text, and
// the next Append or SetText drops that edit and shows the appended text again.
// States: showing (the appended text) -> tapped: editing (a copy the user changes) -> Append or
// SetText: showing. User-interface thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/widget.h"

namespace toolkit {

class TextLog : public Widget {
public:
    TextLog() = default;

    // Replaces the whole text (and a user's edit).
    void SetText(std::string text);
    // Adds `text` at the end (a user's edit is dropped). It may hold several lines; a last
    // line without its line end is continued by the next Append.
    void Append(std::string_view text);
    // What the view shows: the text given, or the user's edit of it.
    const std::string& Text() const { return editing_ ? edit_ : text_; }
    // Lines of the given text: one more than its line ends.
    size_t LineCount() const { return starts_.size(); }
    bool Editing() const { return editing_; }
    // Rows a view asks room for.
    void SetMinRows(int rows);
    // Without a fill only the entry's outline is drawn: for a view that fills its window, where
    // the fill would only repeat the window's edge and costs a software renderer a full-window
    // blend per frame.
    void SetFilled(bool filled);

    Size MinSize() override;
    void Draw(const Rect& area) override;
    // Starts the editor with the keyboard in it, as a tap on the text does.
    bool Activate(int part) override;

private:
    void indexFrom(size_t line);
    std::string_view line(size_t index) const;
    void drawLines(const Rect& area);
    void drawEditor(const Rect& area);

    std::string text_;
    std::vector<size_t> starts_{0};  // where each line of text_ begins
    size_t widest_ = 0;              // the line with the most bytes
    float widestWidth_ = -1;         // its width in pixels; negative: measure again
    int minRows_ = 10;
    bool filled_ = true;

    std::string edit_;
    bool editing_ = false;
    bool focusEditor_ = false;  // give the editor the keyboard in its first frame
    bool dropEdit_ = false;     // the editor's widget must give up an edit still active

    bool follow_ = true;  // keep the end in view
    float lastScrollY_ = 0;
};

using TextLogPtr = std::shared_ptr<TextLog>;

TextLogPtr NewTextLog();

}  // namespace toolkit
