/*
 * Couples a pin and a net both ways: update() puts the pin's source on the net, and the net's
 * observer brings the level back through update_input().
 */
#include "sim/board/pin_link.h"

namespace sim {

using namespace pin_electrical;

PinLink::PinLink(Gpio& gpio, unsigned pin, Net& net)
    : gpio_(gpio), pin_(pin), net_(net), id_(net.add(std::string(1, 'P') + gpio.port() + std::to_string(pin)))
{
    // The net keeps this callback, so the link must outlive any change of the net.
    net_.observe([this](const Net&) { update_input(); });
    update();
}

std::optional<Source> PinLink::pin_source() const
{
    switch (output_dead_ ? PinDrive::None : gpio_.drive(pin_)) {
    case PinDrive::High: return Source{kVdd, kOutputOhms};
    case PinDrive::Low: return Source{0, kOutputOhms};
    case PinDrive::None: break;
    }
    // A dead output stage also lands here, leaving just the pull.
    switch (gpio_.pull(pin_)) {
    case PinPull::Up: return Source{kVdd, kPullOhms};
    case PinPull::Down: return Source{0, kPullOhms};
    case PinPull::None: break;
    }
    return std::nullopt;
}

void PinLink::set_cut(bool cut)
{
    cut_ = cut;
    update();
}

void PinLink::set_output_dead(bool dead)
{
    output_dead_ = dead;
    update();
}

void PinLink::update()
{
    net_.set(id_, cut_ ? std::nullopt : pin_source());
    // Needed even after set(), which tells no observer when the voltage stays the same.
    update_input();
}

void PinLink::update_input()
{
    if (cut_) {
        gpio_.set_input(pin_, std::nullopt);  // the pin reads what it does itself
        return;
    }
    gpio_.set_input(pin_, net_.floating() ? std::nullopt : std::optional<bool>(net_.volts() > kInputHigh));
}

}  // namespace sim
