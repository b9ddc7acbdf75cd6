// Line detection on the simulated board: for each standard rate, a UART
// device sends random 8N1 words back to back from the moment `detect`
// starts, and this counts the words on the line until the last announcement
// (the right one, 8N1 at that rate) was printed. The native runner charges
// time only for register accesses, so on the chip the capture handler's own
// instructions come on top (bench/run prints their count). Prints figures;
// passes or fails nothing.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/world/uart_peer.h"

int main()
{
    std::printf("detect, random 8N1 back to back: words on the line until it settled\n");
    for (const uint32_t baud :
         {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 460800u, 576000u, 921600u}) {
        sim::BoardOptions options;
        options.display = false;
        options.devices.push_back(sim::parse_device("uart:" + std::to_string(baud) + ",8N1"));
        sim::Board board(options);
        board.power_on();
        board.run_until_idle();
        for (const char* line : {"mode uart\r", "\r", "\r", "\r", "\r", "\r", "\r", "d"}) {
            board.type(line);
        }
        board.send("\r");
        std::mt19937 random(1);
        std::vector<uint16_t> words(100 + baud / 200);
        for (uint16_t& word : words) {
            word = static_cast<uint16_t>(random() & 0xff);
        }
        auto& peer = dynamic_cast<sim::UartPeer&>(*board.devices.at(0));
        const sim::Time start = board.now();
        peer.send(words, start);
        const sim::Time word_time = 10 * sim::kTicksPerSecond / baud;
        const std::string right = "found: " + std::to_string(baud) + " 8N1\r\n";
        std::string out;
        sim::Time settled = 0;
        std::string last;
        for (size_t w = 0; w < words.size(); ++w) {
            board.run_for(word_time);
            out += board.take_output();
            const size_t at = out.rfind("found: ");
            if (at != std::string::npos) {
                const std::string now = out.substr(at, out.find('\n', at) + 1 - at);
                if (now != last) {
                    last = now;
                    settled = board.now();
                }
            }
        }
        board.send("x");
        if (last == right) {
            std::printf("  %7u bit/s: %4.0f words\n", baud, static_cast<double>(settled - start) / word_time);
        } else {
            std::printf("  %7u bit/s: not settled on 8N1 (last: %s)\n", baud, last.c_str());
        }
    }
    return 0;
}
