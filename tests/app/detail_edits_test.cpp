// The detail panel's editors against a real library: names that imports
// stored decomposed are edited composed, a save stores what was typed and
// nothing else, and neither a save nor a trim undoes or cuts what another
// program did to the sound after the panel showed it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/model/confirm_dialog.h"
#include "app/model/detail.h"
#include "app/model/records.h"
#include "app_fixture.h"
#include "core/safety.h"
#include "core/transport.h"

using namespace nb;
using nb::test::AppFixture;

namespace {

// Hangul as imports store it: loose jamo.
const std::string kName = nfkd("\uD55C\uAD6D\uC5B4 \uD6A8\uACFC\uC74C");  // 한국어 효과음
const std::string kTag = nfkd("\uCC9C\uB465");                            // 천둥
const std::string kDescription = nfkd("\uBE44 \uC18C\uB9AC");             // 비 소리

Json stored_row(AppFixture& f, std::int64_t id) {
    const ApiResponse r = handle_api_request(f.core, "GET", "/api/sounds/" + std::to_string(id), {}, Json());
    EXPECT_EQ(r.status, 200) << json_dump(r.body);
    return json_expanded(r.body);
}

// Replies applied until the save's own: a save's reply asks for the list
// again, whose reply may come before the next save's.
void apply_save(AppFixture& f) {
    for (int i = 0; i < 20; ++i) {
        const auto kinds = f.apply(1);
        if (kinds.empty()) break;
        if (kinds[0] == RequestKind::SaveSound) return;
    }
    ADD_FAILURE() << "no reply to the save";
}

// The sound as the window's list shows it: of the library in place.
ui::Sound stored_sound(AppFixture& f, std::int64_t id) {
    auto sound = ui::sound_from_json(stored_row(f, id));
    EXPECT_TRUE(sound) << sound.error();
    if (!sound) return ui::Sound{};
    sound->library = f.library();
    return *sound;
}

// Another program on the same library, as a second window or the console is.
CoreHandle another_program(AppFixture& f) {
    auto other = create_core_state(f.core->paths);
    if (!other) throw std::runtime_error(other.error());
    return std::move(other).value();
}

ApiResponse patch_elsewhere(const CoreHandle& other, std::int64_t id, Json body) {
    return handle_api_request(other, "PATCH", "/api/sounds/" + std::to_string(id), {}, body);
}

// The sound's audio as it lies on disk, measured by ffprobe.
double seconds_on_disk(const std::string& path) {
    auto out = run_process_captured("ffprobe",
                                    {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path},
                                    std::nullopt, std::chrono::seconds(30));
    return out && out->code && *out->code == 0 ? std::atof(out->stdout_bytes.c_str()) : -1.0;
}

}  // namespace

TEST(DetailEdits, EditorsShowComposedNamesAndASaveChangesOnlyWhatWasTyped) {
    AppFixture f;
    ASSERT_NE(kName, nfc(kName)) << "the fixture's name really is decomposed";
    const std::int64_t id = f.add_sound(kName);
    Json patch = Json::object();
    patch["tags"] = Json::array({kTag, "rain"});
    patch["description"] = kDescription;
    ASSERT_EQ(handle_api_request(f.core, "PATCH", "/api/sounds/" + std::to_string(id), {}, patch).status, 200);

    f.app->detail = new_detail_state(stored_sound(f, id), 0.0);
    DetailState& d = *f.app->detail;
    EXPECT_EQ(d.edit_name, "\uD55C\uAD6D\uC5B4 \uD6A8\uACFC\uC74C");
    EXPECT_EQ(d.edit_tags, (std::vector<std::string>{"\uCC9C\uB465", "rain"}));
    EXPECT_EQ(d.edit_description, "\uBE44 \uC18C\uB9AC");

    // Saved untouched (another field was edited): the stored texts stay byte for byte.
    d.edit_category = "Ambience";
    mark_detail_edited(d);
    send_detail_save(*f.app);
    apply_save(f);
    Json row = stored_row(f, id);
    EXPECT_EQ(row.value("name", ""), kName);
    EXPECT_EQ(row.value("description", ""), kDescription);
    EXPECT_EQ(row.value("category", ""), "Ambience");
    EXPECT_EQ(json_dump(row.value("tags", Json())), json_dump(Json::array({kTag, "rain"})));
    ASSERT_TRUE(f.app->detail);
    EXPECT_EQ(f.app->detail->edit_name, "\uD55C\uAD6D\uC5B4 \uD6A8\uACFC\uC74C") << "the saved sound is shown composed too";

    // What the user typed is stored as typed.
    f.app->detail->edit_name = "\uD55C\uAD6D\uC5B4 \uD6A8\uACFC\uC74C 2";
    f.app->detail->edit_tags = {"\uCC9C\uB465", "\uBE44"};
    mark_detail_edited(*f.app->detail);
    send_detail_save(*f.app);
    apply_save(f);
    row = stored_row(f, id);
    EXPECT_EQ(row.value("name", ""), "\uD55C\uAD6D\uC5B4 \uD6A8\uACFC\uC74C 2");
    EXPECT_EQ(json_dump(row.value("tags", Json())), json_dump(Json::array({kTag, "\uBE44"})));
}

TEST(DetailEdits, ASaveKeepsWhatAnotherProgramChangedAndTellsAChangeOfTheSameField) {
    AppFixture f;
    const std::int64_t id = f.add_sound("Big Explosion Far");
    f.app->detail = new_detail_state(stored_sound(f, id), 0.0);
    const CoreHandle other = another_program(f);

    // Another window renames the sound and tags it; this panel still shows
    // the old name and adds a description.
    ASSERT_EQ(patch_elsewhere(other, id, Json{{"name", "Explosion Distant"}, {"tags", Json::array({"far"})}}).status,
              200);
    f.app->detail->edit_description = "Heard from the hill";
    mark_detail_edited(*f.app->detail);
    send_detail_save(*f.app);
    apply_save(f);
    Json row = stored_row(f, id);
    EXPECT_EQ(row.value("name", ""), "Explosion Distant");
    EXPECT_EQ(row.value("tags", Json()), Json::array({"far"}));
    EXPECT_EQ(row.value("description", ""), "Heard from the hill");
    ASSERT_TRUE(f.app->detail);
    EXPECT_FALSE(f.app->detail->save_error);
    EXPECT_EQ(f.app->detail->edit_name, "Explosion Distant") << "the panel shows the other window's name now";

    // Both change the description: the second save is refused and says so,
    // and the user's text stays in the panel, unsaved.
    ASSERT_EQ(patch_elsewhere(other, id, Json{{"description", "Rumble"}}).status, 200);
    f.app->detail->edit_description = "Heard from far away";
    mark_detail_edited(*f.app->detail);
    send_detail_save(*f.app);
    apply_save(f);
    EXPECT_EQ(stored_row(f, id).value("description", ""), "Rumble");
    DetailState& d = *f.app->detail;
    EXPECT_FALSE(d.saving);
    EXPECT_EQ(d.save_error, "This sound's description was changed elsewhere since the panel showed it, so nothing "
                            "was saved. Save again to keep your changes instead.");
    EXPECT_TRUE(d.dirty);
    EXPECT_EQ(d.edit_description, "Heard from far away");
    EXPECT_EQ(d.sound.description, "Rumble");

    // Told, the user saves again: now theirs is the sound's.
    send_detail_save(*f.app);
    apply_save(f);
    EXPECT_EQ(stored_row(f, id).value("description", ""), "Heard from far away");
    EXPECT_EQ(stored_row(f, id).value("name", ""), "Explosion Distant");
    EXPECT_FALSE(f.app->detail->save_error);
    EXPECT_FALSE(f.app->detail->dirty);
}

TEST(DetailTrim, ARangeChosenBeforeAnotherProgramTrimmedTheSoundCutsNothing) {
    AppFixture f;
    const std::string download = f.core->paths.downloads_dir + "/Wind Gust.wav";
    nb::test::make_tone(download, 3.0);
    const ApiResponse imported =
        handle_api_request(f.core, "POST", "/api/sounds/import-local", {}, Json{{"filePath", download}});
    ASSERT_EQ(imported.status, 200) << json_dump(imported.body);
    const Json record = json_expanded(imported.body).value("sound", Json());
    const std::int64_t id = record.value("id", std::int64_t{0});
    const std::string path = record.value("filepath", "");
    f.app->detail = new_detail_state(stored_sound(f, id), 0.0);
    ASSERT_NEAR(f.app->detail->sound.duration, 3.0, 0.05);

    // The user keeps 1.5 s to the end and asks to apply it; meanwhile
    // another window trims the sound to 1.0 s to the end.
    set_trim_start(*f.app->detail, 1.5);
    f.app->dialog = trim_confirm_dialog(*f.app->detail);
    const CoreHandle other = another_program(f);
    const ApiResponse elsewhere = handle_api_request(other, "POST", "/api/sounds/trim", {},
                                                     Json{{"id", id}, {"startTime", 1.0}, {"endTime", 3.0}});
    ASSERT_EQ(elsewhere.status, 200) << json_dump(elsewhere.body);
    ASSERT_NEAR(seconds_on_disk(path), 2.0, 0.05);

    apply_dialog_decision(*f.app, DialogDecision::Confirm);
    EXPECT_EQ(f.apply(1), std::vector<RequestKind>{RequestKind::TrimSound});
    EXPECT_NEAR(seconds_on_disk(path), 2.0, 0.05) << "the audio the other window left is all there";
    EXPECT_NEAR(stored_row(f, id).value("duration", 0.0), 2.0, 0.05);
    const DetailState& d = *f.app->detail;
    EXPECT_EQ(d.trim_error,
              "This sound's audio was changed elsewhere after the range was chosen, so nothing was trimmed. Choose "
              "the range again on the sound as it is now.");
    EXPECT_NEAR(d.sound.duration, 2.0, 0.05) << "the panel shows the sound as it is";
    EXPECT_DOUBLE_EQ(d.trim_start, 0.0);
    EXPECT_DOUBLE_EQ(d.trim_end, d.sound.duration);
    EXPECT_FALSE(f.app->dialog);

    // Chosen again on the audio shown, the trim is made.
    set_trim_start(*f.app->detail, 0.5);
    f.app->dialog = trim_confirm_dialog(*f.app->detail);
    apply_dialog_decision(*f.app, DialogDecision::Confirm);
    EXPECT_EQ(f.apply(1), std::vector<RequestKind>{RequestKind::TrimSound});
    EXPECT_NEAR(seconds_on_disk(path), 1.5, 0.05);
    EXPECT_FALSE(f.app->detail->trim_error);
}
