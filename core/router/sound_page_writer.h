#pragma once
// A page of sounds written as one JSON array's text while its rows are still
// being read. A large page costs about as much to write as to read, so the
// rows are copied out of the statement in batches and each batch is written
// on a thread of its own; the caller only reads. The text is the same, byte
// for byte, as writing each row in turn with append_sound_row_json.
//
// page_json_text joins such texts into the page's JSON array.
#include <cstddef>
#include <deque>
#include <future>
#include <vector>

#include "base/json_util.h"
#include "base/result.h"
#include "core/db.h"
#include "core/library.h"

namespace nb {

class SoundPageWriter {
public:
    // `batched` false writes every row at once, on the caller's thread: for
    // a caller that is itself one of several threads reading a page, which
    // says how many rows it expects (`rows`, when known).
    explicit SoundPageWriter(SoundRowShape shape, bool batched = true, std::size_t rows = 0);
    SoundPageWriter(const SoundPageWriter&) = delete;
    SoundPageWriter& operator=(const SoundPageWriter&) = delete;
    ~SoundPageWriter();

    // The statement's current row, as the page's next sound.
    Status add(const Statement& row);
    std::size_t count() const { return count_; }
    // The sounds' JSON text in parts, each joined by commas (no brackets),
    // for page_json_text; call once.
    Result<std::vector<std::vector<std::uint8_t>>> finish();

private:
    using Piece = Result<std::vector<std::uint8_t>>;
    void hand_over();

    SoundRowShape shape_;
    bool batched_ = true;
    std::size_t count_ = 0;
    std::size_t expected_rows_ = 0;
    JsonTextWriter direct_;  // rows written in turn: small pages, or a shape the batches cannot take
    CapturedRows batch_;
    std::deque<std::future<Piece>> pieces_;
};

// Parts of sounds' JSON text, each joined by commas, as one JSON array of
// those parts (json_raw_items): the parts are kept, never joined or copied.
Json page_json_text(std::vector<std::vector<std::uint8_t>> parts);

}  // namespace nb
