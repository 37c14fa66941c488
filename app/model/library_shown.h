#pragma once
// Which library each part of the window shows. Another process may put
// another library in place of the one the window read, and give the ids the
// window shows to sounds and collections of its own. Every reply that lists
// sounds, collections or categories says which library it was read from
// (kLibraryField, core/library_identity.h), and the reply to a change by id
// is of the library the change named; the window keeps that with what it
// shows: each sound (ui::Sound::library, and so the details panel, the
// dialogs, the card menu and the track playing, which hold copies of it) and
// the sidebar's collections. A sound read from a reply is made by
// sounds_of_reply or sound_of_reply, which give it the library of its reply;
// the one other sound the window makes, a converter's download played as a
// track (download_preview_sound), has an id below 1 and no library, and no
// change by id is sent for it. A change by id names the library back, so
// that it reaches only the library the part of the window it came from
// showed; the window sends none for a sound whose library it cannot tell.
// When the window learns that another library was put in place, whatever
// still shows the one replaced closes or is read again.
#include <optional>
#include <string>
#include <vector>

#include "app/model/app.h"

namespace nb {

// Told when the details panel of a sound closed with edits the library
// replaced kept from being saved, and with a trim chosen and not made.
inline constexpr const char* kEditsNotSavedText =
    "The library was replaced, so your changes to \u201C{name}\u201D were not saved. "
    "Open the sound again from the library as it is now to make them.";
inline constexpr const char* kTrimNotMadeText =
    "The library was replaced, so \u201C{name}\u201D was not trimmed. "
    "Open the sound again from the library as it is now to trim it.";
// Told when a panel, dialog or menu of the replaced library closed, or its
// sound stopped playing.
inline constexpr const char* kShownLibraryReplacedText =
    "The library was replaced: the window now shows the library as it is.";
// Told when a panel, dialog or menu closed, or a track stopped, because the
// window could not tell which library its sound was read from.
inline constexpr const char* kLibraryUnknownText =
    "The window could not tell which library this sound came from, so nothing was changed. "
    "It now shows the library as it is: open the sound again to make the change.";

// The library a reply's body says it was read from; none where it does not
// say.
std::optional<ui::LibraryRead> listed_library(const Json& body);

// The library a reply was read from: the one its body names, else, for the
// reply to a change by id, the one the change named; none where neither says.
std::optional<ui::LibraryRead> library_of_reply(const ApiReply& reply);

// The sounds a list's reply holds under "sounds", each of the reply's
// library (library_of_reply); none when it holds none or they cannot be read.
std::vector<ui::Sound> sounds_of_reply(const ApiReply& reply);

// The sound `value` (the reply's body or a member of it) of the reply's
// library (library_of_reply); none when it is no sound.
std::optional<ui::Sound> sound_of_reply(const ApiReply& reply, const Json& value);

// Whether `shown` is the sound `id` of `library`: a reply's sound stands for
// no other library's sound of its id, and one of a library the window
// cannot tell stands for none it shows.
bool shows_sound(const ui::Sound& shown, std::int64_t id, const std::optional<ui::LibraryRead>& library);

// Sends a change by id of something read from `library`: the body names it
// (a null body becomes an object), and so does the tag, which tells the
// reply's sound apart from another library's of that id. Where the window
// cannot tell the library (none), nothing is sent: whatever shows a sound of
// no known library closes, the user is told, and every list is read again.
void send_change_by_id(App& app, RequestTag tag, std::string method, std::string path, Json body,
                       std::optional<ui::LibraryRead> library);

// Adds the sound to a collection the sidebar shows. Where the two were read
// from different libraries (one of them was replaced), nothing is sent: the
// user is told, and every list is read again; so too where the sound's
// library cannot be told (send_change_by_id).
void add_to_collection(App& app, const ui::Sound& sound, std::int64_t collection_id);

// A list's reply (`list`: SoundList, CategoryList or CollectionList) said
// it was read from `library`. Whatever shows a sound of a library other
// than this one, or of one the window cannot tell, closes, and the user is
// told; another library than the one the window showed has the other lists
// read again.
void take_listed_library(App& app, const std::optional<ui::LibraryRead>& library, RequestKind list);

// The track playing could not be opened again: its file may have gone with
// its library, put out of place by another. Every list is read again, so
// that then the track stops and the user is told the library was replaced
// (take_listed_library). A file of the converter's downloads is of no
// library: nothing is read for it.
void recheck_library_of_track(App& app);

// Whether the reply refused a change by id because the library it named was
// replaced: whatever shows that library closes, every list is read again,
// and the user is told what became of the change. False for any other reply.
bool take_refusal_of_replaced_library(App& app, const ApiReply& reply);

}  // namespace nb
