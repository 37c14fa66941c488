#include "app/audio/playback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "app/audio/player.h"
#include "app/model/desktop_actions.h"
#include "app/model/library_shown.h"

namespace nb {

namespace {

constexpr double kHoverDelay = 0.5;     // rest on a card this long before the preview starts
constexpr double kHoverCutoff = 2.5;    // the preview is cut this long after the rest began
constexpr float kHoverVolume = 0.4f;
constexpr double kHoverWaitPoll = 0.06;
constexpr double kHoverPlayPoll = 0.1;
constexpr double kLevelAnimation = 0.12;

void report(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

bool main_holds_source(const AudioPlayer& player) { return player.main && !player.main->empty(); }

const ui::Sound* listed_sound(const App& app, std::int64_t id) {
    for (const auto& s : app.sounds)
        if (s.id == id) return &s;
    return nullptr;
}

// A reopened track that cannot play is shown as stopped, with the reason,
// rather than as playing in silence; where its library was replaced, the
// window then says so.
void reopen_failed(App& app, const std::string& text) {
    report(text);
    show_failure(app, text);
    app.playing = false;
    app.position = 0.0;
    recheck_library_of_track(app);
}

}  // namespace

double track_length(const ui::Sound& sound, double stated) { return sound.duration > 0.0 ? sound.duration : stated; }

float played_fraction(const App& app, const ui::Sound& sound) {
    if (!app.current || app.current->id != sound.id || !(app.duration > 0.0)) return 0.0f;
    return static_cast<float>(std::clamp(app.position / app.duration, 0.0, 1.0));
}

void install_player_hooks(AppHooks& hooks) {
    hooks.stop_main = [](App& app) { stop_main(app.player); };
    hooks.stop_preview = [](App& app) { stop_preview(app.player); };
}

void play_sound(App& app, ui::Sound sound, bool count_play) {
    set_volume(app.player, app.volume);
    auto started = play_main(app.player, sound.filepath);
    if (started) {
        app.duration = track_length(sound, *started);
        app.playing = true;
    } else {
        report(started.error());
        show_failure(app, started.error());
        app.playing = false;
        app.duration = 0.0;
    }
    app.position = 0.0;
    app.current = std::move(sound);
    // A track whose library the window cannot tell is stopped there.
    if (count_play && app.current->id > 0) {
        const std::int64_t id = app.current->id;
        send_change_by_id(app, RequestTag::for_sound(RequestKind::CountPlay, id), "POST",
                          "/api/sounds/" + std::to_string(id) + "/play", Json(), app.current->library);
    }
}

void play_from_list(App& app, const ui::Sound& sound) {
    app.play_queue.clear();
    app.play_queue.reserve(app.sounds.size());
    for (const auto& s : app.sounds) app.play_queue.push_back(s.id);
    if (app.current && app.current->id == sound.id) {
        toggle_playback(app);
        return;
    }
    play_sound(app, sound, true);
}

void play_adjacent(App& app, int step) {
    if (!app.current || app.play_queue.empty()) return;
    auto it = std::find(app.play_queue.begin(), app.play_queue.end(), app.current->id);
    if (it == app.play_queue.end()) return;
    auto i = static_cast<long long>(it - app.play_queue.begin());
    long long j = i + step;
    if (j < 0 || j >= static_cast<long long>(app.play_queue.size())) return;
    const ui::Sound* next = listed_sound(app, app.play_queue[static_cast<std::size_t>(j)]);
    if (!next) return;
    play_sound(app, *next, true);
}

void toggle_playback(App& app) {
    if (!app.current) return;
    if (app.playing) {
        if (app.player.main) app.player.main->pause();
        app.playing = false;
        return;
    }
    if (main_holds_source(app.player)) {
        app.player.main->play();
        app.playing = true;
        return;
    }
    auto started = play_main(app.player, app.current->filepath);
    if (!started) {
        reopen_failed(app, started.error());
        return;
    }
    app.duration = track_length(*app.current, *started);
    app.playing = true;
}

void seek_to(App& app, double seconds) {
    std::optional<std::string> path;
    if (app.current) path = app.current->filepath;
    bool was_playing = app.playing;
    if (app.player.main) {
        bool reopened_ok = true;
        if (path && app.player.main->empty()) {
            auto started = play_main(app.player, *path);
            if (app.player.main) {
                app.player.main->pause();
            } else {
                reopened_ok = false;
                // Nothing is left to play: a track marked as playing would
                // only spin the frame loop in silence.
                if (was_playing && !started) reopen_failed(app, started.error());
            }
        }
        if (reopened_ok) {
            (void)app.player.main->try_seek(std::max(seconds, 0.0));
            if (!was_playing) app.player.main->pause();
        }
    }
    // The player lands a place past the sound at its end.
    app.position = app.duration > 0.0 ? std::min(seconds, app.duration) : seconds;
}

float playback_level_target(const App& app) {
    if (!app.current || !app.playing || !(app.duration > 0.0)) return 0.0f;
    const auto& peaks = app.current->waveform_data;
    if (!peaks || peaks->empty()) return 0.0f;
    float m = 0.01f;
    for (float p : *peaks) m = std::max(m, p);
    std::size_t n = peaks->size();
    float fraction = static_cast<float>(app.position / app.duration);
    float raw = std::floor(static_cast<float>(n) * fraction);
    std::size_t i = 0;
    if (raw > 0.0f) i = raw >= static_cast<float>(n - 1) ? n - 1 : static_cast<std::size_t>(raw);
    float ratio = std::clamp((*peaks)[i] / m, 0.0f, 1.0f);
    if (std::isnan(ratio)) ratio = 0.0f;
    return std::pow(ratio, 0.7f);
}

float playback_level(const App& app, const AnimateValue& animate) {
    float target = playback_level_target(app);
    return animate ? animate("playback_level", target, kLevelAnimation) : target;
}

bool update_playback(App& app) {
    if (!app.current || !app.playing) return false;
    AudioPlayer& player = app.player;
    if (main_holds_source(player)) {
        if (app.duration <= 0.0) app.duration = player.main_duration;
        // The resampler's rounding may carry the count of the last frames a
        // hair past the listed length; the position never passes it.
        app.position = app.duration > 0.0 ? std::min(player.main->position(), app.duration) : player.main->position();
    } else if (player.main) {
        // A read of the file that failed stopped the track short of its
        // end: it is shown stopped there, with the reason, and not looped.
        if (auto failed = player.main->failure()) {
            report(*failed);
            show_failure(app, *failed);
            stop_main(player);
            app.playing = false;
            return true;
        }
        // The track has played to its end.
        if (app.looping) {
            auto started = play_main(player, app.current->filepath);
            if (started) {
                app.position = 0.0;
            } else {
                reopen_failed(app, started.error());
                return false;
            }
        } else {
            app.playing = false;
            app.position = 0.0;
        }
    } else {
        app.position = 0.0;
        if (app.duration <= 0.0) app.duration = player.main_duration;
    }
    return true;
}

std::optional<double> update_hover_preview(App& app) {
    HoverPreview& hover = app.hover_preview;
    if (!app.settings.hover_preview) {
        bool was_idle = hover.state == HoverPreviewState::Idle;
        hover.state = HoverPreviewState::Idle;
        if (!was_idle) stop_preview(app.player);
        return std::nullopt;
    }
    double now = app.frame_time;
    switch (hover.state) {
        case HoverPreviewState::Idle:
            return std::nullopt;
        case HoverPreviewState::Previewing:
            if (now - hover.started_at >= kHoverCutoff) {
                stop_preview(app.player);
                return std::nullopt;
            }
            return kHoverPlayPoll;
        case HoverPreviewState::Waiting:
            if (now - hover.started_at < kHoverDelay) return kHoverWaitPoll;
            if (!(app.playing && app.current && app.current->id == hover.sound_id)) {
                if (const ui::Sound* sound = listed_sound(app, hover.sound_id)) {
                    // A preview that cannot play stays silent.
                    (void)play_preview(app.player, sound->filepath, kHoverVolume, 0.0);
                }
            }
            hover.state = HoverPreviewState::Previewing;
            // The cut at 2.5 s needs a frame to run in even when the
            // pointer rests and nothing else moves.
            return kHoverPlayPoll;
    }
    return std::nullopt;
}

}  // namespace nb
