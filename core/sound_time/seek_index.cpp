#include "core/sound_time/seek_index.h"

#include <algorithm>
#include <list>

#include "core/sound_time/seek_keeping.h"

namespace nb {

SeekFileKey seek_file_key(const struct stat& st, int track, std::string_view format) {
    return SeekFileKey{identity_of(st), track, std::string(format)};
}

void SeekIndex::note(const SeekPoint& point, int rate) {
    if (rate <= 0 || point.pos < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (rate_ == 0) rate_ = rate;
    if (rate != rate_) return;
    // A second apart: a seek decodes at most two seconds of audio to its
    // target, and an hour's index holds a few thousand points.
    if (!points_.empty() && point.samples < points_.back().samples + rate_) return;
    points_.push_back(point);
}

void SeekIndex::finish(std::int64_t samples, double carried) {
    Whole kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (end_) return;
        SeekPoint end;
        end.samples = samples;
        end.carried = carried;
        end_ = end;
        if (!worth_keeping(points_.size())) return;
        kept = Whole{rate_, points_, end};
    }
    // Written by the decode that finished, once per file: a few hundred
    // kilobytes at most, for an hour's sound.
    keep_seek_positions(key_, kept);
}

bool SeekIndex::take(Whole whole) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rate_ != 0 || !points_.empty() || end_) return false;
    rate_ = whole.rate;
    points_ = std::move(whole.points);
    end_ = whole.end;
    return true;
}

int SeekIndex::rate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rate_;
}

std::optional<SeekJump> SeekIndex::jump_to(std::int64_t sample) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first point past the sample; the one before it is `to`.
    auto after = std::upper_bound(points_.begin(), points_.end(), sample,
                                  [](std::int64_t s, const SeekPoint& p) { return s < p.samples; });
    const auto at = after - points_.begin();
    if (at < 2) return std::nullopt;
    return SeekJump{points_[static_cast<std::size_t>(at - 2)], points_[static_cast<std::size_t>(at - 1)]};
}

std::optional<SeekPoint> SeekIndex::end() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return end_;
}

std::int64_t SeekIndex::furthest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return points_.empty() ? 0 : points_.back().samples;
}

std::size_t SeekIndex::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return points_.size();
}

bool SeekIndex::claim_scan() {
    bool expected = false;
    return scanned_.compare_exchange_strong(expected, true);
}

void SeekIndex::release_scan() { scanned_.store(false); }

namespace {

constexpr std::size_t kIndexesKept = 16;

struct Indexes {
    std::mutex mutex;
    std::list<std::pair<SeekFileKey, std::shared_ptr<SeekIndex>>> recent;  // the most recently asked first
};

Indexes& indexes() {
    static Indexes* all = new Indexes;  // never destroyed: decodes may outlive static destruction
    return *all;
}

}  // namespace

std::shared_ptr<SeekIndex> seek_index_for(const struct stat& st, int track, std::string_view format) {
    SeekFileKey key = seek_file_key(st, track, format);
    Indexes& all = indexes();
    const auto held = [&]() -> std::shared_ptr<SeekIndex> {
        for (auto it = all.recent.begin(); it != all.recent.end(); ++it) {
            if (it->first != key) continue;
            all.recent.splice(all.recent.begin(), all.recent, it);
            return all.recent.front().second;
        }
        return nullptr;
    };
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        if (auto index = held()) return index;
    }
    // What an earlier run kept is read without the lock: the opens of other
    // files never wait on this one's disk.
    auto made = std::make_shared<SeekIndex>(key);
    if (auto kept = kept_seek_positions(key)) made->take(std::move(*kept));
    std::lock_guard<std::mutex> lock(all.mutex);
    // Another open of the file made it meanwhile: that one is shared.
    if (auto index = held()) return index;
    all.recent.emplace_front(std::move(key), std::move(made));
    if (all.recent.size() > kIndexesKept) all.recent.pop_back();
    return all.recent.front().second;
}

void forget_seek_indexes() {
    Indexes& all = indexes();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.recent.clear();
}

}  // namespace nb
