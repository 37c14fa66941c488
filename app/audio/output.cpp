#include "app/audio/output.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "app/audio/output_device.h"

namespace nb {

namespace audio {

static_assert(kMixRate == kAudioRate && kMixChannels == kAudioChannels,
              "the decoder's output is what the device is opened with");

namespace {

constexpr std::size_t kRingFrames = 16384;      // about 0.34 s
constexpr std::size_t kDecodeChunk = 1024;      // frames decoded at a time
constexpr std::size_t kRefillBelow = 4096;      // the decoder sleeps until this much is free
constexpr int kSeekSlots = 4;
constexpr double kLongestSeek = 1e9;  // seconds

}  // namespace

// Single producer (the decoder thread), single consumer (the callback).
// Both indexes only grow; the slot of index i is i % kRingFrames. The
// decoder's frames follow each other on the sound's time axis without a
// gap, so a frame's place is that of the first frame after the last seek
// and its distance from it in the ring.
struct Ring {
    std::vector<float> data = std::vector<float>(kRingFrames * kMixChannels);
    std::atomic<std::uint64_t> write{0};
    std::atomic<std::uint64_t> read{0};

    std::size_t free_frames() const {
        return kRingFrames - static_cast<std::size_t>(write.load(std::memory_order_relaxed) -
                                                      read.load(std::memory_order_acquire));
    }
    std::size_t available() const {
        return static_cast<std::size_t>(write.load(std::memory_order_acquire) - read.load(std::memory_order_relaxed));
    }

    // Producer side: copies `frames` frames (there must be room).
    void push(const float* src, std::size_t frames) {
        std::uint64_t w = write.load(std::memory_order_relaxed);
        for (std::size_t done = 0; done < frames;) {
            std::size_t at = static_cast<std::size_t>((w + done) % kRingFrames);
            std::size_t run = std::min(frames - done, kRingFrames - at);
            std::copy_n(src + done * kMixChannels, run * kMixChannels, data.data() + at * kMixChannels);
            done += run;
        }
        write.store(w + frames, std::memory_order_release);
    }

    // Consumer side: adds up to `frames` frames times `gain` into `out`.
    std::size_t mix_into(float* out, std::size_t frames, float gain) {
        std::uint64_t r = read.load(std::memory_order_relaxed);
        std::size_t n = std::min(frames, static_cast<std::size_t>(write.load(std::memory_order_acquire) - r));
        for (std::size_t done = 0; done < n;) {
            std::size_t at = static_cast<std::size_t>((r + done) % kRingFrames);
            std::size_t run = std::min(n - done, kRingFrames - at);
            const float* src = data.data() + at * kMixChannels;
            float* dst = out + done * kMixChannels;
            for (std::size_t i = 0; i < run * kMixChannels; ++i) dst[i] += src[i] * gain;
            done += run;
        }
        read.store(r + n, std::memory_order_release);
        return n;
    }
};

// A seek as the decoder carried it out: the request it answers, where the
// source now stands on the sound's time axis (the end, for a place past
// it), and the ring index where the samples from there begin.
struct SeekDone {
    std::atomic<std::uint64_t> request{0};
    std::atomic<std::int64_t> target{0};
    std::atomic<std::uint64_t> stale_end{0};
};

struct SinkState {
    Ring ring;
    std::atomic<float> volume{1.0f};
    std::atomic<bool> paused{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> has_source{false};
    std::atomic<bool> finished{false};  // the consumer played the source to its end
    std::atomic<bool> eof{false};       // the decoder has no more until a seek
    // Why the decoder has no more: a read of its file that failed.
    mutable std::mutex failure_mutex;
    std::optional<std::string> failure;
    std::atomic<std::uint64_t> played{0};  // the sound's time after the last frame played, in frames
    // The consumer's own: the place of the ring's frame at `base_index`,
    // the first after the last seek (or the sound's first).
    std::int64_t base_time = 0;
    std::uint64_t base_index = 0;

    // Seek requests from the interface thread: the target is written first.
    std::atomic<std::int64_t> request_target{0};
    std::atomic<std::uint64_t> requests{0};
    // Seeks carried out by the decoder, numbered; slot = number % kSeekSlots.
    std::array<SeekDone, kSeekSlots> done;
    std::atomic<std::uint64_t> published{0};
    // What the consumer has taken over.
    std::atomic<std::uint64_t> acked_published{0};
    std::atomic<std::uint64_t> acked_request{0};

    // Wakes the decoder thread; never touched by the callback.
    std::mutex wake_mutex;
    std::condition_variable wake;
    std::atomic<bool> quit{false};

    void notify() {
        { std::lock_guard<std::mutex> lock(wake_mutex); }
        wake.notify_all();
    }

    // The consumer's part of one callback for this sink.
    void mix(float* out, std::size_t frames) {
        if (stopped.load(std::memory_order_acquire)) return;
        std::uint64_t pub = published.load(std::memory_order_acquire);
        if (pub != acked_published.load(std::memory_order_relaxed)) {
            const SeekDone& slot = done[pub % kSeekSlots];
            std::uint64_t request = slot.request.load(std::memory_order_relaxed);
            std::int64_t target = slot.target.load(std::memory_order_relaxed);
            std::uint64_t stale_end = slot.stale_end.load(std::memory_order_relaxed);
            if (stale_end > ring.read.load(std::memory_order_relaxed))
                ring.read.store(stale_end, std::memory_order_release);
            base_time = std::max<std::int64_t>(target, 0);
            base_index = stale_end;
            played.store(static_cast<std::uint64_t>(base_time), std::memory_order_relaxed);
            acked_request.store(request, std::memory_order_release);
            acked_published.store(pub, std::memory_order_release);
        }
        // While a seek waits for the decoder, what the ring holds is stale.
        if (requests.load(std::memory_order_acquire) != acked_request.load(std::memory_order_relaxed)) return;
        if (paused.load(std::memory_order_acquire)) return;
        if (finished.load(std::memory_order_relaxed)) return;
        float gain = volume.load(std::memory_order_relaxed);
        std::size_t got = ring.mix_into(out, frames, gain);
        if (got > 0) {
            const std::uint64_t since = ring.read.load(std::memory_order_relaxed) - base_index;
            played.store(static_cast<std::uint64_t>(base_time) + since, std::memory_order_relaxed);
        }
        if (got < frames && has_source.load(std::memory_order_acquire) && eof.load(std::memory_order_acquire) &&
            ring.available() == 0)
            finished.store(true, std::memory_order_release);
    }
};

struct Mixer {
    static constexpr int kSlots = 16;
    std::array<std::atomic<SinkState*>, kSlots> slots{};
    std::atomic<std::uint64_t> callbacks_done{0};
    std::atomic<std::uint64_t> frames_taken{0};
    std::atomic<bool> device_running{false};

    // Owned by the interface thread's calls (never by the callback).
    std::mutex owners_mutex;
    std::vector<std::shared_ptr<SinkState>> live;
    std::vector<std::pair<std::shared_ptr<SinkState>, std::uint64_t>> retired;

    void mix(float* out, int frames) {
        for (auto& slot : slots) {
            SinkState* sink = slot.load(std::memory_order_acquire);
            if (sink) sink->mix(out, static_cast<std::size_t>(frames));
        }
        for (int i = 0; i < frames * kMixChannels; ++i) {
            float v = out[i];
            out[i] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        }
        frames_taken.fetch_add(static_cast<std::uint64_t>(frames), std::memory_order_relaxed);
        callbacks_done.fetch_add(1, std::memory_order_release);
    }

    // Frees retired sinks that no callback can still be reading: a callback
    // that saw one had begun before it was taken out, and has ended once the
    // count has moved past the value read after the removal.
    void reclaim_locked() {
        std::uint64_t now = callbacks_done.load(std::memory_order_acquire);
        bool running = device_running.load(std::memory_order_acquire);
        std::erase_if(retired, [&](const auto& entry) { return !running || now > entry.second; });
    }

    bool add(const std::shared_ptr<SinkState>& sink) {
        std::lock_guard<std::mutex> lock(owners_mutex);
        reclaim_locked();
        for (auto& slot : slots) {
            SinkState* expected = nullptr;
            if (slot.compare_exchange_strong(expected, sink.get(), std::memory_order_acq_rel)) {
                live.push_back(sink);
                return true;
            }
        }
        return false;
    }

    void remove(SinkState* sink) {
        std::lock_guard<std::mutex> lock(owners_mutex);
        for (auto& slot : slots) {
            SinkState* expected = sink;
            slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
        }
        std::uint64_t mark = callbacks_done.load(std::memory_order_seq_cst);
        auto it = std::find_if(live.begin(), live.end(), [&](const auto& p) { return p.get() == sink; });
        if (it != live.end()) {
            retired.emplace_back(std::move(*it), mark);
            live.erase(it);
        }
        reclaim_locked();
    }

    void device_stopped() {
        device_running.store(false, std::memory_order_release);
        std::lock_guard<std::mutex> lock(owners_mutex);
        reclaim_locked();
    }
};

}  // namespace audio

// ---- Output ----

struct AudioOutput::DeviceHolder {
    std::unique_ptr<audio::AudioDevice> device;
};

AudioOutput::~AudioOutput() {
    // Closing the device waits for a running callback; after that nothing
    // reads the sinks any more.
    if (device_) device_->device.reset();
    if (mixer_) mixer_->device_stopped();
}

std::uint64_t AudioOutput::frames_taken() const {
    return mixer_ ? mixer_->frames_taken.load(std::memory_order_relaxed) : 0;
}

int AudioOutput::buffer_frames() const { return device_ && device_->device ? device_->device->buffer_frames() : 0; }

Result<std::shared_ptr<AudioOutput>> open_audio_output() {
    auto mixer = std::make_shared<audio::Mixer>();
    mixer->device_running.store(true);
    auto device = audio::open_audio_device([mixer](float* out, int frames) { mixer->mix(out, frames); });
    if (!device) return err(device.error());
    std::shared_ptr<AudioOutput> output(new AudioOutput());
    output->mixer_ = std::move(mixer);
    output->device_ = std::make_unique<AudioOutput::DeviceHolder>();
    output->device_->device = std::move(*device);
    return output;
}

// ---- Sink ----

AudioSink::AudioSink(std::shared_ptr<audio::Mixer> mixer)
    : mixer_(std::move(mixer)), state_(std::make_shared<audio::SinkState>()) {}

std::unique_ptr<AudioSink> AudioSink::create(const AudioOutput& output) {
    if (!output.mixer()) return nullptr;
    std::unique_ptr<AudioSink> sink(new AudioSink(output.mixer()));
    if (!sink->mixer_->add(sink->state_)) return nullptr;
    sink->registered_ = true;
    return sink;
}

AudioSink::~AudioSink() {
    stop();
    state_->quit.store(true, std::memory_order_release);
    state_->notify();
    if (thread_.joinable()) thread_.join();
    if (registered_) mixer_->remove(state_.get());
}

Status AudioSink::append(std::unique_ptr<audio::Decoder> decoder) {
    if (!decoder) return err("no source");
    if (state_->has_source.load()) return err("the sink already holds a source");
    decoder_ = std::move(decoder);
    state_->has_source.store(true, std::memory_order_release);
    thread_ = std::thread([this] { decode_loop(); });
    return {};
}

void AudioSink::set_volume(float volume) { state_->volume.store(volume, std::memory_order_relaxed); }
float AudioSink::volume() const { return state_->volume.load(std::memory_order_relaxed); }
void AudioSink::pause() { state_->paused.store(true, std::memory_order_release); }
void AudioSink::play() { state_->paused.store(false, std::memory_order_release); }
bool AudioSink::is_paused() const { return state_->paused.load(std::memory_order_acquire); }

void AudioSink::stop() {
    state_->stopped.store(true, std::memory_order_release);
    state_->quit.store(true, std::memory_order_release);
    state_->notify();
}

Status AudioSink::try_seek(double seconds) {
    if (state_->stopped.load() || empty()) return err("nothing to seek in");
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    // Far past any end; keeps the frame count well inside 64 bits.
    seconds = std::min(seconds, audio::kLongestSeek);
    auto frames = static_cast<std::int64_t>(std::llround(seconds * audio::kMixRate));
    state_->request_target.store(frames, std::memory_order_relaxed);
    state_->requests.fetch_add(1, std::memory_order_release);
    state_->notify();
    return {};
}

double AudioSink::position() const {
    const audio::SinkState& s = *state_;
    std::uint64_t frames;
    if (s.requests.load(std::memory_order_relaxed) != s.acked_request.load(std::memory_order_acquire))
        frames = static_cast<std::uint64_t>(s.request_target.load(std::memory_order_relaxed));
    else
        frames = s.played.load(std::memory_order_relaxed);
    return static_cast<double>(frames) / audio::kMixRate;
}

std::size_t AudioSink::len() const {
    if (!state_->has_source.load(std::memory_order_acquire)) return 0;
    if (state_->stopped.load(std::memory_order_acquire)) return 0;
    return state_->finished.load(std::memory_order_acquire) ? 0 : 1;
}

std::optional<std::string> AudioSink::failure() const {
    std::lock_guard<std::mutex> lock(state_->failure_mutex);
    return state_->failure;
}

std::size_t AudioSink::buffered_frames() const { return state_->ring.available(); }

bool AudioSink::seek_filled() const {
    const audio::SinkState& s = *state_;
    std::uint64_t pub = s.published.load(std::memory_order_acquire);
    if (pub == 0) return false;
    const audio::SeekDone& slot = s.done[pub % audio::kSeekSlots];
    return slot.request.load() == s.requests.load() &&
           s.ring.write.load(std::memory_order_acquire) > slot.stale_end.load();
}

void AudioSink::decode_loop() {
    audio::SinkState& s = *state_;
    // Told before the end is, so that whoever sees the source run out knows
    // why; a seek reads anew, and its run tells again.
    const auto note_failure = [&](std::optional<std::string> why) {
        std::lock_guard<std::mutex> lock(s.failure_mutex);
        s.failure = std::move(why);
    };
    std::vector<float> chunk(audio::kDecodeChunk * audio::kMixChannels);
    std::size_t chunk_frames = 0;
    std::size_t chunk_at = 0;
    std::uint64_t handled = 0;

    auto wait_for = [&](std::chrono::microseconds span, auto&& done) {
        std::unique_lock<std::mutex> lock(s.wake_mutex);
        s.wake.wait_for(lock, span, [&] {
            return s.quit.load() || s.requests.load() != handled || done();
        });
    };
    // A decode is left for a newer seek or the end of the sink: one to a
    // far place in a long file may take a while.
    const std::function<bool()> superseded = [&] { return s.quit.load() || s.requests.load() != handled; };

    while (!s.quit.load(std::memory_order_acquire)) {
        std::uint64_t request = s.requests.load(std::memory_order_acquire);
        if (request != handled) {
            std::int64_t target = s.request_target.load(std::memory_order_relaxed);
            // Keep the consumer's view of at most three unread seeks intact.
            while (!s.quit.load() && s.published.load() - s.acked_published.load() >= audio::kSeekSlots - 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (s.quit.load()) break;
            handled = request;
            // A decoder that cannot move has ended: the sink plays out from
            // where its read then says it stands.
            (void)decoder_->seek(static_cast<double>(target) / audio::kMixRate);
            // The seek is published with the first frames from its place, so
            // that the position tells where it landed: the place asked for,
            // or the sound's end where that lies past it.
            const audio::Decoder::Decoded run = decoder_->read(chunk.data(), audio::kDecodeChunk, superseded);
            if (superseded()) continue;
            chunk_frames = run.frames;
            chunk_at = 0;
            note_failure(run.frames == 0 ? decoder_->failure() : std::nullopt);
            s.eof.store(run.frames == 0, std::memory_order_release);
            std::uint64_t number = s.published.load(std::memory_order_relaxed) + 1;
            audio::SeekDone& slot = s.done[number % audio::kSeekSlots];
            slot.request.store(request, std::memory_order_relaxed);
            slot.target.store(run.at, std::memory_order_relaxed);
            slot.stale_end.store(s.ring.write.load(std::memory_order_relaxed), std::memory_order_relaxed);
            s.published.store(number, std::memory_order_release);
            continue;
        }
        if (s.finished.load(std::memory_order_acquire)) break;
        if (s.eof.load(std::memory_order_relaxed)) {
            // Nothing more to decode unless a seek comes; look again now and
            // then to notice the end of play.
            wait_for(std::chrono::milliseconds(25), [] { return false; });
            continue;
        }
        if (chunk_at == chunk_frames) {
            chunk_frames = decoder_->read(chunk.data(), audio::kDecodeChunk, superseded).frames;
            chunk_at = 0;
            if (chunk_frames == 0) {
                if (!superseded()) {
                    note_failure(decoder_->failure());
                    s.eof.store(true, std::memory_order_release);
                }
                continue;
            }
        }
        std::size_t room = s.ring.free_frames();
        if (room == 0) {
            // Sleep about as long as the device takes to free a refill's worth;
            // but after a seek the device's next callback drops the whole ring,
            // and the samples from the new place go in as soon as it has.
            const bool seek_unseen = s.published.load(std::memory_order_acquire) !=
                                     s.acked_published.load(std::memory_order_acquire);
            auto span = seek_unseen ? std::chrono::microseconds(1000)
                                    : std::chrono::microseconds(static_cast<long long>(audio::kRefillBelow) *
                                                                1'000'000 / audio::kMixRate);
            wait_for(span, [&] { return s.ring.free_frames() >= audio::kRefillBelow; });
            continue;
        }
        std::size_t n = std::min(room, chunk_frames - chunk_at);
        s.ring.push(chunk.data() + chunk_at * audio::kMixChannels, n);
        chunk_at += n;
    }
    decoder_.reset();
}

}  // namespace nb
