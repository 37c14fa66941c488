#pragma once
// Images the painter made once and shows again, kept in one texture page of
// equal slots and found by a key. The page is made on first use and never
// grows: the least recently used image gives up its slot, so the cache holds
// at most one page of pixels. All texture work goes through the uploader.
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gui/icon_atlas.h"
#include "platform/gui/image.h"

namespace nb::gui {

struct CachedImage {
    std::uint32_t texture = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;  // the image's texels within the page
};

class ImageCache {
public:
    ImageCache(TextureUploader uploader, int page_width, int page_height)
        : uploader_(std::move(uploader)), page_width_(page_width), page_height_(page_height) {}

    // The image stored under `key`, now the most recently used.
    std::optional<CachedImage> find(const std::string& key);
    // Stores `image` under `key`; none when no texture can be made or the
    // image is larger than the page. Images larger than the current slots
    // make every slot that size, emptying the cache.
    std::optional<CachedImage> store(const std::string& key, const RgbaImage& image);

    // Whether one more image may be painted in `frame`, `limit` a frame; counts it.
    bool may_paint(std::uint64_t frame, int limit) {
        if (frame != budget_frame_) budget_frame_ = frame, painted_ = 0;
        return painted_ < limit ? (++painted_, true) : false;
    }

    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return std::size_t(columns_) * std::size_t(rows_); }

private:
    struct Entry {
        int slot = 0;
        CachedImage image;
        std::list<std::string>::iterator use;
    };
    TextureUploader uploader_;
    int page_width_, page_height_;
    std::uint32_t page_ = 0;
    int slot_width_ = 0, slot_height_ = 0, columns_ = 0, rows_ = 0;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> uses_;  // most recent first
    std::vector<int> free_slots_;
    std::uint64_t budget_frame_ = 0;
    int painted_ = 0;
};

}  // namespace nb::gui
