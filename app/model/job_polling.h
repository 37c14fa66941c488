#pragma once
// Asking running link imports and conversions for their status, and the
// expiry of the transient notices (the toast and the import summary).
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/model/app.h"

namespace nb {

// Repaint waits while jobs run and notices show.
inline constexpr double kJobsRepaint = 0.25;
inline constexpr double kToastLifetime = 3.5;
inline constexpr double kImportNoticeLifetime = 9.0;

// A job is asked for its status at most this often.
inline constexpr double kJobPollInterval = 0.5;

// From `position`, the id of the next import row that is due for a status
// request: not finished ("done", "error"), not a placeholder ("starting-"),
// not in flight, and last polled at least 0.5 s before `now` (never polled
// counts as polled at 0). `position` moves past the row given; none at the end.
std::optional<std::string> next_import_job_to_poll(const std::vector<ui::ImportJob>& jobs, std::size_t& position,
                                                   const std::unordered_map<std::string, double>& poll_times,
                                                   const std::unordered_set<std::string>& in_flight, double now);

// From `position`, the id of the next conversion row due for a status
// request: like next_import_job_to_poll, but the rows the page adds for a
// failed start ("err-") are skipped instead of the placeholders.
std::optional<std::string> next_convert_job_to_poll(const std::vector<ui::ConvertJob>& jobs, std::size_t& position,
                                                    const std::unordered_map<std::string, double>& poll_times,
                                                    const std::unordered_set<std::string>& in_flight, double now);

// Whether a row's status is neither "done" nor "error".
bool job_running(std::string_view status);
bool any_import_running(const App& app);
bool any_conversion_running(const App& app);

// Sends GET "/api/import/status/<id>" for every import job that is due,
// marking each polled and in flight.
void poll_import_jobs(App& app);
// The same for the conversion jobs with GET "/api/convert/status/<id>".
void poll_convert_jobs(App& app);

// Drops the toast after 3.5 s and the import summary after 9 s.
void expire_notices(App& app);

}  // namespace nb
