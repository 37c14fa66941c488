#pragma once
// The worker's side of a request: the path is taken apart, the router runs,
// and the reply travels back to the interface thread on a channel with many
// senders and one receiver, followed by a wake-up of that thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/api.h"
#include "core/core_state.h"
#include "base/json_util.h"

namespace nb {

// ---- Reply channel: unbounded, many senders, one receiver ----

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // False (and the message is dropped) when the receiver is gone.
    bool send(T message) const {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->items.push_back(std::move(message));
        }
        state_->ready.notify_one();
        return true;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver() { close(); }

    // The next message without waiting, or none.
    std::optional<T> try_recv() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->items.empty()) return std::nullopt;
        T out = std::move(state_->items.front());
        state_->items.pop_front();
        return out;
    }

    // Every message waiting now, in arrival order, without waiting.
    std::vector<T> drain() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::vector<T> out;
        out.reserve(state_->items.size());
        for (auto& m : state_->items) out.push_back(std::move(m));
        state_->items.clear();
        return out;
    }

    // Waits up to `timeout` for a message (for tests and tools; the interface
    // thread never waits).
    template <class Duration>
    std::optional<T> recv_for(Duration timeout) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (!state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty(); })) return std::nullopt;
        T out = std::move(state_->items.front());
        state_->items.pop_front();
        return out;
    }

private:
    void close() {
        if (!state_) return;
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->receiver_alive = false;
        state_->items.clear();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

// ---- The request worker ----

// Splits a request path the way the worker does: every "/" removed from both
// ends, then split at each "/", empty pieces kept; "" gives one empty segment.
std::vector<std::string> split_request_path(const std::string& path);

// The whole worker step without the channel: 404 {"error": "Not found"} when
// the first segment is not exactly "api", else the router's reply, its error
// answered {"error": text} with the status its condition carries, else 500
// (error_reply). Never throws; anything thrown inside is
// answered 500 as well. `give_way`, when given, is asked now and then while a
// list of sounds is read (from several threads); once it answers true the
// reading stops and the list is answered 409: its answer is no longer wanted.
ApiResponse handle_api_request(const CoreHandle& core, const std::string& method, const std::string& path,
                               const QueryMap& query, const Json& body, const std::function<bool()>& give_way = {});

// What the interface gets back: the request's tag, handed back unchanged, and
// the reply. The tag's type belongs to the interface.
// `Decoded` is what the worker may make of the reply off the interface
// thread (nothing by default).
template <class Tag, class Decoded = std::monostate>
struct ApiReplyOf {
    Tag tag;
    ApiResponse response;
    Decoded decoded{};
};

// Everything one worker needs, owned by the worker.
template <class Tag, class Decoded = std::monostate>
struct ApiRequestOf {
    ChannelSender<ApiReplyOf<Tag, Decoded>> reply_tx;
    Tag tag;
    std::string method;
    std::string path;
    Json body;
    CoreHandle core;
    QueryMap query;
    std::function<void()> request_repaint;  // may be empty
    // Runs on the worker before the reply is sent (may be empty). What it
    // moves into its second argument is freed after the reply is on its way.
    std::function<void(ApiReplyOf<Tag, Decoded>&, Json& spent)> decode;
    std::function<bool()> give_way;  // may be empty; see handle_api_request
};

// The body of a request's worker thread: answers the request, sends the reply
// (dropped silently when the interface is gone) and asks for a repaint either
// way so that the interface drains the channel soon.
template <class Tag, class Decoded = std::monostate>
void run_api_request(ApiRequestOf<Tag, Decoded> request) {
    ApiResponse response =
        handle_api_request(request.core, request.method, request.path, request.query, request.body, request.give_way);
    request.body = Json();
    // Freeing a decoded page of thousands of sounds takes a while: the
    // interface need not wait for it.
    Json spent;
    try {
        ApiReplyOf<Tag, Decoded> reply{std::move(request.tag), std::move(response)};
        if (request.decode) request.decode(reply, spent);
        request.reply_tx.send(std::move(reply));
    } catch (...) {
        // Out of memory while decoding or queueing: the reply is lost, the
        // worker still ends cleanly.
    }
    if (request.request_repaint) {
        try {
            request.request_repaint();
        } catch (...) {
        }
    }
}

}  // namespace nb
