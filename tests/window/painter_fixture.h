#pragma once
// A toolkit frame without a window, for tests that look at the vertices a
// painter adds: the fixture's `painter` is the frame's background draw list.
#include <gtest/gtest.h>
#include <imgui.h>

namespace nb::test {

class PainterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // tests leave no files behind
        io.DisplaySize = ImVec2(1000, 800);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
        painter = ImGui::GetBackgroundDrawList();
    }
    void TearDown() override {
        ImGui::EndFrame();
        ImGui::DestroyContext();
    }
    ImDrawList* painter = nullptr;
};

}  // namespace nb::test
