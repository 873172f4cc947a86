// What a window's last frame handed to the renderer: vertices, triangles, draw calls, and the
// pixels its triangles cover over the window's area (overdraw: llvmpipe shades and blends each
// covered pixel once per triangle over it). Read after the frame, before the next one begins.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "toolkit/loop.h"
#include "toolkit/window.h"

namespace guibench {

// Turns the draw data that ImGui holds for a window's last frame into figures. LastFrameStats sums
// it up into a DrawStats, and PrintLargeFills lists the single triangles behind a high cover. Both
// walk from draw lists to commands to index triples. Both make the window's ImGui context current
// for the reading and put the previous one back before they return. Without valid draw data the
// first returns zeros and the second prints nothing.
struct DrawStats {
    int vertices = 0;
    int triangles = 0;
    int drawCalls = 0;
    double cover = 0;  // covered pixels (triangles inside their clip) over the window's pixels
};

// Prints the triangles of the last frame that cover more than `minPixels` each: where the
// overdraw is. Colours as 0xAABBGGRR.
inline void PrintLargeFills(toolkit::Window& window, float minPixels) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(toolkit::detail::WindowLoop::Context(window));
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && data->Valid && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            for (unsigned i = 0; !cmd.UserCallback && i + 2 < cmd.ElemCount; i += 3) {
                // A command's indices begin at IdxOffset in the index buffer its list shares, and
                // count from VtxOffset in the vertex buffer. With IdxOffset 300, VtxOffset 1000
                // and i = 6, an index of 4 read at position 306 means vertex 1004.
                const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset + i;
                const ImDrawVert& a = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx[0])];
                const ImDrawVert& b = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx[1])];
                const ImDrawVert& c = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx[2])];
                // Half the cross product of two edges; abs because the corners may run either way
                // round. (0,0), (10,0), (0,4) gives 40 / 2 = 20. The clip rectangle plays no part
                // here.
                const float area =
                    std::abs((b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) - (c.pos.x - a.pos.x) * (b.pos.y - a.pos.y)) / 2;
                if (area < minPixels) continue;
                // The colour is that of the first corner only; i / 3 is the triangle's number
                // within its command.
                std::printf("list %d cmd %p tri %u: %.0f px colour %08x at (%.0f,%.0f) (%.0f,%.0f) (%.0f,%.0f)\n", l,
                            static_cast<const void*>(&cmd), i / 3, static_cast<double>(area), a.col,
                            static_cast<double>(a.pos.x), static_cast<double>(a.pos.y), static_cast<double>(b.pos.x),
                            static_cast<double>(b.pos.y), static_cast<double>(c.pos.x), static_cast<double>(c.pos.y));
            }
        }
    }
    ImGui::SetCurrentContext(previous);
}

inline DrawStats LastFrameStats(toolkit::Window& window) {
    DrawStats stats;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(toolkit::detail::WindowLoop::Context(window));
    const ImDrawData* data = ImGui::GetDrawData();
    if (data && data->Valid) {
        double covered = 0;
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            stats.vertices += list->VtxBuffer.Size;
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                // Callback commands carry no triangles to read and empty ones draw nothing, so
                // neither counts as a draw call.
                if (cmd.UserCallback || cmd.ElemCount == 0) continue;
                ++stats.drawCalls;
                stats.triangles += static_cast<int>(cmd.ElemCount / 3);
                const ImVec4 clip = cmd.ClipRect;
                for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                    const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset + i;
                    const ImVec2 a = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx[0])].pos;
                    const ImVec2 b = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx[1])].pos;
                    const ImVec2 c = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx[2])].pos;
                    // Cuts the triangle's bounding box to the clip rectangle, whose x and y are
                    // the left and top edges and z and w the right and bottom. If no width or
                    // height is left, the triangle adds nothing to the cover, though it stays in
                    // the triangle count.
                    const float x0 = std::max(std::min({a.x, b.x, c.x}), clip.x);
                    const float x1 = std::min(std::max({a.x, b.x, c.x}), clip.z);
                    const float y0 = std::max(std::min({a.y, b.y, c.y}), clip.y);
                    const float y1 = std::min(std::max({a.y, b.y, c.y}), clip.w);
                    if (x1 <= x0 || y1 <= y0) continue;
                    covered += std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
                }
            }
        }
        const double area = static_cast<double>(data->DisplaySize.x) * data->DisplaySize.y;
        // Can exceed 1, as overlapping triangles each add their area: 960,000 covered pixels in an
        // 800 by 600 window give 2. A window without area gives 0 and avoids the division.
        stats.cover = area > 0 ? covered / area : 0;
    }
    ImGui::SetCurrentContext(previous);
    return stats;
}

}  // namespace guibench
