#include "app/model/converter_replies.h"

namespace nb {

// The converter page is not built yet: until it is, no tag is claimed here and
// the dispatcher drops the converter's replies.
bool handle_converter_response(App&, const ApiReply&) { return false; }

}  // namespace nb
