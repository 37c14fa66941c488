// The detail panel's editors against a real library: names that imports
// stored decomposed are edited composed, and a save stores what was typed.
#include <gtest/gtest.h>

#include <string>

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

ui::Sound stored_sound(AppFixture& f, std::int64_t id) {
    auto sound = ui::sound_from_json(stored_row(f, id));
    EXPECT_TRUE(sound) << sound.error();
    return sound ? *sound : ui::Sound{};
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
