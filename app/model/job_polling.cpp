/*
 * Finds the import and conversion rows due for a status request, sends those requests, and drops
 * notices whose time is up. Each poll function walks its rows with a shared template, collects the
 * due ids, and then stamps each with the frame time and marks it in flight before sending. A
 * marked id is not asked about again until it is taken out of the set, which for imports
 * on_import_status does. All the timing is measured against app.frame_time.
 */
#include "app/model/job_polling.h"

#include "app/model/library_requests.h"

namespace nb {

namespace {

// Serves both row types, which only need an id and a status. The caller keeps `position` between
// calls, so a loop over it visits each row once.
template <class Job>
std::optional<std::string> next_job_to_poll(const std::vector<Job>& jobs, std::size_t& position,
                                            const std::unordered_map<std::string, double>& poll_times,
                                            const std::unordered_set<std::string>& in_flight, double now,
                                            std::string_view skipped_prefix) {
    while (position < jobs.size()) {
        // Stepped before the tests, so that skipped rows are passed for good and the loop comes to
        // an end.
        const Job& job = jobs[position++];
        if (!job_running(job.status) || job.id.starts_with(skipped_prefix) || in_flight.contains(job.id)) continue;
        const auto polled = poll_times.find(job.id);
        const double last = polled == poll_times.end() ? 0.0 : polled->second;
        // A job last polled at 10.0 is passed over at 10.4 and due at 10.5. One never polled
        // counts from 0, so it is due at once when the clock is past 0.5.
        if (now - last < kJobPollInterval) continue;
        return job.id;
    }
    return std::nullopt;
}

void send_status_poll(App& app, RequestKind kind, const std::string& path, const std::string& id,
                      std::unordered_map<std::string, double>& poll_times, std::unordered_set<std::string>& in_flight) {
    // The interval runs from sending, not from the answer; while an answer is slow, the in-flight
    // mark is what holds the next request back.
    poll_times[id] = app.frame_time;
    in_flight.insert(id);
    // The id travels in the tag as well as in the path, so that the reply can be matched to its
    // row.
    send_api_request(app.backend, RequestTag::with_text(kind, id), "GET", path + id, {}, Json());
}

}  // namespace

std::optional<std::string> next_import_job_to_poll(const std::vector<ui::ImportJob>& jobs, std::size_t& position,
                                                   const std::unordered_map<std::string, double>& poll_times,
                                                   const std::unordered_set<std::string>& in_flight, double now) {
    return next_job_to_poll(jobs, position, poll_times, in_flight, now, "starting-");
}

std::optional<std::string> next_convert_job_to_poll(const std::vector<ui::ConvertJob>& jobs, std::size_t& position,
                                                    const std::unordered_map<std::string, double>& poll_times,
                                                    const std::unordered_set<std::string>& in_flight, double now) {
    return next_job_to_poll(jobs, position, poll_times, in_flight, now, "err-");
}

// Any status other than these two counts as running, including an empty or unfamiliar one, and
// such a row goes on being polled.
bool job_running(std::string_view status) { return status != "done" && status != "error"; }

bool any_import_running(const App& app) {
    for (const ui::ImportJob& job : app.import_jobs) {
        if (job_running(job.status)) return true;
    }
    return false;
}

bool any_conversion_running(const App& app) {
    for (const ui::ConvertJob& job : app.converter.convert_jobs) {
        if (job_running(job.status)) return true;
    }
    return false;
}

void poll_import_jobs(App& app) {
    // Ids are collected first: sending changes the maps the walk reads.
    std::vector<std::string> due;
    std::size_t position = 0;
    while (auto id = next_import_job_to_poll(app.import_jobs, position, app.import_poll_times,
                                             app.import_polls_in_flight, app.frame_time)) {
        due.push_back(std::move(*id));
    }
    for (const std::string& id : due) {
        send_status_poll(app, RequestKind::ImportStatus, "/api/import/status/", id, app.import_poll_times,
                         app.import_polls_in_flight);
    }
}

void poll_convert_jobs(App& app) {
    ConverterState& c = app.converter;
    // Collected before sending for the same reason as the imports: send_status_poll changes the
    // map and the set that the walk reads.
    std::vector<std::string> due;
    std::size_t position = 0;
    while (auto id = next_convert_job_to_poll(c.convert_jobs, position, c.status_poll_times, c.status_requests_in_flight, app.frame_time)) {
        due.push_back(std::move(*id));
    }
    for (const std::string& id : due) {
        send_status_poll(app, RequestKind::ConvertStatus, "/api/convert/status/", id, c.status_poll_times, c.status_requests_in_flight);
    }
}

void expire_notices(App& app) {
    // The age must exceed the lifetime: a toast shown at 10.0 is still there at 13.5 and goes in
    // the first later call.
    if (app.toast && app.frame_time - app.toast->shown_at > kToastLifetime) app.toast.reset();
    if (app.import_results && app.frame_time - app.import_results->at > kImportNoticeLifetime) app.import_results.reset();
}

}  // namespace nb
