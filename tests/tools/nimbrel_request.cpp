// The request console: opens the library the way start-up does and answers
// one JSON request per line of standard input through the program's own
// request path, one JSON line per answer on standard output.
//
//   {"method": "GET", "path": "/api/sounds?search=rain&limit=5"}
//   {"method": "PATCH", "path": "/api/sounds/3", "body": {"is_favorite": true}}
//   {"sleep": 250}
//
// Answers are {"status": n, "body": ...}; a line that is not a request gets
// {"error": "Line n: ..."} and the console goes on. Blank lines are skipped.
// Until the first request, it readies the library's searches as the program
// does once its first list is in.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/core_state.h"
#include "base/json_util.h"
#include "core/paths.h"
#include "core/router/router.h"
#include "core/router/search.h"
#include "core/transport.h"
#include "platform/memory.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a space, "%XY" a byte; a broken escape stays as written.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Splits "path?query" into the path and its query pairs; a later pair wins.
std::string split_query(const std::string& target, nb::QueryMap& query) {
    std::size_t q = target.find('?');
    if (q == std::string::npos) return target;
    std::string_view rest(target);
    rest.remove_prefix(q + 1);
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            std::string key = percent_decode(pair.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
            query[key] = std::move(value);
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return target.substr(0, q);
}

// The answer leaves in the pieces it is held in: a page of sounds is written
// from where it lies, never copied into one text first.
void answer(const nb::Json& line) {
    nb::json_write(line, [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); });
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void answer_status(std::uint16_t status, const char* error) {
    nb::Json out = nb::Json::object();
    out["status"] = status;
    out["body"] = nb::Json{{"error", error}};
    answer(out);
}

void answer_error(std::size_t line_no, const std::string& text) {
    nb::Json out = nb::Json::object();
    out["error"] = "Line " + std::to_string(line_no) + ": " + text;
    answer(out);
}

}  // namespace

int main() {
    // Memory as the program's start keeps and readies it.
    nb::platform::keep_freed_memory();
    const nb::AppPaths paths = nb::app_paths_new();
    nb::platform::start_readying_memory_for(paths.db_path);
    auto core = nb::create_core_state(paths);
    if (!core) {
        std::fprintf(stderr, "%s\n", core.error().c_str());
        return 1;
    }
    // A damaged library is reported as soon as the check finds it; a write
    // waits for the check.
    nb::start_library_check(**core);
    // Readied for the first search as the program readies itself once its
    // first list is in, until the first request comes (the warming then
    // ends rather than make it wait).
    std::atomic<bool> asked{false};
    std::thread warming;
    try {
        warming = std::thread(
            [handle = *core, &asked] { nb::warm_sound_search(*handle, [&asked] { return asked.load(); }); });
    } catch (const std::system_error&) {
        // No thread to be had: the first search readies what it reads itself.
    }

    std::string line;
    std::size_t line_no = 0;
    while (std::getline(std::cin, line)) {
        ++line_no;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // Refused the way the router refuses such a body, before the line is
        // taken apart.
        if (line.size() > nb::kMaxRequestBodyBytes) {
            answer_status(413, "Request body is larger than 16 MB");
            continue;
        }
        if (nb::json_text_too_deep(line)) {
            answer_status(400, "Request body is nested too deeply");
            continue;
        }
        auto parsed = nb::json_parse(line);
        if (!parsed) {
            answer_error(line_no, "not valid JSON");
            continue;
        }
        if (!parsed->is_object()) {
            answer_error(line_no, "expected a JSON object");
            continue;
        }
        const nb::Json& req = *parsed;
        if (auto sleep = req.find("sleep"); sleep != req.end()) {
            if (!sleep->is_number() || !(sleep->get<double>() >= 0) || sleep->get<double>() > 3600000) {
                answer_error(line_no, "\"sleep\" must be a number of milliseconds from 0 to 3600000");
                continue;
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<long long>(sleep->get<double>() * 1000)));
            continue;
        }
        auto method = req.find("method");
        auto path = req.find("path");
        if (method == req.end() || !method->is_string()) {
            answer_error(line_no, "\"method\" must be a text");
            continue;
        }
        if (path == req.end() || !path->is_string()) {
            answer_error(line_no, "\"path\" must be a text");
            continue;
        }
        nb::Json body = nullptr;
        if (auto b = req.find("body"); b != req.end()) body = *b;

        nb::QueryMap query;
        std::string target = split_query(path->get<std::string>(), query);
        asked.store(true);
        nb::ApiResponse response = nb::handle_api_request(*core, method->get<std::string>(), target, query, body);
        nb::Json out = nb::Json::object();
        out["status"] = response.status;
        out["body"] = std::move(response.body);
        answer(out);
    }
    asked.store(true);
    if (warming.joinable()) warming.join();
    return 0;
}
