#pragma once
// What the model keeps of the look kit. The theme and the effect particles are
// built and drawn by the kit; the model only stores them and replaces them
// whole, so until the kit lands they are plain records without content.
#include <cstdint>
#include <vector>

namespace nb {

// The colours and measures derived from the settings. Filled by the look kit;
// the model never reads inside it.
struct Theme {};

// One effect particle. Filled by the look kit.
struct FxParticle {};

struct FxState {
    std::vector<FxParticle> particles;  // empty at start
    std::uint64_t rng_state = 0;        // the kit seeds it on first use
};

// The look of a notice, in this order.
enum class NoticeKind { Info, Success, Warning, Error };

}  // namespace nb
