#include "core/sound_time/seek_keeping.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/new_files.h"

namespace nb {

namespace {

constexpr char kMagic[6] = {'N', 'B', 'S', 'E', 'E', 'K'};
// Raised whenever the layout, or what a point means, changes: a file of
// another version is another program's.
constexpr std::uint16_t kVersion = 1;
constexpr const char* kKeptSuffix = ".seek";
constexpr const char* kPartSuffix = ".part";

// Longer than any index of a sound of days; anything larger is no kept file.
constexpr std::int64_t kLargestFile = 16 << 20;
// A temporary file this old was left by a writer that was killed.
constexpr std::int64_t kLeftPartSeconds = 600;
// About 20 seconds, as points are noted a second apart.
constexpr std::size_t kPointsWorthAFile = 20;
// A clock's rate beyond any audio's: a header that states one is damaged.
constexpr int kHighestRate = 10'000'000;

struct Folder {
    std::mutex mutex;
    std::string path;
    SeekKeepingBounds bounds;
};

Folder& folder() {
    static Folder* f = new Folder;  // never destroyed: decodes may outlive static destruction
    return *f;
}

// The libraries that count the samples: a kept count holds for them only.
std::uint64_t decoding_libraries() {
    return static_cast<std::uint64_t>(avcodec_version()) << 32 | avformat_version();
}

class Writer {
public:
    template <typename T>
    void put(T value) {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        bytes.append(raw, sizeof(T));
    }
    std::string bytes;
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    template <typename T>
    T get() {
        T value{};
        std::memcpy(&value, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

void put_header(Writer& w, const SeekFileKey& key, int rate, std::uint32_t count, const SeekPoint& end) {
    w.bytes.append(kMagic, sizeof kMagic);
    w.put<std::uint16_t>(kVersion);
    w.put<std::uint64_t>(decoding_libraries());
    w.put<std::uint64_t>(key.file.dev);
    w.put<std::uint64_t>(key.file.ino);
    w.put<std::int64_t>(key.file.size);
    w.put<std::int64_t>(key.file.mtime.tv_sec);
    w.put<std::int64_t>(key.file.mtime.tv_nsec);
    w.put<std::uint64_t>(kept_seek_positions_checksum(key.format));
    w.put<std::int32_t>(key.track);
    w.put<std::int32_t>(rate);
    w.put<std::uint32_t>(count);
    w.put<std::uint32_t>(0);
    w.put<std::int64_t>(end.samples);
    w.put<double>(end.carried);
}

std::string encoded(const SeekFileKey& key, const SeekIndex::Whole& whole) {
    Writer w;
    w.bytes.reserve(kKeptHeaderBytes + whole.points.size() * kKeptPointBytes + kKeptChecksumBytes);
    put_header(w, key, whole.rate, static_cast<std::uint32_t>(whole.points.size()), whole.end);
    for (const SeekPoint& p : whole.points) {
        w.put<std::int64_t>(p.pos);
        w.put<std::int64_t>(p.dts);
        w.put<std::int64_t>(p.samples);
        w.put<double>(p.carried);
        w.put<std::int32_t>(p.frame_samples);
        w.put<std::int32_t>(0);
    }
    w.put<std::uint64_t>(kept_seek_positions_checksum(w.bytes));
    return std::move(w.bytes);
}

bool a_part_of_one(double carried) { return std::isfinite(carried) && carried >= 0.0 && carried < 1.0; }

// The positions in `bytes`, only if they are whole, of this version and of
// `key`'s file, and could be an index's: in order, a second or more apart,
// within the file, and before its end.
std::optional<SeekIndex::Whole> decoded(std::string_view bytes, const SeekFileKey& key) {
    if (bytes.size() < kKeptHeaderBytes + kKeptChecksumBytes) return std::nullopt;
    const std::size_t body = bytes.size() - kKeptChecksumBytes;
    if ((body - kKeptHeaderBytes) % kKeptPointBytes != 0) return std::nullopt;
    if (Reader(bytes.substr(body)).get<std::uint64_t>() != kept_seek_positions_checksum(bytes.substr(0, body))) {
        return std::nullopt;
    }
    if (bytes.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) return std::nullopt;

    Reader r(bytes.substr(sizeof kMagic));
    if (r.get<std::uint16_t>() != kVersion || r.get<std::uint64_t>() != decoding_libraries()) return std::nullopt;
    FileIdentity stated;
    stated.dev = static_cast<dev_t>(r.get<std::uint64_t>());
    stated.ino = static_cast<ino_t>(r.get<std::uint64_t>());
    stated.size = static_cast<off_t>(r.get<std::int64_t>());
    stated.mtime.tv_sec = static_cast<time_t>(r.get<std::int64_t>());
    stated.mtime.tv_nsec = static_cast<long>(r.get<std::int64_t>());
    const auto format = r.get<std::uint64_t>();
    const int track = r.get<std::int32_t>();
    if (!same_identity(stated, key.file) || track != key.track || format != kept_seek_positions_checksum(key.format)) {
        return std::nullopt;
    }

    SeekIndex::Whole whole;
    whole.rate = r.get<std::int32_t>();
    const auto count = r.get<std::uint32_t>();
    (void)r.get<std::uint32_t>();
    whole.end.samples = r.get<std::int64_t>();
    whole.end.carried = r.get<double>();
    if (whole.rate <= 0 || whole.rate > kHighestRate) return std::nullopt;
    if (count < 2 || count != (body - kKeptHeaderBytes) / kKeptPointBytes) return std::nullopt;
    if (!a_part_of_one(whole.end.carried)) return std::nullopt;

    whole.points.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        SeekPoint& p = whole.points[i];
        p.pos = r.get<std::int64_t>();
        p.dts = r.get<std::int64_t>();
        p.samples = r.get<std::int64_t>();
        p.carried = r.get<double>();
        p.frame_samples = r.get<std::int32_t>();
        (void)r.get<std::int32_t>();
        if (p.pos < 0 || p.pos >= key.file.size || p.frame_samples <= 0 || p.samples < 0 || !a_part_of_one(p.carried))
            return std::nullopt;
        // As SeekIndex::note keeps them.
        if (i > 0 && p.samples < whole.points[i - 1].samples + whole.rate) return std::nullopt;
    }
    if (whole.end.samples <= whole.points.back().samples) return std::nullopt;
    return whole;
}

bool ends_with(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// Leaves the kept files within their bounds, the ones used last kept (a
// read marks a file used), and removes what killed writers left.
void prune(const std::string& dir, const SeekKeepingBounds& bounds) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    struct Kept {
        std::string path;
        std::int64_t used_ns;
        std::int64_t bytes;
    };
    std::vector<Kept> kept;
    std::int64_t total = 0;
    const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        const bool part = ends_with(name, kPartSuffix);
        if (!part && !ends_with(name, kKeptSuffix)) continue;
        const std::string path = join_dir(dir, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (part) {
            if (now - st.st_mtim.tv_sec > kLeftPartSeconds) ::unlink(path.c_str());
            continue;
        }
        const std::int64_t used = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        kept.push_back({path, used, static_cast<std::int64_t>(st.st_size)});
        total += static_cast<std::int64_t>(st.st_size);
    }
    ::closedir(d);
    if (kept.size() <= bounds.files && total <= bounds.bytes) return;
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.used_ns < b.used_ns; });
    std::size_t left = kept.size();
    for (const Kept& k : kept) {
        if (left <= bounds.files && total <= bounds.bytes) break;
        if (::unlink(k.path.c_str()) == 0 || errno == ENOENT) {
            --left;
            total -= k.bytes;
        }
    }
}

std::string kept_name(const SeekFileKey& key) {
    char name[96];
    std::snprintf(name, sizeof name, "%llx-%llx-%d%s", static_cast<unsigned long long>(key.file.dev),
                  static_cast<unsigned long long>(key.file.ino), key.track, kKeptSuffix);
    return name;
}

}  // namespace

// FNV-1a: quick, and damage that happens to keep it is still caught by
// what the positions must be.
std::uint64_t kept_seek_positions_checksum(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

void keep_seek_positions_in(std::string path, SeekKeepingBounds bounds) {
    Folder& f = folder();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.path = std::move(path);
    f.bounds = bounds;
}

std::string seek_positions_folder() {
    Folder& f = folder();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.path;
}

bool worth_keeping(std::size_t points) { return points >= kPointsWorthAFile; }

std::string kept_seek_positions_path(const SeekFileKey& key) {
    const std::string dir = seek_positions_folder();
    return dir.empty() ? std::string() : join_dir(dir, kept_name(key));
}

void keep_seek_positions(const SeekFileKey& key, const SeekIndex::Whole& whole) {
    const std::string path = kept_seek_positions_path(key);
    if (path.empty() || whole.points.size() < 2) return;
    const std::string dir = folder_of(path);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return;
    const std::string bytes = encoded(key, whole);
    // A name of this writer's own: another thread or process may keep the
    // same file's positions at once, and the last rename wins whole.
    static std::atomic<unsigned> writes{0};
    const std::string temp = join_dir(dir, "." + kept_name(key) + "." + std::to_string(::getpid()) + "-" +
                                               std::to_string(writes++) + kPartSuffix);
    Fd out(::open(temp.c_str(), kNewFileFlags, 0644));
    if (!out.valid()) return;
    // Not flushed to the disk: a file a crash cut short fails its checksum
    // and is made again at the sound's next whole decode.
    if (write_all(out.get(), bytes) != 0 || out.close_checked() != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return;
    }
    SeekKeepingBounds bounds;
    {
        Folder& f = folder();
        std::lock_guard<std::mutex> lock(f.mutex);
        bounds = f.bounds;
    }
    prune(dir, bounds);
}

std::optional<SeekIndex::Whole> kept_seek_positions(const SeekFileKey& key) {
    const std::string path = kept_seek_positions_path(key);
    if (path.empty()) return std::nullopt;
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in.valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return std::nullopt;
    std::optional<SeekIndex::Whole> whole;
    if (S_ISREG(st.st_mode) && st.st_size <= kLargestFile) {
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::pread(in.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == bytes.size()) whole = decoded(bytes, key);
    }
    if (!whole) {
        // Damaged, or of what stood at that inode before: never of use again.
        ::unlink(path.c_str());
        return std::nullopt;
    }
    // Used now: the pruning keeps it over the ones used before.
    ::futimens(in.get(), nullptr);
    return whole;
}

}  // namespace nb
