#pragma once
// Which library each part of the window shows. Another process may put
// another library in place of the one the window read, and give the ids the
// window shows to sounds and collections of its own. Every reply that lists
// sounds, collections or categories says which library it was read from
// (kLibraryField, core/library_identity.h); the window keeps that with what
// it shows: each sound (ui::Sound::library, and so the details panel, the
// dialogs, the card menu and the track playing, which hold copies of it) and
// the sidebar's collections. A change by id names it back, so that it reaches
// only the library the part of the window it came from showed. When the
// window learns that another library was put in place, whatever still shows
// the one replaced closes or is read again.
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

// The library a reply's list was read from; none where it does not say.
std::optional<std::string> listed_library(const Json& body);

// Gives every sound of a list the library its reply says it was read from.
void stamp_listed_library(std::vector<ui::Sound>& sounds, const Json& body);

// Sends a change by id of something read from `library`: the body names it
// (a null body becomes an object), and so does the tag, which tells the
// reply's sound apart from another library's of that id. Naming none (a
// library the reply did not tell), the change reaches the library this
// program last read.
void send_change_by_id(App& app, RequestTag tag, std::string method, std::string path, Json body,
                       const std::optional<std::string>& library);

// The library of a change by id to the sidebar's collections of a sound
// shown: none where the two were read from different libraries (one of them
// was replaced), and the change must not be sent.
std::optional<std::optional<std::string>> library_of_collection_change(const App& app, const ui::Sound& sound);

// Adds the sound to a collection the sidebar shows. Where the two were read
// from different libraries (one of them was replaced), nothing is sent: the
// user is told, and every list is read again.
void add_to_collection(App& app, const ui::Sound& sound, std::int64_t collection_id);

// A list's reply (`list`: SoundList, CategoryList or CollectionList) said
// it was read from `library`. Another library than the one the window
// showed: whatever shows a library other than this one closes, the other
// lists are read again, and the user is told.
void take_listed_library(App& app, const std::optional<std::string>& library, RequestKind list);

// Whether the reply refused a change by id because the library it named was
// replaced: whatever shows that library closes, every list is read again,
// and the user is told what became of the change. False for any other reply.
bool take_refusal_of_replaced_library(App& app, const ApiReply& reply);

}  // namespace nb
