/*
 * Collects MOSI bits in current_ while replaying previous_ on MISO. A frame ends by deselection or
 * when advance_to() reaches frame_end_, which on_edge() keeps moving ahead of the clock.
 */
#include "sim/board/spi_loopback.h"

#include "sim/board/board.h"

namespace sim {

SpiLoopback::SpiLoopback(Scheduler& scheduler, const SpiNets& nets) : SpiTarget("spi-loopback", scheduler, nets) {}

void SpiLoopback::present(size_t bit) { drive_miso(bit < previous_.size() && previous_[bit]); }

void SpiLoopback::on_select(bool sck)
{
    idle_ = sck;
    current_.clear();
    edges_ = 0;
    present(0);
}

void SpiLoopback::on_deselect()
{
    // A pause may have ended the frame already; the empty current_ must not erase its echo.
    if (!current_.empty()) {
        previous_ = current_;
    }
    current_.clear();
    edges_ = 0;
    frame_end_ = kNever;
}

void SpiLoopback::on_edge(bool sck, bool mosi)
{
    if (edges_ > 0) {
        half_ = now() - last_edge_;
    }
    last_edge_ = now();
    ++edges_;

    if (sck == idle_) {
        current_.push_back(mosi);
        // The size after the push is the index of the next bit to echo.
        present(current_.size());
    }
    // Two edges give the clock's half period, which the edges of a frame
    // keep exactly: a frame has ended when the next edge is any later.
    frame_end_ = edges_ > 1 ? last_edge_ + half_ + 1 : kNever;
}

void SpiLoopback::end_frame()
{

    previous_ = current_;
    current_.clear();
    edges_ = 0;
    frame_end_ = kNever;
    // The first bit must be on MISO before the next frame's first edge.
    present(0);
}

void SpiLoopback::advance_to(Time now)
{
    if (frame_end_ <= now) {
        end_frame();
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
