#include "core/router/sound_page_writer.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "platform/processors.h"

namespace nb {

namespace {

// Rows per batch: enough that a thread is worth starting, few enough that the
// last batch, written after the reading ends, adds little.
constexpr std::size_t kBatchRows = 256;

// Batches being written at once; one core is left to the reading.
std::size_t writers_at_once() {
    const std::size_t cores = platform::usable_processors();
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 4);
}

std::vector<std::uint8_t> write_batch(const CapturedRows& rows, const SoundRowShape& shape) {
    JsonTextWriter out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out.put(',');
        rows.append_sound_json(out, i, shape);
    }
    return out.take_bytes();
}

}  // namespace

SoundPageWriter::SoundPageWriter(SoundRowShape shape, bool batched, std::size_t rows)
    : shape_(std::move(shape)), batched_(batched), expected_rows_(rows), batch_(kBatchRows) {}

SoundPageWriter::~SoundPageWriter() {
    // A page given up half way still waits for its writers: they read the shape.
    for (auto& piece : pieces_) {
        if (piece.valid()) piece.wait();
    }
}

Status SoundPageWriter::add(const Statement& row) {
    if (!shape_.unique || !batched_) {
        if (count_ > 0) direct_.put(',');
        if (auto st = append_sound_row_json(direct_, row, shape_); !st) return st;
        if (++count_ == 1 && expected_rows_ > 1) {
            // Room for the rest at once, by the first row's size and a
            // quarter more: a text grown by doubling is copied as it grows,
            // each time into memory never touched before. A first row of
            // unusual size reserves no more than a page's text usually needs.
            constexpr std::size_t kMostReserved = std::size_t{64} << 20;
            const std::size_t row = direct_.size();
            const std::size_t guess = row > kMostReserved / expected_rows_
                                          ? kMostReserved
                                          : std::min(kMostReserved, row * expected_rows_ / 4 * 5 + 64);
            try {
                direct_.reserve(guess);
            } catch (const std::bad_alloc&) {
                // The text grows as it goes instead.
            }
        }
        return {};
    }
    try {
        batch_.capture(row);
    } catch (const std::bad_alloc&) {
        return err("out of memory");
    }
    ++count_;
    if (batch_.size() == kBatchRows) hand_over();
    return {};
}

void SoundPageWriter::hand_over() {
    const std::size_t running = writers_at_once();
    if (pieces_.size() >= running) pieces_[pieces_.size() - running].wait();
    auto task = [rows = std::make_shared<const CapturedRows>(std::move(batch_)), &shape = shape_]() -> Piece {
        try {
            return write_batch(*rows, shape);
        } catch (const std::bad_alloc&) {
            return err("out of memory");
        }
    };
    batch_ = CapturedRows(kBatchRows);
    try {
        pieces_.push_back(std::async(std::launch::async, task));
    } catch (const std::system_error&) {
        // No thread to be had: this batch is written here.
        std::promise<Piece> here;
        here.set_value(task());
        pieces_.push_back(here.get_future());
    }
}

Result<std::vector<std::vector<std::uint8_t>>> SoundPageWriter::finish() {
    std::vector<std::vector<std::uint8_t>> written;
    if (!shape_.unique || !batched_) {
        written.push_back(direct_.take_bytes());
        return written;
    }
    written.reserve(pieces_.size() + 1);
    // The last rows are written here while the batches finish.
    std::vector<std::uint8_t> last = write_batch(batch_, shape_);
    while (!pieces_.empty()) {
        Piece piece = pieces_.front().get();
        pieces_.pop_front();
        if (!piece) return std::move(piece).take_error();
        written.push_back(std::move(*piece));
    }
    written.push_back(std::move(last));
    return written;
}

Json page_json_text(std::vector<std::vector<std::uint8_t>> parts) {
    Json page = Json::array();
    for (auto& part : parts) {
        if (!part.empty()) page.push_back(json_raw_items(std::move(part)));
    }
    return page;
}

}  // namespace nb
