#include "core/archive/replace_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "base/files.h"
#include "base/new_files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/archive/merge.h"
#include "core/archive/settled_sound_files.h"
#include "core/library_health.h"
#include "core/library_identity.h"
#include "core/library_files.h"
#include "core/rewrite/pending_rewrites.h"
#include "core/safety.h"
#include "core/sound_row.h"

namespace nb {

namespace {

bool stands_at(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool regular_file_at(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The archive's sound files by their place in its folder, also by the
// compatibility-decomposed form of that place: an entry's name may reach the
// disk in another Unicode form than the rows write it.
class ArchiveFiles {
public:
    explicit ArchiveFiles(const std::optional<std::string>& folder) : folder_(folder) {
        if (folder_) scan(*folder_, "");
    }

    // The place of the file holding `rel`: that very name, else the one file
    // whose name is the same text in another form.
    std::optional<std::string> find(const std::string& rel) const {
        if (!folder_) return std::nullopt;
        if (regular_file_at(*folder_ + "/" + rel)) return rel;
        auto it = by_form_.find(nfkd(rel));
        if (it == by_form_.end() || it->second.size() != 1) return std::nullopt;
        return it->second.front();
    }

    std::string path_of(const std::string& place) const { return *folder_ + "/" + place; }

private:
    void scan(const std::string& dir, const std::string& prefix) {
        auto names = sorted_folder_names(dir);
        if (!names) return;
        for (const std::string& name : *names) {
            const std::string path = dir + "/" + name;
            const std::string rel = prefix.empty() ? name : prefix + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) scan(path, rel);
            else if (S_ISREG(st.st_mode)) by_form_[nfkd(rel)].push_back(rel);
        }
    }

    std::optional<std::string> folder_;
    std::map<std::string, std::vector<std::string>> by_form_;
};

bool same_bytes(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    auto fa = open_regular_file(a, &sa);
    auto fb = open_regular_file(b, &sb);
    if (!fa || !fb || sa.st_size != sb.st_size) return false;
    std::unique_ptr<char[]> ba(new char[1 << 16]), bb(new char[1 << 16]);
    for (;;) {
        const ssize_t na = ::read(fa->get(), ba.get(), 1 << 16);
        if (na < 0 && errno == EINTR) continue;
        if (na <= 0) return na == 0;
        ssize_t got = 0;
        while (got < na) {
            const ssize_t nb = ::read(fb->get(), bb.get() + got, static_cast<std::size_t>(na - got));
            if (nb < 0 && errno == EINTR) continue;
            if (nb <= 0) return false;
            got += nb;
        }
        if (std::memcmp(ba.get(), bb.get(), static_cast<std::size_t>(na)) != 0) return false;
    }
}

// "<stem>-<n><ext>" of a file name, the import's way of telling equal names apart.
std::string numbered_file_name(const std::string& name, std::uint64_t n) {
    std::size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

// Whether a row of the library in place names `path` by that very text:
// such a file goes with the old library's rows, where no new row keeps it.
// Unsure, it does not.
bool old_row_names(CoreState& core, const std::string& path) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare("SELECT EXISTS (SELECT 1 FROM sounds WHERE filepath = ?)");
    if (!stmt || !stmt->bind(1, path)) return false;
    auto row = stmt->step();
    return row && *row && stmt->column_int64(0) != 0;
}

// The second name of an old file through the swap: a work file's beside it,
// as a rewrite gives its sound's old file, so that whatever instant the
// replacement dies at, the next settling of the notes finds it.
std::string second_name_for(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return join_dir(folder_of(path), new_work_file_name(extension));
}

}  // namespace

Result<std::vector<IncomingFile>> place_rows(CoreState& core, Database& db,
                                             const std::optional<std::string>& sound_folder) {
    const std::string& library_dir = core.paths.library_dir;
    struct Row {
        std::int64_t id;
        std::string stored;
        std::string filename;
    };
    std::vector<Row> rows;
    std::set<std::string> filenames;
    {
        auto stmt = db.prepare("SELECT id, filepath, filename FROM main.sounds ORDER BY id");
        if (!stmt) return std::move(stmt).take_error();
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::move(row).take_error();
            if (!*row) break;
            rows.push_back({stmt->column_int64(0), stmt->column_text(1), stmt->column_text(2)});
            filenames.insert(rows.back().filename);
        }
    }
    const ArchiveFiles archive(sound_folder);
    // The folder as the rows tell of it: no rewrite between its rename and
    // its record, nor one that died there (settled_sound_files.h).
    auto files_lock = hold_settled_sound_files(core, SoundFileLock::Mode::Shared);
    if (!files_lock) return std::move(files_lock).take_error();
    std::map<std::string, std::string> row_of_source;
    std::set<std::string> claimed;
    std::vector<IncomingFile> incoming;
    for (const Row& row : rows) {
        auto rel = archive_relative_path(row.stored, sound_folder);
        auto place = rel ? archive.find(*rel) : std::nullopt;
        // The sound comes back under the name the archive holds its file by,
        // whatever form of it the row writes.
        const std::optional<std::string> named = place ? place : rel;
        auto local = named ? safe_join(library_dir, *named) : Result<std::string>(err(""));
        if (!local || !path_is_within(library_dir, *local)) {
            return err("A sound of the archive lies outside its library folder: " + row.stored);
        }
        if (!place) return err("The archive does not hold the file of a sound: " + row.stored);
        const std::string source = archive.path_of(*place);
        if (auto [it, fresh] = row_of_source.emplace(source, row.stored); !fresh) {
            return err("Two sounds of the archive share one file: " + it->second + ", " + row.stored);
        }
        IncomingFile file{source, *local, std::nullopt, {}, std::nullopt};
        std::string filename = row.filename;
        if (nfkd(filename) == nfkd(path_basename(*local))) filename = path_basename(*local);
        auto next_free = [&]() {
            const std::string dir = std::filesystem::path(file.target).parent_path().string();
            const std::string base = path_basename(file.target);
            for (std::uint64_t n = 1;; ++n) {
                const std::string name = numbered_file_name(base, n);
                const std::string candidate = dir + "/" + name;
                if (filenames.count(name) || claimed.count(candidate) || stands_at(candidate)) continue;
                filenames.insert(name);
                return std::pair{candidate, name};
            }
        };
        if (claimed.count(file.target) || stands_at(file.target)) {
            // Looked at before it is compared: a rewrite of the old library's
            // sound there afterwards shows as another file at the swap.
            const auto before = claimed.count(file.target) ? std::nullopt : identity_of_entry(file.target);
            if (before && same_bytes(source, file.target)) {
                file.kept = before;
            } else if (before && regular_file_at(file.target) && old_row_names(core, file.target)) {
                file.staged = next_free().first;
            } else {
                std::tie(file.target, filename) = next_free();
            }
        }
        claimed.insert(file.target);
        if (!file.staged.empty()) claimed.insert(file.staged);
        auto up = db.prepare("UPDATE main.sounds SET filepath = ?, filename = ? WHERE id = ?");
        if (!up) return std::move(up).take_error();
        if (auto s = up->bind_all({file.target, filename, row.id}); !s) return std::move(s).take_error();
        if (auto s = up->run(); !s) return std::move(s).take_error();
        incoming.push_back(std::move(file));
    }
    return incoming;
}

Status copy_incoming_files(CoreState& core, std::vector<IncomingFile>& files, std::vector<std::string>& created) {
    for (IncomingFile& f : files) {
        if (f.kept) continue;
        const std::string& to = f.copy_path();
        // A full disk, or a folder this user may not change, in its words.
        auto refused = [&](Error failure) { return file_change_refusal(std::move(failure), core.paths.library_dir); };
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
        if (ec) return refused(os_error(ec.value()));
        // Made where no rewrite is part-way: one on a file system without
        // second names of one file leaves its sound's name free for a moment,
        // and its new file would then take the name over the copy.
        auto files_lock = hold_settled_sound_files(core, SoundFileLock::Mode::Shared);
        if (!files_lock) return std::move(files_lock).take_error();
        if (auto s = copy_to_new_file(f.source, to); !s) {
            // Free when the new rows were placed: an import took it since.
            return stands_at(to) ? err(409, kReplaceNameTakenText) : refused(std::move(s).take_error());
        }
        created.push_back(to);
        f.copied = identity_of_entry(to);
    }
    return {};
}

Result<std::vector<TakenName>> note_names_taken(Database& db, const std::string& data_dir,
                                                const std::string& library_dir, const std::vector<IncomingFile>& files) {
    std::vector<TakenName> taken;
    for (const IncomingFile& f : files) {
        if (!f.staged.empty()) taken.push_back({&f, second_name_for(f.target), 0});
    }
    if (taken.empty()) return taken;
    auto refused = [&](const std::string& failure) {
        WriteRefusal told = write_refusal(db, failure, data_dir);
        return err(told.status, std::move(told.text));
    };
    WriteTransaction noting(db);
    if (auto s = noting.begin(); !s) return refused(s.error());
    auto library = library_identity(db);
    if (!library) return refused(library.error());
    for (TakenName& name : taken) {
        const std::string& path = name.file->target;
        auto stmt = db.prepare("SELECT id, created_at, filepath FROM main.sounds WHERE filepath = ? LIMIT 1");
        if (!stmt) return refused(stmt.error());
        if (auto s = stmt->bind(1, path); !s) return refused(s.error());
        auto found = stmt->step();
        if (!found) return refused(found.error());
        // Deleted or given another file since it was looked at, or its file
        // is gone: the replacement is tried again on the library as it is.
        if (!*found || !regular_file_at(path)) return err(409, kKeptFileChangedText);
        SoundRowRead row{stmt->column_int64(0), column_value(*stmt, 1), column_value(*stmt, 2), *library};
        stmt = Statement();
        // No work file of a live writer: the replacement holds the sound file
        // lock alone until its notes go, and a note found while nobody holds
        // it is a dead replacement's.
        // The copy that takes the name is the one file the old file may go
        // back over.
        const rewrite::PendingRewrite pending{path, place_in_library(path, library_dir), name.kept, std::nullopt,
                                              name.file->copied};
        auto note = rewrite::note_pending_rewrite(db, row, pending);
        if (!note) return refused(note.error());
        name.note = *note;
    }
    if (auto s = noting.commit(); !s) return refused(s.error());
    return taken;
}

Status take_names(Database& db, const std::vector<TakenName>& taken) {
    for (const TakenName& name : taken) {
        if (auto s = rewrite::forget_pending_rewrite(db, name.note); !s) return s;
    }
    for (const TakenName& name : taken) {
        if (auto s = rewrite::keep_old_file(name.file->target, name.kept); !s) return s;
        if (::rename(name.file->staged.c_str(), name.file->target.c_str()) != 0) return os_error(errno);
    }
    // The names reach the disk before the rows that tell of them commit.
    std::set<std::string> folders;
    for (const TakenName& name : taken) folders.insert(folder_of(name.file->target));
    for (const std::string& folder : folders) sync_folder(folder);
    return {};
}

void give_names_back(CoreState& core, const std::vector<TakenName>& taken) {
    for (const TakenName& name : taken) {
        auto back = rewrite::put_back_old_file(name.kept, name.file->target, name.file->copied);
        if (!back) continue;
        if (back->beside) rewrite::tell_kept_beside(core, name.file->target, *back->beside);
        (void)rewrite::forget_pending_rewrite(core.db, name.note);
    }
}

void drop_taken_files(const std::vector<TakenName>& taken) {
    for (const TakenName& name : taken) ::unlink(name.kept.c_str());
}

}  // namespace nb
