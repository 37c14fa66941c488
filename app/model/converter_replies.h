#pragma once
// The Link Converter page's replies (StartConvert, ConvertStatus,
// DownloadList, DeleteDownloads, AddDownloadToLibrary, SendToResolve).
#include "app/model/app.h"
#include "app/model/backend.h"

namespace nb {

// Applies a reply of the converter's tags to the converter's state and gives
// true; gives false and changes nothing for every other tag.
bool handle_converter_response(App& app, const ApiReply& reply);

}  // namespace nb
