#pragma once
// The Link Converter's downloads folder as the Converter page sees it: the
// listing of its results with what their sidecar files record, the folder's
// path, and the deletion of results by name. The folder is read on every
// request; nothing about it is kept anywhere else. No lock is taken.
#include <string>

#include "core/api.h"
#include "core/core_state.h"
#include "base/json_util.h"

namespace nb {

// GET /api/downloads: {"files": [DownloadFile...]}, newest first. Never fails.
RouteResult list_downloads(CoreState& core);

// GET /api/downloads/folder: {"path": the folder}, created when missing.
RouteResult downloads_folder(CoreState& core);

// DELETE /api/downloads with {"names": [...]} or {"name": "..."}: removes each
// named file of the folder and its sidecar and answers {"deleted": n}. A name
// is reduced to its last component first, so nothing outside the folder is
// ever removed; a name that still leads elsewhere ("..") ends the request with
// "Path escapes allowed directory". A file that is there but cannot be
// removed (a folder, missing rights) fails the request with the first such
// name and the system's reason, after the other names were dealt with.
RouteResult delete_downloads(CoreState& core, const Json& body);

}  // namespace nb
