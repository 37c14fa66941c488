#include "core/sound_time/seek_index.h"

#include <algorithm>
#include <list>
#include <tuple>

namespace nb {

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
    std::lock_guard<std::mutex> lock(mutex_);
    if (end_) return;
    SeekPoint end;
    end.samples = samples;
    end.carried = carried;
    end_ = end;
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

// A file as it is: the same name rewritten is another file.
using FileKey = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t, int>;

constexpr std::size_t kIndexesKept = 16;

struct Indexes {
    std::mutex mutex;
    std::list<std::pair<FileKey, std::shared_ptr<SeekIndex>>> recent;  // the most recently asked first
};

Indexes& indexes() {
    static Indexes* all = new Indexes;  // never destroyed: decodes may outlive static destruction
    return *all;
}

}  // namespace

std::shared_ptr<SeekIndex> seek_index_for(const struct stat& st, int track) {
    const FileKey key{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, track};
    Indexes& all = indexes();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (auto it = all.recent.begin(); it != all.recent.end(); ++it) {
        if (it->first != key) continue;
        all.recent.splice(all.recent.begin(), all.recent, it);
        return all.recent.front().second;
    }
    all.recent.emplace_front(key, std::make_shared<SeekIndex>());
    if (all.recent.size() > kIndexesKept) all.recent.pop_back();
    return all.recent.front().second;
}

}  // namespace nb
