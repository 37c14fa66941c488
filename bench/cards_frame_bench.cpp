// What one frame of the library's grid and list costs the interface thread
// while the view scrolls: the cards and rows built and painted into the
// toolkit's vertex lists (without the renderer), for 500 and 5,000 sounds.
// The window's own figure, renderer included, is bench/cards_bench.sh.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/kit/ui.h"
#include "app/look/fonts.h"
#include "app/look/theme.h"
#include "app/model/app.h"
#include "app/pages/library/sound_views.h"
#include "platform/gui/gui_context.h"

namespace {

using namespace nb;

constexpr float kWidth = 1400.0f;
constexpr float kHeight = 900.0f;
const char* kCategories[] = {"Ambience", "Foley", "Transitions", "Cinematic", "UI / Digital", "Musical", "Realistic"};

std::vector<ui::Sound> sounds(int count) {
    std::vector<ui::Sound> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ui::Sound& s = out[std::size_t(i)];
        s.id = i + 1;
        s.name = "Sound " + std::to_string(i + 1) + " Heavy Whoosh";
        s.category = kCategories[i % 7];
        s.tags = {"loud", "outdoor", "tag" + std::to_string(i % 5)};
        s.duration = 0.5 + (i % 40) / 4.0;
        s.filepath = "/nowhere/sound-" + std::to_string(i + 1) + ".mp3";
        std::vector<float> peaks(200);
        for (int j = 0; j < 200; ++j) peaks[std::size_t(j)] = float((i * 37 + j * 53) % 97) / 100.0f;
        s.waveform_data = std::move(peaks);
    }
    return out;
}

struct Frames {
    gui::GuiContext ctx;
    App app{make_backend(nullptr, {})};

    Frames(int count, const std::string& mode) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 1.0f / 60.0f;
        install_fonts(ctx, "sf-pro");
        // Textures are made as in the window (painted images included), with no renderer behind them.
        ctx.texture_uploader = {[](int, int) { return 1u; }, [](std::uint32_t, int, int, int, int, const std::uint8_t*) {}};
        app.settings.view_mode = mode;
        app.settings.card_stagger = false;
        app.theme = build_theme(app.settings);
        app.sounds = sounds(count);
        app.sounds_loading = false;
        // Two frames reserve the fonts the cards use; the atlas is built for them.
        for (int i = 0; i < 2; ++i) {
            if (ctx.fonts.needs_rebuild(1.0f)) ctx.fonts.rebuild(*io.Fonts, 1.0f);
            unsigned char* pixels = nullptr;
            int w = 0, h = 0;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
            frame(0.0f);
        }
    }
    ~Frames() { ImGui::DestroyContext(); }

    // One frame with the wheel turned by `wheel` notches over the body; gives
    // what it painted.
    const ImDrawData& frame(float wheel) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(900.0f, 500.0f);
        io.MouseWheel = wheel;
        ctx.time += 1.0 / 60.0;
        ++ctx.frame;
        app.clock = app.frame_time = ctx.time;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        Ui ui{ctx, app.theme};
        draw_sound_views(app, ui, Rect{250.0f, 100.0f, kWidth - 10.0f, kHeight - 10.0f});
        ImGui::End();
        ImGui::Render();
        return *ImGui::GetDrawData();
    }
};

// Scrolls down by one notch a frame, back to the top after 150 notches.
void BM_ScrollingFrame(benchmark::State& state, const std::string& mode) {
    Frames frames(int(state.range(0)), mode);
    int n = 0;
    long vertices = 0, triangles = 0;
    for (auto _ : state) {
        const ImDrawData& data = frames.frame(n++ % 150 == 149 ? 1000.0f : -1.0f);
        vertices += data.TotalVtxCount;
        triangles += data.TotalIdxCount / 3;
    }
    state.counters["vertices"] = benchmark::Counter(double(vertices), benchmark::Counter::kAvgIterations);
    state.counters["triangles"] = benchmark::Counter(double(triangles), benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(BM_ScrollingFrame, grid, std::string("grid"))->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrollingFrame, list, std::string("list"))->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
