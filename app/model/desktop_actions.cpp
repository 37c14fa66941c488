/*
 * Routes desktop failures into the toast, passing those from other threads through a mutex-guarded
 * list that show_late_failures empties.
 */
#include "app/model/desktop_actions.h"

#include <utility>

namespace nb {

platform::ShellFailure report_later(const App& app) {
    // Captures the list and wake function themselves, not a reference to app.
    return [box = app.late_failures, wake = app.backend.request_repaint](const std::string& reason) {
        {
            std::lock_guard<std::mutex> lock(box->mutex);
            box->texts.push_back(reason);
        }
        if (wake) wake();
    };
}

void show_late_failures(App& app) {
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> lock(app.late_failures->mutex);
        // Swapping keeps the lock short; the toast is set after it is released.
        texts.swap(app.late_failures->texts);
    }
    if (!texts.empty()) show_failure(app, std::move(texts.back()));
}

void open_web_link(App& app, const std::string& url) {
    if (auto opened = platform::open_link_in_browser(url); !opened) show_failure(app, opened.error());
}

void show_failure(App& app, std::string text) { app.toast = Toast{std::move(text), app.frame_time}; }

}  // namespace nb
