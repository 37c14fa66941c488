#include "core/archive/merge.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "core/archive/export.h"
#include "core/file_import.h"
#include "core/js.h"
#include "core/library.h"
#include "core/safety.h"

namespace nb {

namespace {

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::size_t staging_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

// Stages the files of a merge ahead of the thread that adds them: at most
// `kAheadPerThread` per thread wait on disk at once.
class StagingPool {
public:
    static constexpr std::size_t kAheadPerThread = 4;

    StagingPool(CoreState& core, const std::vector<std::string>& files, std::size_t threads)
        : core_(core), files_(files), staged_(files.size()), ready_(files.size(), 0),
          ahead_(threads * kAheadPerThread) {
        threads = std::min(threads, files.size());
        workers_.reserve(threads);
        for (std::size_t t = 0; t < threads; ++t) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads; with none, take() stages on the caller's thread
            }
        }
    }

    ~StagingPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& w : workers_) w.join();
    }

    StagingPool(const StagingPool&) = delete;
    StagingPool& operator=(const StagingPool&) = delete;

    // The staged copy of file i, once it is there; files are taken in order.
    StagedLibraryFile take(std::size_t i) {
        if (workers_.empty()) return stage(i);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ready_[i] != 0; });
        StagedLibraryFile out = std::move(staged_[i]);
        taken_ = i + 1;
        lock.unlock();
        changed_.notify_all();
        return out;
    }

private:
    StagedLibraryFile stage(std::size_t i) { return stage_library_file(core_, files_[i]); }

    void work() {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || next_ >= files_.size() || next_ < taken_ + ahead_; });
                if (stop_ || next_ >= files_.size()) return;
                i = next_++;
            }
            StagedLibraryFile s = stage(i);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                staged_[i] = std::move(s);
                ready_[i] = 1;
            }
            changed_.notify_all();
        }
    }

    CoreState& core_;
    const std::vector<std::string>& files_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StagedLibraryFile> staged_;
    std::vector<char> ready_;
    const std::size_t ahead_;
    std::size_t next_ = 0;
    std::size_t taken_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

const std::vector<std::string_view>& merge_audio_extensions() {
    static const std::vector<std::string_view> kinds = {".mp3", ".wav", ".m4a", ".ogg", ".flac", ".aac"};
    return kinds;
}

std::optional<std::string> find_manifest_dir(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (path_exists(folder + "/manifest.json")) return folder;
    }
    return std::nullopt;
}

void scan_audio_files(const std::string& folder, std::vector<std::string>& files) {
    auto names = sorted_folder_names(folder);
    if (!names) return;
    const auto& kinds = merge_audio_extensions();
    for (const std::string& name : *names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            scan_audio_files(path, files);
        } else if (S_ISREG(st.st_mode)) {
            const std::string ext = js_to_lower_case(js_extname(name));
            if (std::find(kinds.begin(), kinds.end(), ext) != kinds.end()) files.push_back(path);
        }
    }
}

MergeCounts sync_library_folder(CoreState& core, const std::string& folder) {
    std::vector<std::string> files;
    scan_audio_files(folder, files);
    // Copies and measures (two tool runs a file) go ahead on a few threads;
    // the content test, the choice of name and the row follow strictly in
    // scan order on this thread, against the library as the files before
    // have left it, so the outcome is that of taking the files one by one.
    StagingPool pool(core, files, staging_threads());
    MergeCounts counts;
    for (std::size_t i = 0; i < files.size(); ++i) {
        StagedLibraryFile staged = pool.take(i);
        const std::string& file = files[i];
        const std::string given = path_basename(file);
        auto id = add_new_staged_file_to_library(core, file, given, staged);
        if (id && !*id) {
            ++counts.skipped;  // its content is already in the library
        } else if (id) {
            ++counts.imported;
        } else {
            std::fprintf(stderr, "Failed to import %s: %s\n", given.c_str(), id.error().c_str());
            counts.failures.push_back({given, id.error()});
        }
    }
    return counts;
}

}  // namespace nb
