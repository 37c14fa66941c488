/*
 * Shows the question before downloads are deleted and sends the deletion once it is confirmed. The
 * open dialog in app.dialog drives it all: its action holds the names, its busy flag marks a
 * request under way, and both functions return at once when another dialog or none is open. Clicks
 * are collected while the window is drawn and acted on after it ends.
 */
#include "app/pages/converter/delete_confirmation.h"

#include <imgui.h>

#include <algorithm>

#include "app/kit/draw.h"
#include "app/kit/panels.h"
#include "app/look/theme.h"
#include "app/pages/converter/converter_parts.h"
#include "app/paint/shadows.h"
#include "base/json_util.h"

namespace nb {

namespace {

constexpr float kWidth = 380.0f;
constexpr float kHeight = 150.0f;

}  // namespace

void confirm_delete_downloads(App& app) {
    if (!app.dialog || app.dialog->action.kind != DialogKind::ConfirmDeleteDownloads) return;
    app.converter.selected_downloads.clear();
    app.converter.selecting_downloads = false;
    // The names come from the dialog's action, not from the selection, so clearing the selection
    // above does not affect what is sent.
    Json names = Json::array();
    for (const auto& n : app.dialog->action.names) names.push_back(n);
    Json body = Json::object();
    body["names"] = std::move(names);
    // Makes the confirm button busy on the next frame, and a busy button reports no click, so the
    // request is not sent twice.
    app.dialog->busy = true;
    send_api_request(app.backend, RequestTag::of(RequestKind::DeleteDownloads), "DELETE", "/api/downloads", {},
                     std::move(body));
}

void draw_delete_confirmation(App& app, Ui& ui, const Rect& area) {
    if (!app.dialog || app.dialog->action.kind != DialogKind::ConfirmDeleteDownloads) return;
    // Stamped on the first frame the dialog is drawn, and kept afterwards.
    if (!app.dialog->opened_at) app.dialog->opened_at = app.frame_time;
    const Theme& t = ui.theme;
    // A window of its own above the page, so the rows under it take no clicks.
    ImGui::SetNextWindowPos(ImVec2(area.min_x, area.min_y));
    ImGui::SetNextWindowSize(ImVec2(area.width(), area.height()));
    ImGui::Begin("##converter-confirm", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings);
    // Taken on every frame, which keeps this window in front of the page.
    ImGui::SetWindowFocus();
    const Response shade = interact(ui, scoped_id("confirm-shade"), area, Sense::Click);
    kit::fill_rect(ui, area, 0.0f, Color32{0, 0, 0, 110});
    const Rect box = rect_around(center_x(area), center_y(area), kWidth, kHeight);
    interact(ui, scoped_id("confirm-box"), box, Sense::Click);  // above the shade: a click in the box is no "outside"
    const float radius = converter::radius_for(t, 16.0f, 60.0f);
    paint_shadow(ui.painter(), box, radius, 12.0f, 40.0f, 0.0f, Color32{0, 0, 0, 140});
    kit::fill_rect(ui, box, radius, t.surface2);
    kit::stroke_rect_inside(ui, box, radius, kit::white(0.08f));
    kit::paint_text_line(ui, box.min_x + 20.0f, box.min_y + 30.0f, app.dialog->title, bold(15.0f), t.text, kWidth - 40.0f);
    kit::paint_text_line(ui, box.min_x + 20.0f, box.min_y + 60.0f, app.dialog->message, proportional(12.0f), t.text3,
                         kWidth - 40.0f);
    ButtonSpec confirm;
    confirm.label = app.dialog->confirm_label;
    confirm.kind = ButtonKind::Danger;
    confirm.busy = app.dialog->busy;
    ButtonSpec cancel;
    cancel.label = "Cancel";
    cancel.kind = ButtonKind::Secondary;
    const float cy = box.max_y - 32.0f;
    // Placed first, because Cancel stands 8 px left of wherever this button begins, and its width
    // depends on the label.
    const auto ok = converter::button_at_right(ui, confirm, box.max_x - 20.0f, cy, "confirm-ok");
    const auto no = converter::button_at_right(ui, cancel, ok.rect.min_x - 8.0f, cy, "confirm-cancel");
    // The last argument turns key repeat off, so a held Escape counts once.
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    const bool outside = shade.clicked;
    ImGui::End();
    // Acts only now because the drawing above reads app.dialog, which reset() destroys. Confirming
    // wins if both happen in one frame.
    if (ok.clicked) confirm_delete_downloads(app);
    else if (no.clicked || escape || outside) app.dialog.reset();
}

}  // namespace nb
