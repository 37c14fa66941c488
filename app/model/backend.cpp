#include "app/model/backend.h"

#include <pthread.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/model/library_shown.h"
#include "core/library_files.h"
#include "core/library_health.h"
#include "core/router/search.h"
#include "platform/file_cache.h"

namespace nb {

std::string_view request_kind_name(RequestKind kind) {
    static constexpr std::array<std::string_view, kRequestKindCount> names = {
        "SoundList",     "CategoryList",     "CollectionList",        "LoadSettings",
        "SaveSettings",  "SaveSound",        "DeleteSound",           "Recategorize",
        "TrimSound",     "NormalizeSounds",  "FindDuplicates",        "ExportLibrary",
        "ImportLibraryArchive", "ImportFiles", "ImportFilesFromSettings", "ImportLinks",
        "ImportStatus",  "StartConvert",     "ConvertStatus",         "DownloadList",
        "DeleteDownloads", "AddDownloadToLibrary", "SendToResolve",   "CreateCollection",
        "AddToCollection", "CountPlay",
    };
    auto index = static_cast<std::size_t>(kind);
    return index < names.size() ? names[index] : std::string_view("Unknown");
}

void InFlightCount::started() {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
}

void InFlightCount::finished() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        --count;
    }
    idle.notify_all();
}

bool InFlightCount::wait_idle(double timeout_seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return idle.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [&] { return count <= 0; });
}

Backend make_backend(CoreHandle core, std::function<void()> request_repaint) {
    auto [tx, rx] = make_channel<ApiReply>();
    return Backend{std::move(tx), std::move(rx), std::move(core), std::move(request_repaint)};
}

namespace {

struct WorkerJob {
    ApiRequest request;
    std::shared_ptr<SoundListGate> gate;  // sound lists only
    std::shared_ptr<InFlightCount> requests;
    // Requests that may write to the library: the lists' gate, and this
    // write's number among them.
    std::shared_ptr<SoundListGate> after_write = {};
    std::uint64_t write = 0;
};

// The list's records decoded here, on the worker; the main thread only moves
// them into place.
void decode_sound_list(ApiReply& reply, Json& spent) {
    if (reply.response.status < 200 || reply.response.status > 299) return;
    Json& body = reply.response.body;
    if (!body.is_object()) return;
    auto it = body.find("sounds");
    if (it == body.end()) return;
    reply.decoded.sounds = sounds_of_reply(reply);
    spent = std::move(*it);
    body.erase(it);
}

void answer_superseded(ApiRequest request) {
    try {
        request.reply_tx.send(ApiReply{std::move(request.tag), error_response(409, "Superseded by a newer list")});
    } catch (...) {
    }
    if (request.request_repaint) {
        try {
            request.request_repaint();
        } catch (...) {
        }
    }
}

// The matches the write dropped are gathered again in the lists' turn, after
// the list running now; only by the newest write's worker, since each write
// drops them again, and never while a list waits.
void regather_after_write(CoreState& core, SoundListGate& gate, std::uint64_t write) {
    std::lock_guard<std::mutex> turn(gate.turn);
    if (gate.writes.load() != write) return;
    const std::uint64_t seen = gate.newest.load();
    regather_match_sets(core, [&gate, seen, write] { return gate.newest.load() > seen || gate.writes.load() != write; });
}

void* worker_entry(void* raw) {
    std::unique_ptr<WorkerJob> job(static_cast<WorkerJob*>(raw));
    if (!job->gate) {
        const CoreHandle core = job->request.core;
        // Counted before the request ends, as the warming is below.
        const bool regather = core && job->after_write;
        if (regather && job->requests) job->requests->started();
        run_api_request(std::move(job->request));
        if (regather) {
            regather_after_write(*core, *job->after_write, job->write);
            if (job->requests) job->requests->finished();
        }
        return nullptr;
    }
    std::lock_guard<std::mutex> turn(job->gate->turn);
    if (job->request.tag.generation < job->gate->newest.load()) {
        answer_superseded(std::move(job->request));
    } else {
        job->gate->running.store(job->request.tag.generation);
        const CoreHandle core = job->request.core;
        // The warming counts as a request still running, so that nobody
        // waiting for the requests ends the process under it.
        const bool warm = core && job->gate->warm_after_next.exchange(false);
        if (warm && job->requests) job->requests->started();
        const auto answered = job->request.tag.generation;
        run_api_request(std::move(job->request));
        job->gate->running.store(0);
        if (warm) {
            // Only now: read side by side with the first list, the file would
            // delay it, a small read waiting behind each large one. It counts
            // among the requests as the warming does.
            std::shared_ptr<const OpenDatabaseFile> file;
            {
                std::lock_guard<std::mutex> lock(core->db_mutex);
                file = core->db.open_file();
            }
            if (job->requests) job->requests->started();
            platform::start_reading_ahead(std::move(file), [requests = job->requests] {
                if (requests) requests->finished();
            });
            // The check reads the whole file too: not before the first list.
            start_library_check(*core);
            // So does the look for files left at an earlier library folder,
            // when there are any; the first list shows them as they are.
            if (job->requests) job->requests->started();
            start_library_files_check(core, [requests = job->requests] {
                if (requests) requests->finished();
            });
            // A list asked for meanwhile waits for this turn: the warming
            // stops rather than make the user's first keystroke wait.
            const auto& gate = *job->gate;
            warm_sound_search(*core, [&gate, answered] { return gate.newest.load() > answered; });
            if (job->requests) job->requests->finished();
        }
    }
    return nullptr;
}

[[noreturn]] void thread_spawn_failed(int code) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", std::strerror(code));
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void send_api_request(const Backend& backend, RequestTag tag, std::string method, std::string path,
                      const QueryPairs& query, Json body) {
    QueryMap map;
    for (const auto& [key, value] : query) map[key] = value;

    // The worker asks for the repaint after its reply is sent, so a wrapped
    // repaint marks the end of a settings save.
    std::function<void()> repaint = backend.request_repaint;
    auto count_in = [&repaint](const std::shared_ptr<InFlightCount>& count) {
        count->started();
        repaint = [count, inner = std::move(repaint)] {
            count->finished();
            if (inner) inner();
        };
    };
    if (tag.kind == RequestKind::SaveSettings && backend.settings_saves) count_in(backend.settings_saves);
    if (backend.requests) count_in(backend.requests);

    std::shared_ptr<SoundListGate> gate;
    std::function<void(ApiReply&, Json&)> decode;
    if (tag.kind == RequestKind::SoundList && backend.sound_lists) {
        gate = backend.sound_lists;
        if (tag.generation > gate->newest.load()) gate->newest.store(tag.generation);
        decode = &decode_sound_list;
    }
    auto request = std::make_unique<WorkerJob>(
        WorkerJob{ApiRequest{backend.reply_tx, std::move(tag), std::move(method), std::move(path), std::move(body),
                             backend.core, std::move(map), std::move(repaint), std::move(decode), {}},
                  std::move(gate), backend.requests});
    if (request->request.method != "GET" && !request->gate && backend.sound_lists) {
        request->after_write = backend.sound_lists;
        request->write = backend.sound_lists->writes.fetch_add(1) + 1;
    }
    if (request->gate) {
        // A list still being read when a newer one is asked for stops: the
        // interface takes only the newest list, and the newer one waits for
        // this one's turn to end.
        request->request.give_way = [gate = request->gate, generation = request->request.tag.generation] {
            return gate->newest.load() > generation;
        };
    }

    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) thread_spawn_failed(rc);
    pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &worker_entry, request.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) thread_spawn_failed(rc);
    request.release();  // the worker owns it now
}

std::vector<ApiReply> drain_replies(Backend& backend) { return backend.reply_rx.drain(); }

void end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace nb
