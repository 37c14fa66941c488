#pragma once
// The interface's side of a request: what it is for (the tag), the sender
// that hands it to a worker thread of its own, and the link to the core that
// the App keeps. The worker's side and the reply channel are core/transport.h.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/records.h"
#include "core/api.h"
#include "core/core_state.h"
#include "base/json_util.h"
#include "core/transport.h"

namespace nb {

// The 26 kinds of request, in this order.
enum class RequestKind : std::uint8_t {
    SoundList,
    CategoryList,
    CollectionList,
    LoadSettings,
    SaveSettings,
    SaveSound,
    DeleteSound,
    Recategorize,
    TrimSound,
    NormalizeSounds,
    FindDuplicates,
    ExportLibrary,
    ImportLibraryArchive,
    ImportFiles,
    ImportFilesFromSettings,
    ImportLinks,
    ImportStatus,
    StartConvert,
    ConvertStatus,
    DownloadList,
    DeleteDownloads,
    AddDownloadToLibrary,
    SendToResolve,
    CreateCollection,
    AddToCollection,
    CountPlay,
};

inline constexpr int kRequestKindCount = 26;

// The kind's name as written in code ("SoundList"), for diagnostics.
std::string_view request_kind_name(RequestKind kind);

// What a request is for; handed back unchanged with its reply. Only the
// payload field of its kind means anything:
//   generation: SoundList
//   sound_id:   SaveSound, DeleteSound, Recategorize, TrimSound
//   text:       ImportStatus and ConvertStatus (job id), AddDownloadToLibrary
//               (display name, empty for no success message), SendToResolve
//               (download name)
//   seq:        ImportLinks and StartConvert. Workers finish in any order, so
//               a submission's reply is matched to what was submitted by this
//               number, never by the order in which replies arrive.
//   library:    a change by id (library_shown.h): the library it named, so
//               that its reply's sound is never taken for another library's.
struct RequestTag {
    RequestKind kind = RequestKind::SoundList;
    std::uint64_t generation = 0;
    std::int64_t sound_id = 0;
    std::string text;
    std::uint64_t seq = 0;
    std::optional<ui::LibraryRead> library;

    static RequestTag of(RequestKind kind) { return RequestTag{kind, 0, 0, {}, 0, {}}; }
    static RequestTag sound_list(std::uint64_t generation) {
        return RequestTag{RequestKind::SoundList, generation, 0, {}, 0, {}};
    }
    static RequestTag for_sound(RequestKind kind, std::int64_t id) { return RequestTag{kind, 0, id, {}, 0, {}}; }
    static RequestTag with_text(RequestKind kind, std::string text) {
        return RequestTag{kind, 0, 0, std::move(text), 0, {}};
    }
    static RequestTag with_seq(RequestKind kind, std::uint64_t seq) { return RequestTag{kind, 0, 0, {}, seq, {}}; }

    bool operator==(const RequestTag&) const = default;
};

// What a worker decodes off the interface thread: the records of a sound
// list (its "sounds" then leave the body), so a keystroke in the search box
// never stalls a frame on thousands of sounds.
struct DecodedReply {
    std::optional<std::vector<ui::Sound>> sounds;
};

using ApiReply = ApiReplyOf<RequestTag, DecodedReply>;
using ApiRequest = ApiRequestOf<RequestTag, DecodedReply>;

// Sound lists enter the core one at a time. One whose turn comes after a
// newer list was sent is answered at once without running (409, "Superseded
// by a newer list"): the interface only takes the newest list, so typing
// never queues seconds of searches.
struct SoundListGate {
    std::mutex turn;
    std::atomic<std::uint64_t> newest{0};  // the newest generation sent
    // The list that passed the check and is inside the core now (0: none),
    // so that a caller can tell "queued" from "running".
    std::atomic<std::uint64_t> running{0};
    // Set by start-up: the next list that runs, once its reply is on its
    // way and before the next list's turn, readies the core for the first
    // keystroke (warm_sound_search), counted among the requests running.
    std::atomic<bool> warm_after_next{false};
    // How many requests that may write to the library were sent: after the
    // newest one, the matches its writes dropped are gathered again
    // (regather_match_sets), in the lists' turn.
    std::atomic<std::uint64_t> writes{0};
};
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// How many requests of one kind are still running; waited on at exit.
struct InFlightCount {
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0;

    void started();
    void finished();
    // True when none runs any more, false when `timeout_seconds` passed first.
    bool wait_idle(double timeout_seconds);
};

// The App's link to the core. `request_repaint` wakes the frame loop; workers
// call it from their own threads, so it must be safe to call from any thread
// (empty: nobody to wake, as in tests).
struct Backend {
    ChannelSender<ApiReply> reply_tx;
    ChannelReceiver<ApiReply> reply_rx;
    CoreHandle core;
    std::function<void()> request_repaint;
    // The settings saves still being written, so that the last change can be
    // written after them when the window closes.
    std::shared_ptr<InFlightCount> settings_saves = std::make_shared<InFlightCount>();
    std::shared_ptr<SoundListGate> sound_lists = std::make_shared<SoundListGate>();
    // Every request still running. The workers are detached; whoever must not
    // end before them (a test, before the process tears down the statics the
    // core's routes use) waits here.
    std::shared_ptr<InFlightCount> requests = std::make_shared<InFlightCount>();
};

Backend make_backend(CoreHandle core, std::function<void()> request_repaint);

// Packs the request and runs it on a detached worker thread of its own (2 MiB
// stack); returns at once. A later key of `query` replaces an earlier one.
// The reply arrives on `reply_rx`, followed by a call of `request_repaint`.
void send_api_request(const Backend& backend, RequestTag tag, std::string method, std::string path,
                      const QueryPairs& query, Json body);

// Every reply waiting now, in arrival order, without waiting.
std::vector<ApiReply> drain_replies(Backend& backend);

// Ends the process at once with `code`, after flushing the standard streams,
// without running static destructors: detached request workers may still be
// inside the core, and tearing down statics under them would crash the exit.
[[noreturn]] void end_process(int code);

}  // namespace nb
