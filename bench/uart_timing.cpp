// Bit timing of the UART mode on the simulated trace: for each standard
// rate, a 0x55 sent with `transmit` (an edge at every bit) is timed on IO6
// from its start bit's falling edge to its stop bit's rising edge (9 bits),
// against the requested rate and against what BRR's quantisation gives
// (USART3 on its 36 MHz bus clock: BRR = 36 MHz / rate, rounded). Prints
// figures; passes or fails nothing.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/board/board.h"

int main()
{
    sim::BoardOptions options;
    options.display = false;
    sim::Board board(options);
    board.power_on();
    board.run_until_idle();
    std::vector<sim::Time> edges;
    bool high = true;
    board.circuit.net("IO6").observe([&](const sim::Net& net) {
        const bool now = net.floating() || net.volts() > 1.65;
        if (now != high) {
            edges.push_back(board.now());
        }
        high = now;
    });
    std::printf("UART bit timing on IO6 (error against the rate asked, and what BRR gives):\n");
    for (const unsigned rate :
         {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 460800u, 921600u, 1000000u, 2000000u}) {
        for (const std::string& line : {std::string("mode uart"), std::to_string(rate), std::string(""),
                                        std::string(""), std::string(""), std::string(""), std::string("")}) {
            board.type(line + "\r");
        }
        edges.clear();
        board.type("t U\r");
        if (edges.size() != 10) {
            std::printf("  %7u bit/s: %zu edges, not a 0x55 frame\n", rate, edges.size());
            continue;
        }
        const double bit = sim::to_seconds(edges.back() - edges.front()) / 9;
        const double brr = std::round(36e6 / rate);
        std::printf("  %7u bit/s: bit %9.3f us, %+.3f %% (BRR %4.0f gives %+.3f %%)\n", rate, bit * 1e6,
                    100 * (bit * rate - 1), brr, 100 * (brr / 36e6 * rate - 1));
    }
    return 0;
}
