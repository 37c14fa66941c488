#pragma once
// Toolkit frames without a window for tests that draw the kit's widgets or
// a page through a `Ui` and read back the vertices of the rendered frame.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/kit/ui.h"
#include "app/look/fonts.h"
#include "app/look/theme.h"
#include "platform/gui/gui_context.h"

namespace nb::test {

class UiFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // tests leave no files behind
        io.DisplaySize = ImVec2(1200, 800);
        io.DeltaTime = 1.0f / 60.0f;
        install_fonts(ctx, "sf-pro");
        theme = build_theme(default_app_settings());
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // Runs one frame that draws `body` in a borderless window and renders it.
    void frame(const std::function<void(Ui&)>& body) {
        ImGuiIO& io = ImGui::GetIO();
        if (ctx.fonts.needs_rebuild(1.0f)) ctx.fonts.rebuild(*io.Fonts, 1.0f);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ++ctx.frame;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        Ui ui{ctx, theme};
        body(ui);
        ImGui::End();
        ImGui::Render();
    }

    // The vertices of the last frame in `colour`, over every draw list.
    static std::vector<ImDrawVert> vertices_in(Color32 colour) {
        std::vector<ImDrawVert> out;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
                if (v.col == colour.word()) out.push_back(v);
            }
        }
        return out;
    }

    gui::GuiContext ctx;
    Theme theme;
};

}  // namespace nb::test
