// Ties a microcontroller pin to a board net: the pin's output stage and pull
// become a source on the net, and the net's voltage becomes the level the
// pin's input reads (and the voltage an analog input measures).
#pragma once

#include "sim/board/net.h"
#include "sim/chip/gpio.h"

namespace sim {

class PinLink {
public:
    PinLink(Gpio& gpio, unsigned pin, Net& net);
    PinLink(const PinLink&) = delete;
    PinLink& operator=(const PinLink&) = delete;

    Gpio& gpio() const { return gpio_; }
    unsigned pin() const { return pin_; }
    Net& net() const { return net_; }
    // Cut from the net (a board fault): the pin then sees only itself.
    void set_cut(bool cut);
    bool cut() const { return cut_; }
    // A dead output stage (a board fault): the pin drives nothing onto the
    // net, its pull and its input still work.
    void set_output_dead(bool dead);
    // Call when the pin's configuration or drive changed.
    void update();

private:
    std::optional<Source> pin_source() const;
    void update_input();

    Gpio& gpio_;
    unsigned pin_;
    Net& net_;
    int id_;
    bool cut_ = false;
    bool output_dead_ = false;
};

}  // namespace sim
