/*
 * Identifies a sound's row by the values read from it, and tells later whether that row still
 * stands. The values taken from the JSON are bound to one SQL rule; when no row meets it, narrower
 * queries find out why.
 */
#include "core/sound_row.h"

#include <utility>

namespace nb {

namespace {

// A missing key, null or boolean becomes SQL NULL. Integers are tested first because is_number
// holds for them too, and 5 would otherwise be bound as 5.0.
DbValue column_value(const Json& sound, const char* key) {
    auto it = sound.find(key);
    if (it == sound.end()) return DbNull{};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number()) return it->get<double>();
    return DbNull{};
}

}  // namespace

SoundRowRead sound_row_read(std::int64_t id, const Json& sound, std::optional<std::string> library) {
    return {id, column_value(sound, "created_at"), column_value(sound, "filepath"), std::move(library)};
}

// The order follows the placeholders of kSameSoundRow; a missing library is bound as NULL, which
// IS can match.
std::vector<DbValue> same_sound_row_params(const SoundRowRead& row) {
    return {row.id, row.created_at, row.filepath,
            row.library ? DbValue(*row.library) : DbValue(DbNull{})};
}

Result<RowStanding> row_standing(Database& db, const SoundRowRead& row) {
    {
        auto same = db.prepare("SELECT 1 FROM sounds WHERE " + kSameSoundRow);
        if (!same) return std::move(same).take_error();
        if (auto st = same->bind_all(same_sound_row_params(row)); !st) return std::move(st).take_error();
        auto found = same->step();
        if (!found) return std::move(found).take_error();
        if (*found) return RowStanding::Same;
    }
    // Asked before the id is looked up: in another library, a missing id would not mean a
    // deletion.
    auto same_library = library_in_place_is(db, row.library);
    if (!same_library) return std::move(same_library).take_error();
    if (!*same_library) return RowStanding::OtherLibrary;
    // No row means Gone; 1 means the time still matches, so the file made the first query fail.
    auto made = db.prepare("SELECT created_at IS ? FROM sounds WHERE id = ?");
    if (!made) return std::move(made).take_error();
    if (auto st = made->bind_all({row.created_at, row.id}); !st) return std::move(st).take_error();
    auto found = made->step();
    if (!found) return std::move(found).take_error();
    if (!*found) return RowStanding::Gone;
    // Made at another time: a library put in place by a program that gives
    // libraries no identity.
    return made->column_int64(0) ? RowStanding::Gone : RowStanding::OtherLibrary;
}

}  // namespace nb
