#pragma once
// In-memory job records shared by the job routes and the media jobs.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json_util.h"

namespace nb {

// A map keyed by text that remembers insertion order; removal keeps the order
// of the rest.
template <class V>
class OrderedTable {
public:
    V* find(const std::string& key) {
        auto it = items_.find(key);
        return it == items_.end() ? nullptr : &it->second;
    }
    const V* find(const std::string& key) const {
        auto it = items_.find(key);
        return it == items_.end() ? nullptr : &it->second;
    }
    // Inserts or replaces; a new key goes to the end.
    V& insert(const std::string& key, V value) {
        auto [it, fresh] = items_.insert_or_assign(key, std::move(value));
        if (fresh) order_.push_back(key);
        return it->second;
    }
    bool erase(const std::string& key) {
        if (items_.erase(key) == 0) return false;
        for (auto it = order_.begin(); it != order_.end(); ++it) {
            if (*it == key) {
                order_.erase(it);
                break;
            }
        }
        return true;
    }
    std::size_t size() const { return items_.size(); }
    const std::vector<std::string>& keys() const { return order_; }
    template <class F>
    void for_each(F&& f) const {
        for (const auto& k : order_) f(k, items_.at(k));
    }

private:
    std::unordered_map<std::string, V> items_;
    std::vector<std::string> order_;
};

struct ImportJob {
    std::string id;
    std::string url;
    std::string status = "pending";
    std::uint32_t progress = 0;
    std::optional<std::string> error;
    std::optional<Json> sound;
};

struct ConvertJob {
    std::string id;
    std::string url;
    std::string format;
    std::string status = "pending";
    double progress = 0.0;
    std::string message = "Queued";
    std::optional<std::string> file_path;
    std::optional<std::string> file_name;
    std::optional<std::string> error;
};

struct ConvertTask {
    std::string id;
    std::string url;
    std::string format;
    std::string bitrate;
    std::string video_quality;
    std::string browser;
    std::optional<std::string> source_path;
};

struct ConvertQueue {
    OrderedTable<ConvertJob> jobs;
    std::deque<ConvertTask> queue;
    std::set<std::string> reserved_paths;
    unsigned running = 0;
};

inline bool job_is_finished(const ConvertJob& job) { return job.status == "done" || job.status == "error"; }

// Progress of a running job only rises: an update below the current figure is
// ignored.
inline void raise_progress(ConvertJob& job, double progress) {
    if (progress > job.progress) job.progress = progress;
}

// A fresh random version 4 UUID in its 36-character lower-case form, drawn from
// the operating system's random source.
std::string new_job_id();

// The JSON forms the job routes answer: keys in fixed order; keys not set are
// left out, never written as null.
Json import_job_to_json(const ImportJob& job);
Json convert_job_to_json(const ConvertJob& job);

}  // namespace nb
