// Sizes and positions of the widget layer, in pixels of the window's framebuffer
// (window units multiplied by the content scale).
#pragma once

#include <algorithm>

namespace toolkit {

struct Size {
    float Width = 0;
    float Height = 0;

    Size Max(const Size& other) const { return {std::max(Width, other.Width), std::max(Height, other.Height)}; }
    bool operator==(const Size&) const = default;
};

struct Pos {
    float X = 0;
    float Y = 0;

    bool operator==(const Pos&) const = default;
};

struct Rect {
    float X = 0;
    float Y = 0;
    float Width = 0;
    float Height = 0;

    Pos Min() const { return {X, Y}; }
    Pos Max() const { return {X + Width, Y + Height}; }
    Pos Center() const { return {X + Width / 2, Y + Height / 2}; }
    Size GetSize() const { return {Width, Height}; }
    bool Contains(Pos p) const { return p.X >= X && p.Y >= Y && p.X < X + Width && p.Y < Y + Height; }
    // The rectangle shrunk by `inset` on every side (never below zero size).
    Rect Inset(float inset) const {
        return {X + inset, Y + inset, std::max(0.0f, Width - 2 * inset), std::max(0.0f, Height - 2 * inset)};
    }
    bool operator==(const Rect&) const = default;
};

}  // namespace toolkit
