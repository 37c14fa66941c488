// The Converter page's pure pieces: download ids, labels and facts, the
// queue's clearing, what keeps its room at the narrowest window, and the file
// dialog through a stand-in dialog program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/kit/draw.h"
#include "app/layout/page_layout.h"
#include "app/pages/converter/conversion_panel.h"
#include "app/pages/converter/converter_page.h"
#include "app/pages/converter/download_row.h"
#include "app/pages/converter/downloads_list.h"
#include "app/pages/converter/queue_card.h"
#include "core/core_state.h"
#include "core/paths.h"
#include "platform/file_dialog.h"
#include "platform/gui/script_targets.h"
#include "support/media_tools.h"
#include "support/test_support.h"
#include "window/ui_frame_fixture.h"

namespace nb {
namespace {

TEST(DownloadSoundId, IsNegativeAndFollowsTheUtf16Hash) {
    EXPECT_EQ(download_sound_id(""), -1);
    EXPECT_EQ(download_sound_id("a"), -98);
    EXPECT_EQ(download_sound_id("ab"), -3106);
    // "é" is one UTF-16 unit (233), "𝄞" two surrogates (0xD834, 0xDD1E).
    EXPECT_EQ(download_sound_id("\u00E9"), -234);
    EXPECT_EQ(download_sound_id("\U0001D11E"), -(std::int64_t(0xD834) * 31 + 0xDD1E + 1));
    // A hash of exactly -2^31 gives -(2^31 + 1): the magnitude is unsigned.
    for (const char* name : {"clip.wav", "a much longer file name of a download.m4a"}) {
        EXPECT_LT(download_sound_id(name), 0) << name;
    }
}

TEST(DownloadPreviewSound, TakesTheNameBeforeTheLastDot) {
    struct Case {
        const char* file;
        const char* name;
    } cases[] = {{"take.two.wav", "take.two"}, {"noext", "noext"}, {"a.mp3", "a"}};
    for (const auto& c : cases) {
        ui::DownloadFile d;
        d.name = c.file;
        d.path = std::string("/x/") + c.file;
        d.size = 12.0;
        d.created_at = "2026-01-02";
        const ui::Sound s = download_preview_sound(d);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.filename, c.file);
        EXPECT_EQ(s.category, "Download");
        EXPECT_EQ(s.id, download_sound_id(c.file));
        EXPECT_EQ(s.created_at, "2026-01-02");
    }
}

TEST(ConverterLabels, FollowCountsAndFormats) {
    EXPECT_EQ(convert_button_label(0, false), "Convert");
    EXPECT_EQ(convert_button_label(1, false), "Convert 1 link");
    EXPECT_EQ(convert_button_label(3, false), "Convert 3 links");
    EXPECT_EQ(convert_button_label(3, true), "Converting\u2026");
    EXPECT_EQ(convert_again_label("mp3"), "Convert to MP3");
    EXPECT_EQ(convert_again_label("m4a"), "Convert to M4A");
    EXPECT_EQ(convert_again_label("flac"), "Convert to WAV");
    EXPECT_EQ(file_format_description("other"), file_format_description("wav"));
    EXPECT_NE(file_format_description("mp3"), file_format_description("wav"));
    ui::DownloadFile d;
    d.format = "mp3";
    EXPECT_EQ(download_format_fact(d), "MP3");
    d.bitrate = "192";
    EXPECT_EQ(download_format_fact(d), "MP3 \u00B7 192k");
}

TEST(QueueCard, ClearingFinishedKeepsRunningRowsInOrder) {
    std::vector<ui::ConvertJob> jobs;
    for (auto [id, status] : std::vector<std::pair<std::string, std::string>>{
             {"a", "running"}, {"err-1", "error"}, {"b", "pending"}, {"c", "done"}, {"d", "downloading"}}) {
        ui::ConvertJob j;
        j.id = id;
        j.status = status;
        jobs.push_back(j);
    }
    clear_finished_jobs(jobs);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].id, "a");
    EXPECT_EQ(jobs[1].id, "b");
    EXPECT_EQ(jobs[2].id, "d");
}

TEST(ConfirmDialog, ARowNamesItsFileAndASelectionCountsItsFiles) {
    App app(make_backend(nullptr, {}));
    ask_delete_download(app, "x.wav");
    ASSERT_TRUE(app.dialog);
    EXPECT_EQ(app.dialog->title, "Delete download?");
    EXPECT_EQ(app.dialog->message, "\u201Cx.wav\u201D will be permanently deleted from the downloads folder.");
    EXPECT_EQ(app.dialog->confirm_label, "Delete");
    EXPECT_EQ(app.dialog->action.names, std::vector<std::string>{"x.wav"});

    struct Case {
        std::vector<std::string> names;
        const char* message;
        const char* confirm;
    } cases[] = {
        // A selection of one keeps the selection's wording, in the singular.
        {{"x.wav"}, "1 file will be permanently deleted from the downloads folder.", "Delete 1"},
        {{"a", "b", "c"}, "3 files will be permanently deleted from the downloads folder.", "Delete 3"},
    };
    for (const auto& c : cases) {
        ask_delete_downloads(app, c.names);
        ASSERT_TRUE(app.dialog);
        EXPECT_EQ(app.dialog->title, "Delete downloads?");
        EXPECT_EQ(app.dialog->message, c.message);
        EXPECT_EQ(app.dialog->confirm_label, c.confirm);
        EXPECT_EQ(app.dialog->action.kind, DialogKind::ConfirmDeleteDownloads);
        EXPECT_EQ(app.dialog->action.names, c.names);
    }

    // With a library, the folder where the converter really puts its files.
    test::TempDir dir;
    auto core = create_core_state(app_paths_for_root(dir.file("home")));
    ASSERT_TRUE(core) << core.error();
    App with_library(make_backend(*core, {}));
    ask_delete_download(with_library, "x.wav");
    ASSERT_TRUE(with_library.dialog);
    EXPECT_EQ(with_library.dialog->message,
              "\u201Cx.wav\u201D will be permanently deleted from " + dir.file("home") + "/downloads.");
}

class ConverterPageFrame : public test::UiFrameTest {
protected:
    // What the last frame drew in `colour` inside `band`.
    struct Drawn {
        int vertices = 0;
        float min_x = 1e9f, min_y = 1e9f, max_x = -1e9f;
    };
    static Drawn drawn_in(Color32 colour, const Rect& band) {
        Drawn d;
        for (const ImDrawVert& v : vertices_in(colour)) {
            if (v.pos.x < band.min_x || v.pos.x > band.max_x || v.pos.y < band.min_y || v.pos.y > band.max_y) continue;
            d.vertices += 1;
            d.min_x = std::min(d.min_x, v.pos.x), d.min_y = std::min(d.min_y, v.pos.y);
            d.max_x = std::max(d.max_x, v.pos.x);
        }
        return d;
    }
    // The page beside the sidebar in the narrowest window (900 px), `height` high.
    static Rect narrowest_page(const AppSettings& settings, bool floating, float height) {
        return compute_window_layout(settings, floating, false, Rect{0, 0, 900, height}).content;
    }
};

TEST_F(ConverterPageFrame, RunningJobsSpinInWhiteOnADarkAccent) {
    App app(make_backend(nullptr, {}));
    app.settings.accent_color = "#2A2A33";
    app.theme = build_theme(app.settings);
    ASSERT_TRUE(is_dark_rgb(app.theme.accent_rgb));
    theme = app.theme;
    app.converter.downloads_requested = true;  // no list request from these frames
    // The white drawn with two jobs in a status, the page otherwise the same.
    auto white_with = [&](const char* status) {
        app.converter.convert_jobs.clear();
        for (const char* id : {"a", "b"}) {
            ui::ConvertJob job;
            job.id = id;
            job.url = "https://example.com/clip";
            job.status = status;
            app.converter.convert_jobs.push_back(job);
        }
        frame([&](Ui& ui) { draw_converter_page(app, ui, Rect{0, 0, 1200, 800}); });
        return vertices_in(kit::white(0.9f)).size();
    };
    const std::size_t finished = white_with("done");
    const std::size_t running = white_with("running");
    // Three spinners more (the "2 converting" pill and two queue rows), each
    // a quarter turn of 13 points whose solid core has two vertices a point.
    EXPECT_GE(running - std::min(running, finished), 3u * 13u * 2u);
}

TEST_F(ConverterPageFrame, AnExpandedRowsButtonsStayInsideTheRowAtEveryWidth) {
    App app(make_backend(nullptr, {}));
    theme = app.theme;
    app.script.emplace();  // the buttons register where they were drawn
    app.converter.downloads_requested = true;
    app.converter.file_format = "wav";  // an mp3 download then shows every button
    ui::DownloadFile d;
    d.name = "a long title from a channel.mp3";
    d.path = "/nowhere/" + d.name;
    d.format = "mp3";
    d.size = 8612;
    d.created_at = "2026-12-15 12:00:00";
    app.converter.download_files = {d};
    app.converter.expanded_download = d.name;
    const char* ids[] = {"act-add", "act-resolve", "act-align", "act-convert", "act-show", "act-delete"};
    // Page widths from a wide window down to the narrowest window (900 px) beside the sidebar.
    for (const float width : {1200.0f, 900.0f, 800.0f, 700.0f, 640.0f}) {
        SCOPED_TRACE(width);
        const Rect page{0, 0, width, 800};
        frame([&](Ui& ui) { draw_converter_page(app, ui, page); });
        float last = -1.0f;
        for (const char* id : ids) {
            const auto at = gui::script_target(std::string("converter-") + id);
            ASSERT_TRUE(at) << id;
            // A small button is at least 33 px wide, and the line keeps at least 2 px between buttons.
            EXPECT_GE(at->first - last, last < 0 ? 0.0f : 35.0f - 0.01f) << id;
            EXPECT_LE(at->first + 16.5f, width) << id;
            last = at->first;
        }
    }
}

TEST_F(ConverterPageFrame, AtTheNarrowestWindowTheDownloadsTitleAndTheSelectionCountKeepTheirRoomWithEveryTextSize) {
    struct Case {
        const char* font_size;
        int files;     // all selected
        float height;  // of the window; a short one scrolls the list, whose bar takes room
    };
    for (const Case c : {Case{"default", 1, 900}, Case{"large", 1, 900}, Case{"large", 5, 600}, Case{"large", 12, 600}}) {
        App app(make_backend(nullptr, {}));
        app.settings.font_size = c.font_size;
        app.converter.downloads_requested = true;
        for (int i = 0; i < c.files; ++i) {
            ui::DownloadFile d;
            d.name = "door slam " + std::to_string(i) + ".wav";
            d.path = "/nowhere/" + d.name;
            d.format = "wav";
            app.converter.download_files.push_back(d);
            app.converter.selected_downloads.insert(d.name);
        }
        app.converter.selecting_downloads = true;
        app.theme = build_theme(app.settings);
        theme = app.theme;
        // Inks of their own for the title (in the text colour) and the count (in the accent).
        theme.text = Color32{3, 5, 7, 255};
        theme.accent = Color32{9, 11, 13, 255};
        // "12 selected" or "12": the glyphs of the count whole, with or without its word.
        const int digits = int(std::to_string(c.files).size());
        // From the narrowest window (900 px) to a little wider, where the
        // buttons close up against the count to the last fraction of a pixel.
        for (float window_width = 900.0f; window_width <= 940.0f; window_width += 0.25f) {
            SCOPED_TRACE(std::string(c.font_size) + ", " + std::to_string(c.files) + " files, " +
                         std::to_string(window_width) + " px");
            // The page is laid out in points: the window's size over the zoom of the text size.
            const float zoom = app.theme.text_size / 14.0f;
            const Rect page =
                compute_window_layout(app.settings, true, false, Rect{0, 0, window_width / zoom, c.height / zoom})
                    .content;
            // The second frame as the user sees it: a list taller than its card
            // shows its scroll bar from the frame after the one that measured it.
            for (int i = 0; i < 2; ++i) frame([&](Ui& ui) { draw_converter_page(app, ui, page); });
            // The downloads card: right of the 320-px column, under the page's 92-px header.
            const float card_left = page.min_x + 20.0f + 320.0f + 14.0f, card_top = page.min_y + 92.0f;
            const Rect header{card_left, card_top, page.max_x, card_top + 54.0f};
            // Under the card's header and the list's 42-px header: the selection bar.
            const Rect bar{card_left, card_top + 96.0f, page.max_x, card_top + 146.0f};

            ASSERT_EQ(drawn_in(theme.text, header).vertices, 9 * 4) << "all nine letters of the title";
            const Drawn count = drawn_in(theme.accent, bar);
            ASSERT_TRUE(count.vertices == (digits + 8) * 4 || count.vertices == digits * 4)
                << count.vertices / 4 << " glyphs";
            const Drawn add = drawn_in(kit::white(0.048f), bar);
            const Drawn remove = drawn_in(scale_brightness(theme.contrast, color_with_alpha(kDangerRed, 0.10f)), bar);
            ASSERT_GT(add.vertices, 0);
            ASSERT_GT(remove.vertices, 0);
            ASSERT_LT(count.max_x, std::min(add.min_x, remove.min_x)) << "the count ends before the buttons";
        }
    }
}

TEST_F(ConverterPageFrame, TheEmptyQueuesTileStaysUnderTheQueuesHeaderOnAShortPage) {
    App app(make_backend(nullptr, {}));
    app.converter.downloads_requested = true;
    app.settings.layout_style = "classic";
    app.theme = build_theme(app.settings);
    theme = app.theme;
    const Rect page = narrowest_page(app.settings, false, 600);
    float divider = 0.0f;
    frame([&](Ui& ui) { draw_converter_page(app, ui, page); });
    // The queue's header divider: the lowest hairline across the left column.
    for (const ImDrawVert& v : vertices_in(kit::white(0.062f))) {
        if (v.pos.x < page.min_x + 100.0f && v.pos.y > divider) divider = v.pos.y;
    }
    ASSERT_GT(divider, page.min_y + 300.0f) << "under the New conversion card";
    // The tile's 1-px border.
    const Drawn tile = drawn_in(kit::white(0.09f), Rect{page.min_x, divider - 60.0f, page.min_x + 320.0f, page.max_y});
    ASSERT_GT(tile.vertices, 0);
    EXPECT_GE(tile.min_y, divider + 8.0f);
}

TEST_F(ConverterPageFrame, TheEmptyQueueShowsItsTileTitleAndCaptionWholeOrNotAtAll) {
    App app(make_backend(nullptr, {}));
    app.settings.layout_style = "classic";
    app.theme = build_theme(app.settings);
    theme = app.theme;
    // Inks of their own for the title and the caption.
    theme.text2 = Color32{3, 5, 7, 255};
    theme.text4 = Color32{9, 11, 13, 255};
    const int title_glyphs = 17, caption_glyphs = 28;  // "Nothing in the queue", "Paste a link or drop a file to start"
    struct Case {
        float list_height;  // under the card's 46-px header
        bool shown;
    };
    for (const Case c : {Case{30, false}, Case{41, true}, Case{100, true}, Case{124, true}, Case{300, true}}) {
        SCOPED_TRACE(c.list_height);
        const float top = 100.0f;
        const Rect column{20.0f, 0.0f, 340.0f, top + 46.0f + c.list_height};
        const Rect list{column.min_x, top + 46.0f, column.max_x, column.max_y};
        frame([&](Ui& ui) { draw_queue_card(app, ui, column, top); });
        const Drawn title = drawn_in(theme.text2, Rect{0, 0, 1200, 800});
        const Drawn caption = drawn_in(theme.text4, Rect{0, 0, 1200, 800});
        EXPECT_EQ(title.vertices, c.shown ? title_glyphs * 4 : 0);
        EXPECT_EQ(caption.vertices, c.shown ? caption_glyphs * 4 : 0);
        // Every glyph and the tile's 1-px border inside the list.
        EXPECT_EQ(drawn_in(theme.text2, list).vertices, title.vertices);
        EXPECT_EQ(drawn_in(theme.text4, list).vertices, caption.vertices);
        const Drawn border = drawn_in(kit::white(0.09f), Rect{0, 0, 1200, 800});
        EXPECT_EQ(border.vertices > 0, c.shown);
        EXPECT_EQ(drawn_in(kit::white(0.09f), list).vertices, border.vertices);
    }
}

TEST_F(ConverterPageFrame, AnActionLineGivesUpLabelsThenSpaceToStayWithinItsWidth) {
    auto line = [](Icon icon, const char* label, ButtonKind kind) {
        ButtonSpec b;
        b.icon = icon;
        b.label = label;
        b.kind = kind;
        b.small = true;
        return b;
    };
    const std::vector<ButtonSpec> row = {
        line(Icon::Plus, "Add to library", ButtonKind::Primary), line(Icon::Download, "Add to Resolve", ButtonKind::Secondary),
        line(Icon::Wand, "Add & Auto-Align", ButtonKind::Secondary), line(Icon::Loop, "Convert to WAV", ButtonKind::Secondary),
        line(Icon::Folder, "Show in Files", ButtonKind::Secondary), line(Icon::Trash, "Delete", ButtonKind::Danger)};
    struct Case {
        float width;
        std::size_t labelled;  // buttons that keep their labels
        bool full_gap;
    };
    // The details of a row in a wide window, at the default size, and at
    // the narrowest window with the sidebar open.
    for (const Case c : {Case{900, 6, true}, Case{600, 2, true}, Case{260, 0, true}, Case{227, 0, false}}) {
        SCOPED_TRACE(c.width);
        std::vector<ButtonSpec> buttons = row;
        float gap = 0.0f, total = 0.0f;
        frame([&](Ui& ui) {
            gap = fit_action_line(ui, buttons, c.width);
            for (const ButtonSpec& b : buttons) total += pill_button_width(ui, b);
        });
        total += gap * float(buttons.size() - 1);
        EXPECT_LE(total, c.width);
        EXPECT_EQ(gap == 8.0f, c.full_gap) << gap;
        std::size_t labelled = 0;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (!buttons[i].label.empty()) {
                ++labelled;
                EXPECT_EQ(buttons[i].tooltip, row[i].tooltip);
            } else {
                // A button without its label still names itself when hovered.
                ASSERT_TRUE(buttons[i].tooltip) << i;
                EXPECT_EQ(buttons[i].tooltip->rfind(row[i].label, 0), 0u) << *buttons[i].tooltip;
            }
        }
        EXPECT_EQ(labelled, c.labelled);
    }
}

class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = getenv("PATH");
        saved_path_ = path ? path : "";
    }
    void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }
    // A stand-in dialog program that records its arguments and answers as told.
    void install(const std::string& body) {
        test::write_script(dir.file("bin/zenity"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.file("args.txt") +
                                                      "'\n" + body);
        setenv("PATH", (dir.file("bin") + ":" + saved_path_).c_str(), 1);
    }
    platform::FileDialogSpec desc() {
        platform::FileDialogSpec s;
        s.title = "Choose files to convert";
        s.filter_name = "Audio and video";
        s.extensions = {"mp3", "MP3"};
        s.multiple = true;
        return s;
    }
    test::TempDir dir;
    std::string saved_path_;
};

TEST_F(FileDialogTest, GivesTheChosenPathsOrNoneWhenCancelled) {
    install("printf '/a/one b.mp3\\n/c/two.MP3\\n'\n");
    auto chosen = platform::choose_files(desc());
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    ASSERT_TRUE(*chosen);
    EXPECT_EQ(**chosen, (std::vector<std::string>{"/a/one b.mp3", "/c/two.MP3"}));
    EXPECT_EQ(test::read_file(dir.file("args.txt")),
              "--file-selection\n--title=Choose files to convert\n--separator=\n\n--multiple\n"
              "--file-filter=Audio and video | *.mp3 *.MP3\n");

    install("exit 1\n");
    auto cancelled = platform::choose_files(desc());
    ASSERT_TRUE(cancelled.ok());
    EXPECT_FALSE(*cancelled);

    install("exit 5\n");
    EXPECT_FALSE(platform::choose_files(desc()).ok());
}

TEST_F(FileDialogTest, AMissingDialogProgramIsAnError) {
    setenv("PATH", dir.file("empty").c_str(), 1);
    auto chosen = platform::choose_files(desc());
    ASSERT_FALSE(chosen.ok());
    EXPECT_NE(chosen.error().find("zenity"), std::string::npos);
}

}  // namespace
}  // namespace nb
