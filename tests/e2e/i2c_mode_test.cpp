// The I2C mode as the user sees it: the setup questions, the actions and
// their answers, the scan, and a bus held low.
#include <string>
#include <vector>

#include "i2c_fixture.h"
#include "sim/world/i2c_target.h"

namespace {

// The question the console asks after `answer`: the last prompt it drew.
std::string asked(sim::Board& board, const std::string& answer)
{
    board.type(answer + "\r");
    const std::string out = board.take_output();
    return out.substr(out.rfind("\x1b[K") + 3);
}

TEST_F(I2cModeTest, SetupKeepsDefaultsAndRepeatsBadAnswers)
{
    make();
    board->power_on();
    board->run_until_idle();
    const std::string speed = "speed in kHz (1-400) [100]: ", bits = "address size in bits (7,10) [7]: ";
    const std::string drive = "drive mode (1,2) [1]: ";
    EXPECT_EQ(asked(*board, "mode i2c"), speed);
    for (const char* bad : {"0", "401", "-5", "abc", "4294967297", "\"", "99999999999999999999"}) {
        EXPECT_EQ(asked(*board, bad), speed) << bad;
    }
    EXPECT_EQ(asked(*board, "250kHz"), bits);  // leading digits count
    for (const char* bad : {"8", "x", "-7", "4294967303"}) {
        EXPECT_EQ(asked(*board, bad), bits) << bad;
    }
    board->type("7.5\r");  // 7, the rest ignored
    EXPECT_NE(board->take_output().find("1) open-drain, with embedded pull-up resistors (2kO)\r\n"
                                        "2) open-drain, with external pull-up resistors\r\n"
                                        "\r\x1b[K" +
                                        drive),
              std::string::npos);
    for (const char* bad : {"12", "3", "1 ", "0", "'"}) {
        EXPECT_EQ(asked(*board, bad), drive) << bad;
    }
    EXPECT_EQ(asked(*board, "2"), "I2C: ");
    // 250 kHz asked: fast mode with CCR 36 MHz / 500 kHz = 72, the period 3 x CCR.
    EXPECT_EQ(board->chip.i2c2.low_time() + board->chip.i2c2.high_time(), 3 * 72 * sim::ticks_per_cycle(36'000'000));
    // Left and entered again: the last answers are the defaults.
    board->type("\x04");
    EXPECT_EQ(asked(*board, "mode i2c"), "speed in kHz (1-400) [250]: ");
    EXPECT_EQ(asked(*board, ""), bits);
    board->take_output();
    EXPECT_EQ(asked(*board, ""), "drive mode (1,2) [2]: ");
}

TEST_F(I2cModeTest, CompletedSetupShowsThePinoutAndPromptsI2c)
{
    enter({"", "", ""}, "");
    board->type("p\r");
    const std::string out = board->take_output();
    EXPECT_NE(out.find("SDA"), std::string::npos);
    EXPECT_NE(out.find("SCL"), std::string::npos);
    EXPECT_EQ(out.substr(out.rfind('\r')), "\r\x1b[KI2C: ");
}

TEST_F(I2cModeTest, ActionsPrintEachStepInOrder)
{
    enter();
    memory().cells[0x10] = 0x5a;
    memory().cells[0x11] = 0xa5;
    EXPECT_EQ(command("a [ 0x50w 0x10 ] [ 0x50r r:2 ]"), "send start condition: sent \n"
                                                         "select slave 0x50 to write: selected\n"
                                                         "write 0x10: ack\n"
                                                         "send stop condition: sent \n"
                                                         "send start condition: sent \n"
                                                         "select slave 0x50 to read: selected\n"
                                                         "read: 0x5a\n"
                                                         "read: 0xff\n"
                                                         "send stop condition: sent \n");
    // The second read gets what the interface clocked in after the first,
    // which the memory did not send (that byte was not acknowledged).
    // A selection in a transfer sends a repeated start of its own.
    EXPECT_EQ(command("a [ 80w 'AB':2 0x1ff 0b1010000w 00 ]"), "send start condition: sent \n"
                                                               "select slave 0x50 to write: selected\n"
                                                               "write 0x41: ack\n"
                                                               "write 0x42: ack\n"
                                                               "write 0x41: ack\n"
                                                               "write 0x42: ack\n"
                                                               "write 0xff: ack\n"
                                                               "select slave 0x50 to write: selected\n"
                                                               "write 0x00: ack\n"
                                                               "send stop condition: sent \n");
    EXPECT_EQ(command("a u:500 m:2 ''"), "wait for 500 us\nwait for 2 ms\n");
    EXPECT_EQ(command("a [ 0x51r ]"), "send start condition: sent \n"
                                      "select slave 0x51 to read: no such slave\n"
                                      "send stop condition: sent \n");
    EXPECT_EQ(command("a r"), "read: slave not selected\n");
}

TEST_F(I2cModeTest, MalformedActionsPerformNothing)
{
    enter();
    unsigned events = 0;
    memory().on_event = [&events](const sim::I2cEvent&) { ++events; };
    const char* const scripts[] = {
        "[ x",       "[ b",         "[ 0x",
        "[ 0b",      "[ xr",        "[ 0xr",
        "[ br",      "[ xw",        "[ 0b12",
        "[ 0q",      "[ 12rw",      "[  ]",
        "[, ]",      "[ \"abc",     "[ 'a'b",
        "[ r:",      "[ r:-1",      "[ r:x",
        "[ a:3:4",   "[ -1",        "[ 0x50 \"",
        "[ 0x50w,,", "[ 0x50w ] Z", "[ 1:2:",
        "[ uu",      "[ 0X50",      "[ ] 0x5 0x50w 0x00 \x01",
    };
    for (const char* script : scripts) {
        EXPECT_EQ(command(std::string("a ") + script), "malformed action(s)\n") << script;
    }
    EXPECT_EQ(events, 0u);
    // A number beyond 32 bits is the chip's saturated value: 0x7fffffff, written as its low byte.
    EXPECT_NE(command("a [ 0x50w 4294967296 0x1ffffffff ]").find("write 0xff: ack\nwrite 0xff: ack\n"),
              std::string::npos);
}

TEST_F(I2cModeTest, ScanFindsTheDevicesAndNeedsPullUps)
{
    make({"eeprom", "nak-data@0x21", "stretcher@0x38"});
    enter({"", "", ""}, "");
    // LV is off after the mode switch: the embedded pull-ups pull to 0 V.
    EXPECT_EQ(command("s"), "SCL or/and SDA are low. The signals need to be pulled up\nset pull-up voltage with LV\n");
    command("LV 3.3");
    EXPECT_EQ(command("s"), "scanning for I2C slaves\nI2C slaves found: 0x21 0x38 0x50 \n3 slave(s) found\n");
    EXPECT_EQ(command("a [ 0x21w 0x01 ]"), "send start condition: sent \n"
                                           "select slave 0x21 to write: selected\n"
                                           "write 0x01: nack\n"
                                           "send stop condition: sent \n");
}

TEST_F(I2cModeTest, TenBitAddressesWithExternalPullUps)
{
    make({"i2c10@0x2a5"});
    enter({"", "10", "2"}, "");
    EXPECT_EQ(command("s"), "SCL or/and SDA are low. The signals need to be pulled up\n");
    board.reset();

    sim::BoardOptions options;
    options.display = false;
    options.i2c_pullups = true;
    options.devices.push_back(sim::parse_device("i2c10@0x2a5"));
    board = std::make_unique<sim::Board>(options);
    enter({"", "10", "2"}, "");
    // Hexadecimal is printed in whole bytes: 0x%03x gives four digits above 0xff.
    EXPECT_EQ(command("s"), "scanning for I2C slaves\nI2C slaves found: 0x02a5 \n1 slave(s) found\n");
    EXPECT_EQ(command("a [ 0x2a5w 0x07 0x99 ] [ 0x2a5w 0x07 ] [ 0x2a5r r ]"), "send start condition: sent \n"
                                                                              "select slave 0x02a5 to write: selected\n"
                                                                              "write 0x07: ack\n"
                                                                              "write 0x99: ack\n"
                                                                              "send stop condition: sent \n"
                                                                              "send start condition: sent \n"
                                                                              "select slave 0x02a5 to write: selected\n"
                                                                              "write 0x07: ack\n"
                                                                              "send stop condition: sent \n"
                                                                              "send start condition: sent \n"
                                                                              "select slave 0x02a5 to read: selected\n"
                                                                              "read: 0x99\n"
                                                                              "send stop condition: sent \n");

    // Every bus operation lights blue for 100 ms (from the last one).
    board->run_for(sim::milliseconds(200));
    board->circuit.led().take_new(board->now());
    command("a [ ]");
    board->run_for(sim::milliseconds(200));
    const std::vector<sim::LedChange> led = board->circuit.led().take_new(board->now());
    ASSERT_EQ(led.size(), 2u);
    EXPECT_EQ(led[0].state, sim::LedState::Blue);
    EXPECT_EQ(led[1].state, sim::LedState::Off);
    EXPECT_NEAR(sim::to_seconds(led[1].at - led[0].at), 0.1, 0.01);
}

TEST_F(I2cModeTest, HeldLineEndsInABusErrorAndTheConsoleAnswers)
{
    make({"eeprom"}, {"hold:IO6=low"});
    enter({"", "", "2"}, "");
    const sim::Time before = board->now();
    EXPECT_EQ(command("a [ 0x50w ]"), "send start condition: error \n"
                                      "select slave 0x50 to write: error\n"  // the start still pending
                                      "send stop condition: error \n");
    EXPECT_LT(board->now() - before, sim::seconds(1));
    EXPECT_EQ(command("s"), "SCL or/and SDA are low. The signals need to be pulled up\n");
    EXPECT_EQ(command("r"), "I2C peripheral reset\n");
    EXPECT_EQ(command("help").find("available commands:"), 0u);
}

// A scan whose stop fails resets I2C2, and sets it up again: the software
// reset cleared its clock settings, without which the next start could not run.
TEST_F(I2cModeTest, ScanAfterAFailedStopLeavesThePeripheralSetUp)
{
    make();
    // Holds SCL low for 10 ms after it acknowledges: longer than the stop
    // waits, shorter than the waits of the bus recovery that follows.
    sim::I2cMemoryConfig config;
    config.address = 0x10;
    config.page = 0;
    config.stretch = sim::milliseconds(10);
    sim::I2cMemory holder("holder", board->chip.scheduler, board->circuit.net("IO6"), board->circuit.net("IO5"),
                          config);
    enter();
    EXPECT_EQ(command("s"), "scanning for I2C slaves\nI2C slaves found: 0x10 stop condition failed\n\n");
    EXPECT_EQ(command("a [ 0x50w 0x00 ]"), "send start condition: sent \n"
                                           "select slave 0x50 to write: selected\n"
                                           "write 0x00: ack\n"
                                           "send stop condition: sent \n");
}

TEST_F(I2cModeTest, LeavingAtASetupQuestionTouchesNoUnclockedPeripheral)
{
    make();
    board->power_on();
    board->run_until_idle();
    for (unsigned answered = 0; answered < 3; ++answered) {
        command("mode i2c");
        for (unsigned i = 0; i < answered; ++i) {
            command("");
        }
        board->type("\x04");
        EXPECT_NE(board->take_output().find("quit"), std::string::npos);
    }
    EXPECT_EQ(board->chip.i2c2.unclocked_accesses(), 0u);
}

}  // namespace
