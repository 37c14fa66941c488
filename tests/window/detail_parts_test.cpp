// The detail panel, the confirmation dialog and the sound menu without a
// window: the panel's buffers, tags and trim range, how replies merge into
// it, what shows through its surface, what the dialog sends, and where the
// menu opens.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "core/transport.h"
#include "app/model/confirm_dialog.h"
#include "app/model/detail.h"
#include "app/model/library_requests.h"
#include "app/panels/detail_panel/detail_panel.h"
#include "app/panels/sound_menu.h"
#include "app/pages/settings/cards/look_rules.h"
#include "core/sound_time/trim_handles.h"
#include "platform/gui/soft_raster.h"
#include "window/ui_frame_fixture.h"

namespace nb {
namespace {

using test::AppFixture;
using test::reply_of;
using test::sound_json;

// Builds a sound through the same JSON parser the app uses, then overrides two fields. The parse
// result is dereferenced without a check, so sound_json must give a body the parser accepts. Each
// sound made here carries the single tag "rain" until a test changes it.
ui::Sound sound_of(std::int64_t id, const std::string& name, double duration = 3.0) {
    ui::Sound s = *ui::sound_from_json(sound_json(id, name));
    s.duration = duration;
    s.tags = {"rain"};
    return s;
}

// Two functions with different rules are checked side by side. can_add_tag looks just for
// something other than spaces and tabs, while add_new_tag also refuses a tag the sound has. So
// "rain" passes the first and fails the second, and its text stays in the field.
TEST(DetailTags, AddingTrimsAndRefusesExactDuplicates) {
    struct Case {
        const char* name;
        std::string typed;
        bool added;
        std::vector<std::string> tags;
        std::string left_in_field;
    };
    const std::vector<Case> cases = {
        {"spaces around are dropped", "  thunder \t", true, {"rain", "thunder"}, ""},
        {"exact duplicate stays in the field", "rain", false, {"rain"}, "rain"},
        {"case differs: a new tag", "Rain", true, {"rain", "Rain"}, ""},
        {"only spaces", "   ", false, {"rain"}, "   "},
        {"commas make one tag", "a, b", true, {"rain", "a, b"}, ""},
    };
    for (const auto& c : cases) {
        // A fresh state for each case, so a tag added by one row cannot turn up as a duplicate in
        // the next.
        DetailState d = new_detail_state(sound_of(1, "Door"), 0.0);
        d.new_tag = c.typed;
        // The expected answer is worked out from the typed text, not taken from c.added, because
        // the duplicate "rain" can be offered and still be refused.
        EXPECT_EQ(can_add_tag(d), c.typed.find_first_not_of(" \t") != std::string::npos) << c.name;
        EXPECT_EQ(add_new_tag(d), c.added) << c.name;
        EXPECT_EQ(d.edit_tags, c.tags) << c.name;
        // An accepted tag empties the field. A refused one leaves the text exactly as typed, with
        // its spaces.
        EXPECT_EQ(d.new_tag, c.left_in_field) << c.name;
        // A refusal must not mark the panel as having unsaved edits, since the tag list did not
        // change.
        EXPECT_EQ(d.dirty, c.added) << c.name;
    }
    DetailState d = new_detail_state(sound_of(1, "Door"), 0.0);
    // Index 5 is past the one tag the sound has: the call must leave both the list and dirty
    // alone. Index 0 then removes the last tag, and an empty list is a valid edit.
    remove_tag(d, 5);
    EXPECT_FALSE(d.dirty);
    remove_tag(d, 0);
    EXPECT_TRUE(d.edit_tags.empty());
    EXPECT_TRUE(d.dirty);
}

// Each setter limits its own end against the other end and the sound's bounds, keeping 0.05 s
// between them. With 0 to 3.0, a start of 5.0 becomes 3.0 - 0.05 = 2.95; with a start of 1.0, an
// end of 0.2 becomes 1.05.
TEST(DetailTrim, SlidersKeepTheRangeInsideTheSound) {
    struct Case {
        const char* name;
        double duration;
        double start, end;  // before
        bool move_start;
        double value;
        double want_start, want_end;
    };
    const std::vector<Case> cases = {
        {"start past the end stops 0.05 before it", 3.0, 0.0, 3.0, true, 5.0, 2.95, 3.0},
        {"start below 0", 3.0, 1.0, 3.0, true, -1.0, 0.0, 3.0},
        {"end below the start stops 0.05 after it", 3.0, 1.0, 3.0, false, 0.2, 1.0, 1.05},
        {"end past the duration", 3.0, 0.0, 2.0, false, 9.0, 0.0, 3.0},
        {"a sound shorter than 0.05 s keeps its start", 0.04, 0.0, 0.04, true, 0.02, 0.0, 0.04},
        {"... and its end", 0.04, 0.0, 0.04, false, 0.01, 0.0, 0.04},
    };
    for (const auto& c : cases) {
        DetailState d = new_detail_state(sound_of(1, "Door", c.duration), 0.0);
        // The range is written directly, past the setters, so that each case starts from exactly
        // the numbers in its row.
        d.trim_start = c.start;
        d.trim_end = c.end;
        // In a 0.04 s sound the gap does not fit: 0.04 - 0.05 falls below 0 and 0 + 0.05 falls
        // past the end. Both setters must then leave the range at 0 to 0.04.
        if (c.move_start) set_trim_start(d, c.value);
        else set_trim_end(d, c.value);
        EXPECT_NEAR(d.trim_start, c.want_start, 1e-9) << c.name;
        EXPECT_NEAR(d.trim_end, c.want_end, 1e-9) << c.name;
    }
    DetailState d = new_detail_state(sound_of(1, "Door", 3.0), 0.0);
    EXPECT_FALSE(trim_range_edited(d));
    // Half a microsecond off the duration counts as rounding, not as an edit; the half second
    // below does count.
    d.trim_end = 3.0000005;
    EXPECT_FALSE(trim_range_edited(d));
    d.trim_end = 2.5;
    EXPECT_TRUE(trim_range_edited(d));
    d.trim_end = 3.0;
    // NaN makes every ordered comparison false, so a plain "differs by more than" test would call
    // this range untouched. It has to count as edited.
    d.trim_start = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(trim_range_edited(d));

    d.trim_start = 0.5;
    d.trim_end = 2.5;
    // The dialog's action carries the sound's id and the range itself, so the request can be built
    // from the action alone. The message shows the length kept: 2.5 - 0.5 = 2 s, written 0:02.
    const ConfirmDialog dialog = trim_confirm_dialog(d);
    EXPECT_EQ(dialog.title, "Apply trim?");
    EXPECT_EQ(dialog.message, "This replaces the original file with the 0:02 selection. It cannot be undone.");
    EXPECT_EQ(dialog.confirm_label, "Apply trim");
    EXPECT_EQ(dialog.action.kind, DialogKind::ConfirmTrim);
    EXPECT_EQ(dialog.action.sound_id, 1);
    EXPECT_DOUBLE_EQ(dialog.action.start, 0.5);
    EXPECT_DOUBLE_EQ(dialog.action.end, 2.5);
    EXPECT_TRUE(dialog.destructive);
    EXPECT_FALSE(dialog.busy);

    // JSON has no infinity, so an endless end is written as null. The base object carries the
    // sound's duration and file size along with the range.
    DialogAction endless = dialog.action;
    endless.end = std::numeric_limits<double>::infinity();
    EXPECT_EQ(json_dump(trim_request_body(endless)),
              R"({"id":1,"startTime":0.5,"endTime":null,"base":{"duration":3.0,"file_size":0.0}})");
}

// A handle snaps to the nearest hundredth unless the sound's end is nearer or the hundredth lies
// past the end. With a length of 2.5046, a place at 2.503 is 0.003 from 2.50 but 0.0016 from the
// end, so it gives the end; 2.502 is 0.002 from 2.50 and 0.0026 from the end, so it gives 2.50.
TEST(DetailTrim, AHandleStandsOnAHundredthOrAtTheSoundsEnd) {
    // Several fractions are written as a time over the length, so the time pointed at can be read
    // from the row. Fractions outside 0 to 1 stand for a pointer dragged beyond the slider.
    struct Case {
        const char* name;
        double fraction, length;
        double time;
    };
    const std::vector<Case> cases = {
        {"the last place is the end itself, not the hundredth before it", 1.0, 2.5046, 2.5046},
        {"... nor the one after it", 1.0, 2.5076, 2.5076},
        {"nearer the end than the nearest hundredth", 2.503 / 2.5046, 2.5046, 2.5046},
        {"nearer a hundredth than the end", 2.502 / 2.5046, 2.5046, 2.50},
        {"a hundredth rounded up stays before the end", 2.4951 / 2.5046, 2.5046, 2.50},
        {"a hundredth past the end is the end", 2.506 / 2.5076, 2.5076, 2.5076},
        {"the first place is the start", 0.0, 2.5046, 0.0},
        {"before the start", -0.2, 2.5046, 0.0},
        {"past the end", 1.3, 2.5046, 2.5046},
        {"in the middle, on a hundredth", 0.5, 3.0, 1.5},
        {"a sound shorter than a hundredth", 0.8, 0.004, 0.004},
        {"no length", 0.5, 0.0, 0.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(trim_handle_time(c.fraction, c.length), c.time, 1e-12) << c.name;
    // The end handle's place is the length as the sound lists it, to the
    // last bit, which the trim takes as the end of the audio.
    EXPECT_EQ(trim_handle_time(1.0f, 2.5046), 2.5046);
    EXPECT_TRUE(trim_reaches_the_end(trim_handle_time(1.0, 2.5046), 2.5046));
    // 2.50 lies 4.6 ms before the end. Taking it as the end would blur the two places the handle
    // can stand at.
    EXPECT_FALSE(trim_reaches_the_end(2.50, 2.5046));
}

// "foley" differs from the built-in "Foley" by case alone, so it is appended after the eight fixed
// options, whose order stays as it was. A sound's own category can thus still be shown as the
// chosen one.
TEST(DetailCategory, AnUnknownCategoryIsANinthOption) {
    EXPECT_EQ(category_options("Foley").size(), 8u);
    const auto options = category_options("foley");  // compared exactly
    ASSERT_EQ(options.size(), 9u);
    EXPECT_EQ(options.front(), "Ambience");
    EXPECT_EQ(options[4], "UI / Digital");
    EXPECT_EQ(options.back(), "foley");
}

TEST(DetailPanel, OpeningTheSameSoundKeepsTheEditsAndAnotherReplacesThemInPlace) {
    AppFixture f;
    App& app = *f.app;
    app.frame_time = 5.0;
    open_detail(app, sound_of(1, "Door"));
    ASSERT_TRUE(app.detail);
    EXPECT_DOUBLE_EQ(app.detail->opened_at, 5.0);
    // The name and the trim end are changed by hand, so both kinds of edit can be seen to survive
    // the second opening.
    app.detail->edit_name = "typed";
    mark_detail_edited(*app.detail);
    app.detail->trim_end = 2.0;

    app.frame_time = 6.0;
    // The id decides, not the content: the same id with a newer name leaves the shown sound and
    // its buffers as they are.
    open_detail(app, sound_of(1, "Door from the list"));
    EXPECT_EQ(app.detail->edit_name, "typed");
    EXPECT_EQ(app.detail->sound.name, "Door");
    EXPECT_DOUBLE_EQ(app.detail->trim_end, 2.0);

    // Another id replaces all the buffers, so nothing typed for the first sound can be saved to
    // the second. The trim end goes back to the new sound's full 3.0 s.
    open_detail(app, sound_of(2, "Glass"));
    EXPECT_EQ(app.detail->edit_name, "Glass");
    EXPECT_FALSE(app.detail->dirty);
    EXPECT_DOUBLE_EQ(app.detail->trim_end, 3.0);
    EXPECT_DOUBLE_EQ(app.detail->opened_at, 5.0) << "no second slide-in";

    close_detail(app);
    EXPECT_FALSE(app.detail);
    // Closing a panel that is already closed must do nothing.
    close_detail(app);
    EXPECT_FALSE(app.detail);
}

// The issue's two mends: text typed after Save survives the save's reply,
// and only the save's own reply ends the saving state.
TEST(DetailPanel, OnlyTheSavesOwnReplyEndsSavingAndTypingAfterSaveIsKept) {
    AppFixture f;
    App& app = *f.app;
    const std::int64_t id = f.add_sound("Door");
    ui::Sound stored = sound_of(id, "Door", 1.5);
    stored.tags.clear();  // as the library has it
    stored.library = f.library();
    // The list holds the same sound, so the test can see the save's reply reach the row as well as
    // the panel.
    app.sounds = {stored};

    // Saved as typed; nothing typed afterwards: the buffers follow the library.
    open_detail(app, stored);
    app.detail->edit_name = "Door slam";
    app.detail->edit_tags = {"wood", "heavy"};
    app.detail->edit_category = "Cinematic";
    mark_detail_edited(*app.detail);
    send_detail_save(app);
    EXPECT_TRUE(app.detail->saving);
    f.apply(2);  // the save, then the categories it asks for
    EXPECT_FALSE(app.detail->saving);
    EXPECT_TRUE(app.detail->saved);
    EXPECT_FALSE(app.detail->dirty);
    EXPECT_EQ(app.detail->sound.name, "Door slam");
    EXPECT_EQ(app.detail->sound.tags, (std::vector<std::string>{"wood", "heavy"}));
    EXPECT_EQ(app.detail->sound.category, "Cinematic");
    EXPECT_EQ(app.sounds[0].name, "Door slam");

    // Typed while the save runs: kept, and still unsaved.
    app.detail->edit_name = "Door slam 2";
    mark_detail_edited(*app.detail);
    // The request takes the name as it stands at this call, "Door slam 2". What is typed below is
    // not part of it, so the reply may update the sound but must not overwrite the buffer.
    send_detail_save(app);
    app.detail->edit_name = "Door slam 2, typed on";
    mark_detail_edited(*app.detail);
    f.apply(2);
    EXPECT_FALSE(app.detail->saving);
    EXPECT_EQ(app.detail->sound.name, "Door slam 2");
    EXPECT_EQ(app.detail->edit_name, "Door slam 2, typed on");
    EXPECT_TRUE(app.detail->dirty);

    // A favourite reply and a trim reply during a save leave it running; the
    // save's failure still shows.
    send_detail_save(app);
    // The sequence number of the running save, kept so that the failure further down can be given
    // as that save's own reply.
    const std::uint64_t seq = app.detail->save_seq;
    f.receive(1);  // the real reply is not applied: the test plays the order
    Json favourite = sound_json(id, "Door slam 2");
    favourite["is_favorite"] = true;
    // This reply has the same request kind and sound id as the running save, so those two cannot
    // tell them apart; the sequence number has to.
    handle_api_response(app, reply_of(f.change_of(RequestKind::SaveSound, id), 200, json_dump(favourite)));
    Json trimmed = sound_json(id, "Door slam 2");
    trimmed["duration"] = 1.0;
    // The trim's reply shortens the sound to 1.0 s, and the range in the panel must follow it
    // although a save is still running.
    handle_api_response(app, reply_of(f.change_of(RequestKind::TrimSound, id), 200, json_dump(trimmed)));
    EXPECT_TRUE(app.detail->saving);
    EXPECT_DOUBLE_EQ(app.detail->trim_end, 1.0);
    EXPECT_EQ(app.detail->edit_name, "Door slam 2, typed on");
    RequestTag failed = f.change_of(RequestKind::SaveSound, id);
    failed.seq = seq;
    handle_api_response(app, reply_of(failed, 500, R"({"error": "disk full"})"));
    EXPECT_FALSE(app.detail->saving);
    EXPECT_EQ(app.detail->save_error, "disk full");
    EXPECT_EQ(app.detail->edit_name, "Door slam 2, typed on");
    f.receive(2);  // the category reloads of the two sound replies
}

using DetailPanelFrame = test::UiFrameTest;

TEST_F(DetailPanelFrame, TheHeaderHidesThePageUnderItInASeeThroughLook) {
    App app(make_backend(nullptr, {}));
    apply_look_arctic(app.settings);
    app.theme = build_theme(app.settings);
    theme = app.theme;
    ASSERT_TRUE(theme.floating);
    ASSERT_LT(theme.glass_opacity, 0.6f) << "a look with see-through panels";
    open_detail(app, sound_of(1, "Door"));
    app.frame_time = 10.0;  // long after it opened: slid and faded in
    frame([&](Ui& ui) { show_detail_frame(app, ui); });
    const ImGuiWindow* window = ImGui::FindWindowByName("##detail-panel");
    ASSERT_NE(window, nullptr);
    const ImDrawList& list = *window->DrawList;
    // The rectangle and scale given here have to match the frame drawn above, or the sampled
    // points would miss the panel.
    const Rect panel = detail_geometry(app, Rect{0, 0, 1200, 800}, 1.0f).panel;
    // One pixel of the panel's surface painted over a black and over a white page.
    auto over = [&](float x, float y, std::uint8_t ground) {
        gui::RgbaImage pixel{1, 1, {ground, ground, ground, 255}};
        // The commands are painted in list order onto the same pixel, so later shapes blend over
        // earlier ones. Each command has its own offsets into the shared vertex and index buffers.
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            gui::rasterize_flat_triangles(list.VtxBuffer.Data + cmd.VtxOffset, list.IdxBuffer.Data + cmd.IdxOffset,
                                          cmd.ElemCount, int(x), int(y), pixel);
        }
        return pixel.pixels;
    };
    // Above the name's line, where the page's toolbar lies under the panel.
    const float x = center_x(panel), header_y = panel.min_y + 8.0f, body_y = panel.min_y + 120.0f;
    // An opaque surface gives the same pixel whatever lies under it. Comparing two grounds shows
    // this without naming a colour of the theme.
    EXPECT_EQ(over(x, header_y, 0), over(x, header_y, 255));
    // The body keeps its glass.
    EXPECT_NE(over(x, body_y, 0), over(x, body_y, 255));
}

TEST(ConfirmDialog, DeleteSoundAsksAndTheDecisionActs) {
    AppFixture f;
    App& app = *f.app;
    const std::int64_t id = f.add_sound("Door");
    ui::Sound door = sound_of(id, "Door");
    door.library = f.library();
    ask_delete_sound(app, door);
    ASSERT_TRUE(app.dialog);
    EXPECT_EQ(app.dialog->title, "Delete sound?");
    EXPECT_EQ(app.dialog->message,
              "\u201CDoor\u201D will be removed from your library and deleted from disk. This cannot be undone.");
    EXPECT_EQ(app.dialog->confirm_label, "Delete Sound");
    EXPECT_EQ(app.dialog->action.kind, DialogKind::ConfirmDeleteSound);

    apply_dialog_decision(app, DialogDecision::Cancel);
    EXPECT_FALSE(app.dialog);

    ask_delete_sound(app, door);
    apply_dialog_decision(app, DialogDecision::Confirm);
    ASSERT_TRUE(app.dialog);
    // After Confirm the dialog stays open and busy until the reply is handled. receive() hands the
    // reply over without applying it, so the test can look at it first.
    EXPECT_TRUE(app.dialog->busy);
    const auto replies = f.receive(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].tag.kind, RequestKind::DeleteSound);
    EXPECT_EQ(replies[0].response.status, 200);
    handle_api_response(app, replies[0]);
    EXPECT_FALSE(app.dialog) << "the reply closes it";
    f.receive(2);
}

// The two actions end differently. Replacing the library closes the dialog at once and leaves
// settings_importing to show the work; deleting downloads keeps the dialog open and busy, but
// clears the selection without waiting for the reply.
TEST(ConfirmDialog, ReplacingTheLibraryClosesAtOnceAndDeletingDownloadsEndsTheSelection) {
    AppFixture f;
    App& app = *f.app;
    DialogAction replace;
    replace.kind = DialogKind::ConfirmReplaceLibrary;
    // The archive does not exist. That is enough here, because the test checks which request went
    // out and not how it ended.
    replace.archive_path = f.dir.file("missing.zip");
    app.dialog = new_confirm_dialog("Replace your library?", "", "Replace library", replace);
    apply_dialog_decision(app, DialogDecision::Confirm);
    EXPECT_FALSE(app.dialog);
    EXPECT_TRUE(app.settings_importing) << "the archive import started";
    EXPECT_EQ(f.receive(1).at(0).tag.kind, RequestKind::ImportLibraryArchive);

    DialogAction downloads;
    downloads.kind = DialogKind::ConfirmDeleteDownloads;
    downloads.names = {"a.wav"};
    app.converter.selected_downloads = {"a.wav"};
    app.converter.selecting_downloads = true;
    app.dialog = new_confirm_dialog("Delete download?", "", "Delete", downloads);
    apply_dialog_decision(app, DialogDecision::Confirm);
    EXPECT_TRUE(app.dialog->busy);
    EXPECT_TRUE(app.converter.selected_downloads.empty());
    EXPECT_FALSE(app.converter.selecting_downloads);
    EXPECT_EQ(f.receive(1).at(0).tag.kind, RequestKind::DeleteDownloads);
}

// The menu is 210 wide and moves to the pointer's other side when it does not fit: 1300 - 210 =
// 1090, and 700 + 341 passes 900, so it opens at 700 - 341 = 359. After that it is kept 8 from the
// edge: 880 - 900 would be negative and gives 8.
TEST(SoundMenu, OpensInsideTheScreenNearEveryEdge) {
    const Rect screen{0.0f, 0.0f, 1400.0f, 900.0f};
    EXPECT_FLOAT_EQ(sound_menu_height(0), 224.0f);
    EXPECT_FLOAT_EQ(sound_menu_height(3), 341.0f);
    struct Case {
        const char* name;
        float px, py, height;
        float x, y;
    };
    const std::vector<Case> cases = {
        {"room everywhere", 500, 300, 224, 500, 300},
        {"100 px from the right edge opens to the left", 1300, 300, 224, 1090, 300},
        {"4 px from the left edge", 4, 300, 224, 8, 300},
        {"200 px above the bottom with 3 collections opens above", 500, 700, 341, 500, 359},
        {"near the top and the bottom of a short screen stays 8 from the top", 500, 880, 900, 500, 8},
        {"bottom-right corner", 1395, 895, 224, 1185, 671},
    };
    for (const auto& c : cases) {
        const auto [x, y] = sound_menu_origin(c.px, c.py, c.height, screen);
        EXPECT_FLOAT_EQ(x, c.x) << c.name;
        EXPECT_FLOAT_EQ(y, c.y) << c.name;
    }
}

TEST(SoundMenu, ChoicesCloseTheMenuAndAct) {
    AppFixture f;
    App& app = *f.app;
    const std::int64_t id = f.add_sound("Door");
    ui::Sound sound = sound_of(id, "Door");
    sound.library = f.library();
    struct Case {
        const char* key;
        bool opens_detail;
        bool asks;
    };
    for (const Case& c : std::vector<Case>{{"details", true, false}, {"delete", false, true}}) {
        // Both are cleared first, so whatever is open after the choice was opened by this choice.
        app.detail.reset();
        app.dialog.reset();
        app.context_menu = ContextMenu{sound, 10.0f, 10.0f, 0.0};
        SoundMenuChoice choice;
        choice.action = c.key;
        run_sound_menu_choice(app, choice);
        EXPECT_FALSE(app.context_menu) << c.key;
        EXPECT_EQ(app.detail.has_value(), c.opens_detail) << c.key;
        EXPECT_EQ(app.dialog.has_value(), c.asks) << c.key;
    }
    Json collection = Json::object();
    collection["name"] = "Hits";
    // The collection is made directly through the core, so the app sends no request for it and the
    // next reply is the one for the menu's choice. Being the first in a new library, it has id 1.
    ASSERT_EQ(handle_api_request(f.core, "POST", "/api/collections", {}, collection).status, 200);
    app.context_menu = ContextMenu{sound, 10.0f, 10.0f, 0.0};
    SoundMenuChoice choice;
    choice.collection = 1;
    run_sound_menu_choice(app, choice);
    EXPECT_FALSE(app.context_menu);
    const auto replies = f.receive(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].tag.kind, RequestKind::AddToCollection);
    EXPECT_EQ(replies[0].response.status, 200) << json_dump(replies[0].response.body);
}

}  // namespace
}  // namespace nb
