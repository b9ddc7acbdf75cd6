/*
 * Turns SCK cycles into sampled bits and plays the bits of the finished frame back on MISO.
 * on_edge() opens a cycle at the edge away from the idle level and closes it at the edge back,
 * then sets two deadlines for advance_to(): showing the next bit and ending the frame. Deselection
 * ends the frame as well and cancels both.
 */
#include "sim/world/spi_loopback.h"

#include "sim/board/board.h"

namespace sim {

SpiLoopback::SpiLoopback(Scheduler& scheduler, const SpiNets& nets) : SpiTarget("spi-loopback", scheduler, nets) {}

void SpiLoopback::present(size_t bit) { drive_miso(bit < previous_.size() && previous_[bit]); }

void SpiLoopback::on_select(bool sck)
{
    idle_ = sck;
    current_.clear();
    leading_at_ = present_at_ = frame_end_ = kNever;
    present(0);
}

void SpiLoopback::on_deselect()
{
    // Empty when advance_to() has already ended the frame; previous_ then stays as it is.
    if (!current_.empty()) {
        previous_ = current_;
    }
    current_.clear();
    leading_at_ = present_at_ = frame_end_ = kNever;
}

void SpiLoopback::on_mosi(bool mosi) { mosi_changes_.emplace_back(now(), mosi); }

bool SpiLoopback::mosi_at(Time t) const
{
    bool level = mosi_before_;
    for (const auto& [at, mosi] : mosi_changes_) {
        if (at <= t) {
            level = mosi;
        }
    }
    return level;
}

void SpiLoopback::on_edge(bool sck, bool)
{
    if (sck != idle_) {
        leading_at_ = now();
        frame_end_ = kNever;
        // Must come before the clear: it folds the old changes into one level.
        mosi_before_ = mosi_at(now());
        mosi_changes_.clear();
        return;
    }
    if (leading_at_ == kNever) {
        return;  // a cycle begun before the selection
    }
    const Time half = now() - leading_at_;
    // With edges at 100 and 140, half is 40: MOSI is taken as of 120, MISO moves at 160 and the
    // frame ends at 181, so a next edge at 180 still continues it.
    current_.push_back(mosi_at(leading_at_ + half / 2));
    present_at_ = now() + half / 2;
    frame_end_ = now() + half + 1;
    leading_at_ = kNever;
}

void SpiLoopback::advance_to(Time now)
{
    if (present_at_ <= now) {
        present_at_ = kNever;
        present(current_.size());
    }
    if (frame_end_ <= now) {
        frame_end_ = kNever;
        previous_ = current_;
        current_.clear();
        present(0);
    }
}

DeviceAttach parse_spi_loopback(const std::string& parameters)
{
    if (!parameters.empty()) {
        throw DeviceError("device spi-loopback" + parameters + ": expected spi-loopback (no parameters)");
    }
    return [](Board& board) -> std::unique_ptr<Device> {
        return std::make_unique<SpiLoopback>(board.chip.scheduler, io_connector_spi_nets(board.circuit));
    };
}

}  // namespace sim
