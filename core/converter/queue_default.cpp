#include "core/converter/queue.h"

namespace nb {

// Kept apart from the scheduler so that code using only the scheduler does
// not pull in the conversion job itself.
void start_queued_jobs(const CoreHandle& core) { start_queued_jobs(core, run_convert_job); }

}  // namespace nb
