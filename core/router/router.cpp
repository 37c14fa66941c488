/*
 * Turns a method and a split path into a call of one handler. The text patterns of the route table
 * are compiled once into typed segments and sorted by how many of them are fixed; a request then
 * runs down that list to the first route that fits. On the way it passes the check of the body's
 * extent and, for routes marked as writing the library, the check whether writing is allowed now.
 * Numbers and job ids from the path reach the handler in path order. The job status and Resolve
 * handlers live here too, while the other handlers come from the included modules.
 */
#include "core/router/router.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "core/archive/export.h"
#include "core/categorizer.h"
#include "core/downloads.h"
#include "core/file_import.h"
#include "core/jobs.h"
#include "core/library_health.h"
#include "core/job_routes.h"
#include "core/js.h"
#include "core/rewrite/normalize_all.h"
#include "core/rewrite/trim.h"
#include "core/router/collections.h"
#include "core/router/duplicates.h"
#include "core/router/search.h"
#include "core/router/sound_routes.h"
#include "core/safety.h"
#include "core/settings_store.h"

namespace nb {

namespace {

// What a handler gets: the request plus the parsed variable segments of its
// path, in path order ({id}/{soundId} as numbers, {jobId} as the raw text).
struct RouteArgs {
    // The reference members point at the arguments of route_api_request, so a RouteArgs must not
    // outlive that call. Work that goes on after the reply needs its own copy of the handle.
    const CoreHandle& core;
    const QueryMap& query;
    const Json& body;
    std::vector<std::int64_t> ids;
    std::vector<std::string> texts;
    const std::function<bool()>& give_way;
};

using RouteHandler = RouteResult (*)(const RouteArgs&);

// Whether a route writes the library's database, and so waits for the
// check of the file and is refused while it must not be written.
enum class Writes { No, Library };

// One line of the table as written by hand; compile_routes turns it into the form that requests
// are matched against.
struct RouteDef {
    std::string_view method;
    std::string_view pattern;  // segments after "api", separated by "/"
    RouteHandler handler;
    // The default skips the write check, so a new route that changes the library has to name
    // Writes::Library itself.
    Writes writes = Writes::No;
};

RouteResult json_ok(Json body) { return ok_response(std::move(body)); }

// An error is passed on as the route's error and not turned into a response here; a value becomes
// the body of an OK response.
RouteResult json_or_error(Result<Json> r) {
    if (!r) return std::move(r).take_error();
    return ok_response(std::move(r).value());
}

// The job routes hold only their own table's mutex, and only while they copy
// the records into JSON, so a reader never sees a half-updated record.
RouteResult import_jobs_route(CoreState& core) {
    Json jobs = Json::array();
    {
        std::lock_guard<std::mutex> lock(core.import_jobs_mutex);
        core.import_jobs.for_each(
            [&](const std::string&, const ImportJob& job) { jobs.push_back(import_job_to_json(job)); });
    }
    Json body = Json::object();
    body["jobs"] = std::move(jobs);
    return ok_response(std::move(body));
}

// The pointer from find leads into the job table, so the mutex stays held until the record has
// been copied into JSON.
RouteResult import_status_route(CoreState& core, const std::string& job_id) {
    std::lock_guard<std::mutex> lock(core.import_jobs_mutex);
    const ImportJob* job = core.import_jobs.find(job_id);
    if (!job) return error_response(404, "Job not found");
    return ok_response(import_job_to_json(*job));
}

RouteResult convert_jobs_route(CoreState& core) {
    Json jobs = Json::array();
    {
        // Conversions have a mutex of their own, so listing them does not wait for the import
        // table.
        std::lock_guard<std::mutex> lock(core.converter_mutex);
        core.converter.jobs.for_each(
            [&](const std::string&, const ConvertJob& job) { jobs.push_back(convert_job_to_json(job)); });
    }
    Json body = Json::object();
    body["jobs"] = std::move(jobs);
    return ok_response(std::move(body));
}

RouteResult convert_status_route(CoreState& core, const std::string& job_id) {
    std::lock_guard<std::mutex> lock(core.converter_mutex);
    const ConvertJob* job = core.converter.jobs.find(job_id);
    if (!job) return error_response(404, "Job not found");
    return ok_response(convert_job_to_json(*job));
}

// The route table. Within one method and one number of segments, routes with
// more fixed segments are tried first (so "sounds/duplicates" is never read
// as a sound id), whatever their place here.
const RouteDef kRoutes[] = {
    // ---- sounds ----
    {"GET", "sounds", [](const RouteArgs& a) { return search_sounds(*a.core, a.query, a.give_way); }},
    {"GET", "sounds/duplicates", [](const RouteArgs& a) { return find_duplicates(*a.core); }},
    {"GET", "sounds/{id}", [](const RouteArgs& a) { return get_sound(*a.core, a.ids[0]); }},
    {"PATCH", "sounds/{id}", [](const RouteArgs& a) { return patch_sound(*a.core, a.ids[0], a.body); },
     Writes::Library},
    {"POST", "sounds/{id}/play", [](const RouteArgs& a) { return count_play(*a.core, a.ids[0], a.body); }, Writes::Library},
    {"DELETE", "sounds/{id}", [](const RouteArgs& a) { return delete_sound(*a.core, a.ids[0], a.body); },
     Writes::Library},
    {"POST", "sounds/{id}/recategorize",
     [](const RouteArgs& a) { return recategorize_sound(a.core, a.ids[0], a.body); }, Writes::Library},

    // ---- categories, collections, smart collections ----
    {"GET", "categories", [](const RouteArgs& a) { return get_categories(*a.core); }},
    {"GET", "collections", [](const RouteArgs& a) { return get_collections(*a.core); }},
    {"POST", "collections", [](const RouteArgs& a) { return create_collection(*a.core, a.body); }, Writes::Library},
    {"POST", "collections/{id}/sounds",
     [](const RouteArgs& a) { return add_sound_to_collection(*a.core, a.ids[0], a.body); }, Writes::Library},
    {"DELETE", "collections/{id}/sounds/{soundId}",
     [](const RouteArgs& a) { return remove_sound_from_collection(*a.core, a.ids[0], a.ids[1], a.body); },
     Writes::Library},
    {"GET", "smart-collections", [](const RouteArgs& a) { return smart_collections(*a.core, a.query); }},

    // ---- settings ----
    {"GET", "settings", [](const RouteArgs& a) { return json_or_error(load_settings(a.core->paths)); }},
    {"PATCH", "settings", [](const RouteArgs& a) { return json_or_error(patch_settings(a.core->paths, a.body)); }},

    // ---- job lists and job status (the job id is never parsed) ----
    {"GET", "import", [](const RouteArgs& a) { return import_jobs_route(*a.core); }},
    {"GET", "import/status/{jobId}", [](const RouteArgs& a) { return import_status_route(*a.core, a.texts[0]); }},
    {"GET", "convert", [](const RouteArgs& a) { return convert_jobs_route(*a.core); }},
    {"GET", "convert/status/{jobId}", [](const RouteArgs& a) { return convert_status_route(*a.core, a.texts[0]); }},

    // ---- starting link imports and conversions ----
    {"POST", "import", [](const RouteArgs& a) { return start_youtube_imports(a.core, a.body); }, Writes::Library},
    {"POST", "convert", [](const RouteArgs& a) { return start_link_conversions(a.core, a.body); }},
    {"POST", "convert/files", [](const RouteArgs& a) { return start_file_conversions(a.core, a.body); }},

    // ---- DaVinci Resolve bridge ----
    {"POST", "resolve/add", [](const RouteArgs& a) { return add_to_resolve_route(*a.core, a.body); }},

    // ---- file imports ----
    {"POST", "sounds/import-local", [](const RouteArgs& a) { return import_local_download(*a.core, a.body); },
     Writes::Library},
    {"POST", "import/paths", [](const RouteArgs& a) { return import_paths(*a.core, a.body); }, Writes::Library},

    // ---- trim and loudness normalisation ----
    {"POST", "sounds/trim", [](const RouteArgs& a) { return trim_sound(*a.core, a.body); }, Writes::Library},
    {"POST", "sounds/normalize", [](const RouteArgs& a) { return normalize_sounds(*a.core, a.body); },
     Writes::Library},

    // ---- downloads folder ----
    {"GET", "downloads", [](const RouteArgs& a) { return list_downloads(*a.core); }},
    {"GET", "downloads/folder", [](const RouteArgs& a) { return downloads_folder(*a.core); }},
    {"DELETE", "downloads", [](const RouteArgs& a) { return delete_downloads(*a.core, a.body); }},

    // ---- library export ----
    {"POST", "library/export", [](const RouteArgs& a) { return export_library(*a.core); }},

    // ---- Routes whose handlers live in modules still to come ----
    // Add each line here as its module lands; until then the path answers
    // 404 {"error": "Not found"} like any unknown path.
    //
};

// Fixed must equal the request's segment. Number and Text accept whatever stands there and differ
// in where it goes: to `ids` through path_id, or unchanged to `texts`.
enum class SegKind { Fixed, Number, Text };

// The method may stay a view because it points at a string literal of the table, which lives as
// long as the program.
struct CompiledRoute {
    std::string_view method;
    std::vector<std::pair<SegKind, std::string>> segments;
    std::size_t fixed_count = 0;
    RouteHandler handler = nullptr;
    Writes writes = Writes::No;
};

// Splits each pattern at its slashes. "collections/{id}/sounds/{soundId}" becomes Fixed, Number,
// Fixed, Number with a fixed_count of 2.
std::vector<CompiledRoute> compile_routes() {
    std::vector<CompiledRoute> out;
    for (const auto& def : kRoutes) {
        CompiledRoute r;
        r.method = def.method;
        r.handler = def.handler;
        r.writes = def.writes;
        std::string_view rest = def.pattern;
        for (;;) {
            auto slash = rest.find('/');
            std::string seg(rest.substr(0, slash));
            // Has to come before the general test for braces, which would make the job id a
            // number.
            if (seg == "{jobId}") {
                r.segments.emplace_back(SegKind::Text, seg);
            } else if (seg.size() > 2 && seg.front() == '{' && seg.back() == '}') {
                r.segments.emplace_back(SegKind::Number, seg);
            } else {
                r.segments.emplace_back(SegKind::Fixed, seg);
                ++r.fixed_count;
            }
            // Tested after the segment is stored, so the last one, which has no slash behind it,
            // is kept as well.
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        out.push_back(std::move(r));
    }
    // Puts GET "sounds/duplicates" with two fixed segments ahead of "sounds/{id}" with one. The
    // sort is stable, so routes with equal counts keep their order in the table.
    std::stable_sort(out.begin(), out.end(),
                     [](const CompiledRoute& a, const CompiledRoute& b) { return a.fixed_count > b.fixed_count; });
    return out;
}

// Built on the first call. The language makes the initialisation of a local static safe across
// threads, and the list is const afterwards, so requests read it without a lock.
const std::vector<CompiledRoute>& routes() {
    static const std::vector<CompiledRoute> compiled = compile_routes();
    return compiled;
}

// Expects both sides to have the same number of segments, which the caller checks first; otherwise
// the index could run past the route's end. The comparison is exact, including upper and lower
// case.
bool fixed_segments_match(const CompiledRoute& r, const std::vector<std::string>& segments) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (r.segments[i].first == SegKind::Fixed && r.segments[i].second != segments[i]) return false;
    }
    return true;
}

}  // namespace

// Text that gives no number becomes -1 and does not make the route fail to match, so "sounds/abc"
// still reaches the handler of "sounds/{id}", with -1 as the id.
std::int64_t path_id(const std::string& segment) {
    // "7\0x" must not name sound 7.
    if (has_nul(segment)) return -1;
    return js_parse_int(segment).value_or(-1);
}

// Lenient by design of its checks: a body that is no object, a missing key or a value of the wrong
// type leaves the field at the default of ResolveRequest. A negative or fractional track is passed
// over in the same way.
ResolveRequest parse_resolve_request(const Json& body) {
    ResolveRequest req;
    if (!body.is_object()) return req;
    if (auto it = body.find("path"); it != body.end() && it->is_string()) req.path = it->get<std::string>();
    if (auto it = body.find("track"); it != body.end()) {
        if (it->is_number_unsigned()) {
            req.track = static_cast<std::uint32_t>(it->get<std::uint64_t>());
        } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
            req.track = static_cast<std::uint32_t>(it->get<std::int64_t>());
        }
    }
    auto flag = [&](const char* key, bool& out) {
        // Takes real JSON booleans; 1 or "true" leaves the default in place.
        if (auto it = body.find(key); it != body.end() && it->is_boolean()) out = it->get<bool>();
    };
    flag("dryRun", req.dry_run);
    flag("align", req.align);
    flag("muteA1", req.mute_a1);
    return req;
}

RouteResult add_to_resolve_route(CoreState& core, const Json& body) {
    ResolveRequest req = parse_resolve_request(body);
    // The bridge is a callable that may be unset, and calling an empty one would fail, so this is
    // answered first with 409.
    if (!core.add_to_resolve) {
        return error_response(409, "DaVinci Resolve is not available in this build");
    }
    // No lock is held: the bridge may take long and blocks only this worker.
    auto result = core.add_to_resolve(req.path, req.track, req.dry_run, req.align, req.mute_a1);
    // The bridge's own message goes to the client, under the same 409 as a missing bridge.
    if (!result) return error_response_owned(409, std::move(result).take_error().message);
    Json reply = Json::object();
    reply["message"] = std::move(result).value();
    return ok_response(std::move(reply));
}

// Returns the refusal, or nothing when the body may pass. Depth is judged first, so a body that
// breaks both limits gets 400 and not 413. A value exactly at a limit passes.
std::optional<ApiResponse> refuse_request_body(const Json& body) {
    const JsonExtent extent = json_extent(body);
    if (extent.depth > kMaxJsonDepth) return error_response(400, "Request body is nested too deeply");
    if (extent.text_bytes > kMaxRequestBodyBytes) return error_response(413, "Request body is larger than 16 MB");
    return std::nullopt;
}

RouteResult route_api_request(CoreHandle core, const std::string& method, const std::vector<std::string>& segments,
                              const QueryMap& query, const Json& body, const std::function<bool()>& give_way) {
    // Comes first because the write check and the handlers dereference the handle. It yields an
    // error result, unlike the refusals below, which are finished responses.
    if (!core) return err("The library is not open");
    // Runs before the route is looked up, so an oversized body is refused even for an unknown
    // path.
    if (auto refused = refuse_request_body(body)) return std::move(*refused);
    for (const auto& r : routes()) {
        // A known path with another method is skipped like any other mismatch and ends in the 404
        // below.
        if (r.method != method || r.segments.size() != segments.size()) continue;
        if (!fixed_segments_match(r, segments)) continue;
        if (r.writes == Writes::Library) {
            // Asked once the route is known, so reads and unknown paths do not depend on whether
            // the library may be written.
            if (auto refused = refuse_library_write(*core)) return std::move(*refused);
        }
        RouteArgs args{core, query, body, {}, {}, give_way};
        // Fills both lists from left to right, which is what the fixed indexes in the table rely
        // on: DELETE collections/3/sounds/12 gives ids[0] = 3 and ids[1] = 12.
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (r.segments[i].first == SegKind::Number) args.ids.push_back(path_id(segments[i]));
            if (r.segments[i].first == SegKind::Text) args.texts.push_back(segments[i]);
        }
        // The first fitting route is final. A 404 from its handler is the answer, and no later
        // route is tried.
        return r.handler(args);
    }
    return error_response(404, "Not found");
}

}  // namespace nb
