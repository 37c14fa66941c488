#include "platform/gui/image_cache.h"

#include <algorithm>
#include <vector>

namespace nb::gui {

std::optional<CachedImage> ImageCache::find(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    uses_.splice(uses_.begin(), uses_, it->second.use);
    return it->second.image;
}

std::optional<CachedImage> ImageCache::store(const std::string& key, const RgbaImage& image) {
    const int w = int(image.width), h = int(image.height);
    if (w <= 0 || h <= 0 || w > page_width_ || h > page_height_) return std::nullopt;
    if (!uploader_.create || !uploader_.update) return std::nullopt;
    if (!page_) {
        page_ = uploader_.create(page_width_, page_height_);
        if (!page_) return std::nullopt;
    }
    if (w > slot_width_ || h > slot_height_) {
        // Rounded up, so that images a pixel larger than the last ones do not
        // empty the cache each time.
        slot_width_ = (std::max(w, slot_width_) + 7) / 8 * 8;
        slot_height_ = (std::max(h, slot_height_) + 7) / 8 * 8;
        // A texel of space around each slot keeps linear filtering at the
        // image's edge from reaching into the next one.
        columns_ = page_width_ / (slot_width_ + 2);
        rows_ = page_height_ / (slot_height_ + 2);
        entries_.clear();
        uses_.clear();
        free_slots_.clear();
        for (int s = columns_ * rows_ - 1; s >= 0; --s) free_slots_.push_back(s);
    }
    if (columns_ * rows_ == 0) return std::nullopt;
    if (auto it = entries_.find(key); it != entries_.end()) {
        uses_.erase(it->second.use);
        free_slots_.push_back(it->second.slot);
        entries_.erase(it);
    }
    if (free_slots_.empty()) {
        auto oldest = entries_.find(uses_.back());
        free_slots_.push_back(oldest->second.slot);
        entries_.erase(oldest);
        uses_.pop_back();
    }
    const int slot = free_slots_.back();
    free_slots_.pop_back();
    const int sw = slot_width_ + 2, sh = slot_height_ + 2;
    const int x = (slot % columns_) * sw + 1, y = (slot / columns_) * sh + 1;
    // The whole slot is written, so nothing of an earlier image lies next to this one.
    std::vector<std::uint8_t> framed(std::size_t(sw) * std::size_t(sh) * 4, 0);
    for (int r = 0; r < h; ++r) {
        std::copy_n(image.pixels.data() + std::size_t(r) * std::size_t(w) * 4, std::size_t(w) * 4,
                    framed.data() + (std::size_t(r + 1) * std::size_t(sw) + 1) * 4);
    }
    uploader_.update(page_, x - 1, y - 1, sw, sh, framed.data());
    const CachedImage cached{page_, float(x) / float(page_width_), float(y) / float(page_height_),
                             float(x + w) / float(page_width_), float(y + h) / float(page_height_)};
    uses_.push_front(key);
    entries_[key] = Entry{slot, cached, uses_.begin()};
    return cached;
}

}  // namespace nb::gui
