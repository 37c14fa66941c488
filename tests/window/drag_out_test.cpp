// Drag-out without a display: the file URI and the protocol's message fields,
// the drag image, the run of a requested drag against a stand-in drag source,
// and the hover flag that follows another program's drag.
#include "app/shell/drag_out.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/snapshot.h"
#include "platform/gui/xdnd_codec.h"
#include "support/test_support.h"

namespace nb::drag_out_test {
namespace {

namespace xdnd = gui::xdnd;

// Encoding works byte by byte, so the two UTF-8 bytes of an accented letter become two escapes,
// %C3%A9, with upper-case hex digits. In the URI list CRLF ends each entry, the last one included,
// while the plain paths have a newline only between them.
TEST(XdndUri, EncodesEverythingButUnreservedCharactersAndSlashes) {
    const struct {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/tmp/door knock.mp3", "file:///tmp/door%20knock.mp3"},
        {"/a/glass #1.mp3", "file:///a/glass%20%231.mp3"},
        {"/lib/caf\xC3\xA9.mp3", "file:///lib/caf%C3%A9.mp3"},
        {"/x/100%?&=+;,:@'.mp3", "file:///x/100%25%3F%26%3D%2B%3B%2C%3A%40%27.mp3"},
        {"/keep-these_.~/AZaz09", "file:///keep-these_.~/AZaz09"},
    };
    for (const auto& c : cases) EXPECT_EQ(xdnd::file_uri(c.path), c.uri) << c.path;
    EXPECT_EQ(xdnd::uri_list({"/a b", "/c"}), "file:///a%20b\r\nfile:///c\r\n");
    EXPECT_EQ(xdnd::plain_paths({"/a b", "/c"}), "/a b\n/c");
}

TEST(XdndFields, PackWhatEachMessageCarries) {
    // Three types fit in the message; a fourth sends the target to XdndTypeList.
    const xdnd::Fields three = xdnd::enter_fields(0x1234, 5, {11, 12, 13});
    EXPECT_EQ(three, (xdnd::Fields{0x1234, 5L << 24, 11, 12, 13}));
    // The protocol version sits in the top byte of the second field, and bit 0 says that the type
    // list is longer than the message. With five types the fields still hold 11, 12 and 13; 14 and
    // 15 are left out.
    const xdnd::Fields five = xdnd::enter_fields(0x1234, 4, {11, 12, 13, 14, 15});
    EXPECT_EQ(five, (xdnd::Fields{0x1234, (4L << 24) | 1, 11, 12, 13}));

    // Root coordinates share one field, x in the high 16 bits and y in the low 16. The time goes
    // in the fourth field here but in the third field of a drop message.
    EXPECT_EQ(xdnd::position_fields(7, 1510, 440, 99, 42), (xdnd::Fields{7, 0, (1510L << 16) | 440, 99, 42}));
    EXPECT_EQ(xdnd::leave_fields(7), (xdnd::Fields{7, 0, 0, 0, 0}));
    EXPECT_EQ(xdnd::drop_fields(7, 99), (xdnd::Fields{7, 0, 99, 0, 0}));
}

TEST(XdndFields, ReadTheTargetsAnswers) {
    // Bit 0 of the second field carries the acceptance: 3 has it set, 2 does not. A refusal
    // reports action 0 even though the message still holds 42.
    const xdnd::Status accepted = xdnd::read_status({0x400001, 3, 0, 0, 42});
    EXPECT_EQ(accepted.target, 0x400001ul);
    EXPECT_TRUE(accepted.accepted);
    EXPECT_EQ(accepted.action, 42ul);
    const xdnd::Status refused = xdnd::read_status({0x400001, 2, 0, 0, 42});
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.action, 0ul);
    // Ids above 2^31 come through a signed field.
    EXPECT_EQ(xdnd::read_status({-1, 1, 0, 0, 0}).target, 0xFFFFFFFFul);

    // The success bit counts only from version 5 on. With flags 0, version 5 reads as a failure,
    // but versions 4 and 3 read as a success.
    const struct {
        long flags;
        long version;
        bool success;
    } finishes[] = {{1, 5, true}, {0, 5, false}, {0, 4, true}, {0, 3, true}};
    for (const auto& f : finishes)
        EXPECT_EQ(xdnd::read_finished({9, f.flags, 0, 0, 0}, f.version).success, f.success)
            << f.flags << " v" << f.version;

    // An announced version above 5 is spoken as 5, and 2 is too old, which gives 0.
    const struct {
        long announced, spoken;
    } versions[] = {{2, 0}, {3, 3}, {4, 4}, {5, 5}, {7, 5}};
    for (const auto& v : versions) EXPECT_EQ(xdnd::conversation_version(v.announced), v.spoken) << v.announced;
}

// The values for the partly covered pixel (15, 24) fit a sample at its centre, (15.5, 24.5). That
// is 0.5 across and 1.5 up from the bar's end at (15, 26), so sqrt(2.5) away, and the coverage is
// about 0.919. Over the tile the alpha is 0.919 + 0.081 * 0.92 = 0.993, or 253 of 255.
TEST(DragImage, IsADarkTileWithSixAccentBars) {
    const Rgb accent{200, 100, 50};
    const gui::RgbaImage image = paint_drag_image(accent);
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 64u);
    auto px = [&](int x, int y) { return &image.pixels[(std::size_t(y) * 64 + x) * 4]; };
    // A tolerance of one step lets either rounding pass: 0.92 * 255 is 234.6, so both 234 and 235
    // are fine.
    auto expect_px = [&](int x, int y, int r, int g, int b, int a) {
        const std::uint8_t* p = px(x, y);
        EXPECT_NEAR(p[0], r, 1) << x << "," << y;
        EXPECT_NEAR(p[1], g, 1) << x << "," << y;
        EXPECT_NEAR(p[2], b, 1) << x << "," << y;
        EXPECT_NEAR(p[3], a, 1) << x << "," << y;
    };
    // Outside the rounded tile (its corner is cut off) nothing is painted.
    expect_px(0, 0, 0, 0, 0, 0);
    expect_px(5, 5, 0, 0, 0, 0);
    // Inside, away from the bars: the tile at 0.92.
    expect_px(10, 10, 20, 20, 24, 234);
    // On the third bar's axis (x = 29, 34 tall): the accent, opaque.
    expect_px(29, 32, 200, 100, 50, 255);
    // Centred on y = 32, a bar 34 tall spans 15 to 49, so this checks just inside its top end.
    expect_px(29, 16, 200, 100, 50, 255);
    // Just past the first bar's end (y 26..38 at x = 15): the bar at coverage
    // 2.5 - sqrt(2.5) over the tile.
    expect_px(15, 24, 186, 93, 48, 253);
    // Between the bars: the tile only.
    expect_px(32, 20, 20, 20, 24, 234);
}

// Both lists grow by one entry per call, so equal indexes belong to the same drag. The dragger
// keeps a reference to this record, which must outlive it.
struct FakeDrag {
    std::vector<gui::FileDrag> seen;
    std::vector<std::optional<std::string>> shared_during;
};

// Plays a whole drag inside one call. With a result it calls finished before it returns; with
// nullopt it returns an error and never calls finished.
gui::FileDragger fake_dragger(FakeDrag& fake, App& app, std::optional<gui::DragResult> result) {
    return [&fake, &app, result](const gui::FileDrag& drag, const gui::DragFinished& finished) -> Status {
        fake.seen.push_back(drag);
        {
            // The inner scope releases the mutex before finished runs, so a callback that locks
            // the same mutex cannot deadlock.
            std::lock_guard lock(app.drag_out.shared->mutex);
            fake.shared_during.push_back(app.drag_out.shared->path);
        }
        if (!result) return err("failed to start drag");
        finished(*result);
        return {};
    };
}

class UpdateDragOut : public ::testing::Test {
protected:
    // The file has to exist on disk, because a request for a missing one is dropped without a
    // drag.
    void SetUp() override {
        file = dir.file("door knock.mp3");
        test::write_file(file, "mp3");
    }
    std::string run_frame() {
        testing::internal::CaptureStderr();
        update_drag_out(app, ctx);
        return testing::internal::GetCapturedStderr();
    }
    std::optional<std::string> shared_path() {
        // The returned copy is made while the lock is still held.
        std::lock_guard lock(app.drag_out.shared->mutex);
        return app.drag_out.shared->path;
    }

    test::TempDir dir;
    std::string file;
    App app{make_backend(nullptr, {})};
    gui::GuiContext ctx;
    FakeDrag fake;
};

TEST_F(UpdateDragOut, ADroppedDragSaysHowItEndedAndAsksForTheRelease) {
    // Both results take the same path, and the second pass reuses the app, so it also shows that a
    // leftover dragging value does not block a new request.
    for (const auto result : {gui::DragResult::Dropped, gui::DragResult::Cancel}) {
        const std::string name = gui::drag_result_name(result);
        ctx.drag_files = fake_dragger(fake, app, result);
        set_drag_out_request(app, dir.file("elsewhere.mp3"));
        set_drag_out_request(app, file);  // the later request wins
        const std::string said = run_frame();
        EXPECT_EQ(said, "drag-out ended: " + name + "\ndrag-out started: Some(\"" + file + "\") -> Ok(\"ok\")\n");
        ASSERT_FALSE(fake.seen.empty());
        EXPECT_EQ(fake.seen.back().paths, std::vector<std::string>{file});
        EXPECT_EQ(fake.seen.back().image.width, 64u);
        EXPECT_EQ(fake.shared_during.back(), file) << "the path is shared while the drag runs";
        EXPECT_FALSE(shared_path());
        EXPECT_EQ(app.drag_out.dragging, file);
        EXPECT_FALSE(app.drag_out.requested);
        // Reading with exchange also clears the flag, so the second pass cannot succeed on the
        // first one's value.
        EXPECT_TRUE(app.drag_out.ended->exchange(false));
    }
}

TEST_F(UpdateDragOut, ADragThatCannotRunSaysWhyAndInjectsNoRelease) {
    const struct {
        bool with_source;
        const char* failure;
    } cases[] = {{false, "unsupported window handle"}, {true, "failed to start drag"}};
    // An empty dragger and one that returns an error are reported alike, once as a log line and
    // once as a readable sentence.
    for (const auto& c : cases) {
        ctx.drag_files = c.with_source ? fake_dragger(fake, app, std::nullopt) : gui::FileDragger();
        set_drag_out_request(app, file);
        const std::string said = run_frame();
        EXPECT_EQ(said, "drag-out started: Some(\"" + file + "\") -> Err(\"" + c.failure +
                            "\")\nCould not start dragging the sound out of Nimbrel: " + c.failure + "\n");
        // The path must be withdrawn on this route too, although finished was never called.
        EXPECT_FALSE(shared_path());
        EXPECT_FALSE(app.drag_out.ended->load());
        EXPECT_EQ(app.drag_out.dragging, file);
    }
}

TEST_F(UpdateDragOut, AMissingFileOrNoRequestDoesNothing) {
    ctx.drag_files = fake_dragger(fake, app, gui::DragResult::Dropped);
    EXPECT_EQ(run_frame(), "");
    // The request is used up even though its file does not exist, so it is not tried again on
    // later frames.
    set_drag_out_request(app, dir.file("gone.mp3"));
    EXPECT_EQ(run_frame(), "");
    EXPECT_TRUE(fake.seen.empty());
    EXPECT_FALSE(app.drag_out.requested);
    EXPECT_FALSE(app.drag_out.dragging);
    EXPECT_FALSE(shared_path());
    EXPECT_FALSE(app.drag_out.ended->load());
}

TEST(DragOutRelease, ComesBeforeTheInputThatFollowedTheDrag) {
    App app(make_backend(nullptr, {}));
    app.drag_out.last_pointer_x = 12;
    app.drag_out.last_pointer_y = 34;
    // Setting the flag by hand stands in for a finished drag.
    app.drag_out.ended->store(true);
    gui::RawInput input;
    input.events = {gui::InputEvent::pointer_moved(80, 90),
                    gui::InputEvent::pointer_button(80, 90, gui::PointerButton::Primary, true)};
    (void)run_ui_script(app, input);
    ASSERT_EQ(input.events.size(), 3u);
    // The release goes to the front, at the last known pointer position (12, 34) and not at the
    // new one (80, 90). Placed after the new press, it would end that press instead of the old
    // one.
    EXPECT_EQ(input.events[0], gui::InputEvent::pointer_button(12, 34, gui::PointerButton::Primary, false));
    EXPECT_EQ(input.events[2], gui::InputEvent::pointer_button(80, 90, gui::PointerButton::Primary, true));
    // The flag is consumed, so one drag yields one release.
    EXPECT_FALSE(app.drag_out.ended->load());
}

// Without a change the flag keeps its earlier value, whatever the hovering field says. With a
// change it follows that field, except that in the Settings view a hovering drag leaves it false.
TEST(FollowForeignDrag, SetsTheHoverFlagWhenTheDesktopSaysSo) {
    const struct {
        ViewKind view;
        bool changed, hovering, before, after;
    } cases[] = {
        {ViewKind::All, true, true, false, true},      {ViewKind::Converter, true, true, false, true},
        {ViewKind::All, true, false, true, false},     {ViewKind::Settings, true, true, false, false},
        {ViewKind::All, false, false, true, true},     // no news keeps what the frame's files said
        {ViewKind::All, false, true, false, false},
    };
    for (const auto& c : cases) {
        App app(make_backend(nullptr, {}));
        app.view.kind = c.view;
        app.files_hovering = c.before;
        gui::GuiContext ctx;
        ctx.foreign_drag_changed = c.changed;
        ctx.foreign_drag_hovering = c.hovering;
        follow_foreign_drag(app, ctx);
        EXPECT_EQ(app.files_hovering, c.after) << int(c.view) << c.changed << c.hovering << c.before;
    }
}

}  // namespace
}  // namespace nb::drag_out_test
