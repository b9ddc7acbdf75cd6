// The action script cutter, the shared number tokens and the two-pass action command.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/print.h"
#include "lib/zapgoblin_global.h"

namespace {

// Drives the action cutter, the number token reader and the two-pass command through one recording
// handler. Each handler call is appended to a shared list, which the tests compare with the calls
// they expect, in order. The cutter tests go through a helper that clears that list and passes a
// writable copy of the script. The command tests use a fixture that also redirects the print hook
// into a string, so console text and handler calls can be checked together. A shared refusal
// string makes the handler reject one chosen action.
struct call_t {
    std::string action;
    uint32_t repetition;
    // False while a script is only being checked, true once its actions are carried out.
    bool perform;
    bool operator==(const call_t&) const = default;
};
std::vector<call_t> calls;
std::string refused;  // an action the recording handler refuses

bool record(const char* action, uint32_t repetition, bool perform)
{
    // The call is stored before the verdict, so a refused action is still counted: "a b c" with
    // "b" refused leaves two entries.
    calls.push_back({action, repetition, perform});
    return action != refused;
}

std::string console;
size_t console_putc(char c)
{
    console += c;
    return 1;
}

// Cuts `script` with the recording handler; returns the result.
bool cut(const std::string& script, bool perform = false)
{
    calls.clear();
    // The cutter takes a mutable char*, so a literal cannot be passed directly. The buffer dies on
    // return, but the recorded actions are std::string copies and outlive it.
    std::string buffer = script;
    return zg::zapgoblin_global_actions(buffer.data(), perform, record);
}

TEST(Actions, CutsActionsAndRepetitions)
{
    const struct {
        const char* script;
        std::vector<call_t> calls;
    } cases[] = {
        {"0x12 r:4 u:100", {{"0x12", 1, false}, {"r", 4, false}, {"u", 100, false}}},
        {"\"a b,c:\":2,0", {{"\"a b,c:\"", 2, false}, {"0", 1, false}}},
        {"0x12,r", {{"0x12", 1, false}, {"r", 1, false}}},
        {"0x12 ", {{"0x12", 1, false}}},  // one trailing separator
        {"r:0", {{"r", 0, false}}},
        {"r:4294967296", {{"r", INT32_MAX, false}}},  // the chip's saturated long, not 0
        {"''", {{"''", 1, false}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(cut(c.script)) << c.script;
        EXPECT_EQ(calls, c.calls) << c.script;
    }
    // A second separator in a row starts the next action.
    EXPECT_TRUE(cut("0x12, r"));
    // The comma ends "0x12" and the space after it is no longer a separator, so it becomes the
    // first character of the next action.
    EXPECT_EQ(calls.back().action, " r");
}

TEST(Actions, MalformedScriptsStopBeforeTheBadAction)
{
    const struct {
        const char* script;
        size_t calls;  // handler calls before the syntax error
    } cases[] = {
        {"\"abc", 0}, {"'ab\" 1", 0},  {"r:", 0},   {"r:a", 0},    {"r:-1", 0},
        {"a:3:4", 0}, {"1 \"x\"y", 1}, {"r: 1", 0}, {"0 r:1x", 1},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(cut(c.script)) << c.script;
        // The repetition is parsed before the handler is called: "0 r:1x" records "0" but never
        // "r".
        EXPECT_EQ(calls.size(), c.calls) << c.script;
    }
    refused = "b";
    EXPECT_FALSE(cut("a b c"));
    EXPECT_EQ(calls.size(), 2u);  // nothing after the refusal
    // The refusal is shared by the whole file, so leaving it set would make later tests reject
    // "b".
    refused.clear();
}

TEST(Actions, NumberTokens)
{
    const struct {
        const char* action;
        const char* suffixes;
        bool valid;
        uint32_t value;
        char suffix;
    } cases[] = {
        {"0", "", true, 0, 0},
        {"00", "", true, 0, 0},
        {"007", "", true, 7, 0},
        {"0x1F", "", true, 0x1f, 0},
        {"x1f", "", true, 0x1f, 0},
        {"0b101", "", true, 5, 0},
        {"255", "", true, 255, 0},
        {"4294967296", "", true, INT32_MAX, 0},  // saturates as the chip's strtol
        {"0x1ffw", "rw", true, 0x1ff, 'w'},
        {"80r", "rw", true, 80, 'r'},
        {"0b1010000w", "rw", true, 80, 'w'},
        {"0r", "rw", true, 0, 'r'},
        {"0r", "", false, 0, 0},
        {"x", "", false, 0, 0},
        {"b", "", false, 0, 0},
        {"0x", "", false, 0, 0},
        {"0b", "", false, 0, 0},
        {"xr", "rw", false, 0, 0},  // a selection needs a digit
        {"0xr", "rw", false, 0, 0},
        {"br", "rw", false, 0, 0},
        {"12rw", "rw", false, 0, 0},
        {"0b12", "", false, 0, 0},
        {"0q", "", false, 0, 0},
        {"-1", "", false, 0, 0},
        {" 1", "", false, 0, 0},
        {"1 ", "", false, 0, 0},
        {"", "", false, 0, 0},
    };
    for (const auto& c : cases) {
        // Fresh outputs for each case keep a result from an earlier token from satisfying a later
        // one. A suffix of 0 means that none was given.
        uint32_t value = 0;
        char suffix = 0;
        EXPECT_EQ(zg::zapgoblin_global_action_number(c.action, c.suffixes, &value, &suffix), c.valid) << c.action;
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.action;
            EXPECT_EQ(suffix, c.suffix) << c.action;
        }
    }
    EXPECT_TRUE(zg::zapgoblin_global_action_quoted("''"));
    EXPECT_TRUE(zg::zapgoblin_global_action_quoted("\"a'\""));
    // One quote character cannot serve as both the opening and the closing one, and the closing
    // one must be of the same kind.
    EXPECT_FALSE(zg::zapgoblin_global_action_quoted("'"));
    EXPECT_FALSE(zg::zapgoblin_global_action_quoted("'a\""));
}

class ActionCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The print hook is a global pointer, so it is saved here and put back in TearDown for
        // whatever runs next.
        saved_ = zg::print_putc;
        zg::print_putc = console_putc;
        console.clear();
        calls.clear();
    }
    void TearDown() override
    {
        zg::print_putc = saved_;
        // Restored after every test, since NoCopyRefusesTheScript replaces the allocator with one
        // that fails.
        zg::zapgoblin_global_actions_allocate = &std::malloc;
    }
    // Runs the command on `script` (null: no argument).
    bool run(const char* script)
    {
        // The member keeps the script writable for the length of the call. Null is still passed on
        // as null, so "no argument" and "empty argument" stay separate cases.
        argument_ = script == nullptr ? "" : script;
        return zg::zapgoblin_global_action_command(script == nullptr ? nullptr : argument_.data(), command);
    }

    static void help() { zg::printf("[/]\tstart/stop\n"); }
    static void before() { console += "<before>"; }
    static void after() { console += "<after>"; }
    // The word "byte" ends up in the generated help lines, such as "write decimal byte".
    static constexpr zg::zapgoblin_global_action_command_t command = {record, help, "byte", before, after};

private:
    zg::print_putc_t saved_ = nullptr;
    std::string argument_;
};

TEST_F(ActionCommand, HelpWithoutScript)
{
    const std::string help = "available actions (separated by space or ,):\n[/]\tstart/stop\n0\twrite decimal byte\n"
                             "0x0\twrite hexadecimal byte\n0b0\twrite binary byte\n\"a\"/'a'\twrite ASCII characters\n"
                             "r\tread byte\nu/m\twait 1 us/ms\n:n\trepeat action n times\n";
    EXPECT_FALSE(run(nullptr));
    EXPECT_EQ(console, help);
    console.clear();
    EXPECT_FALSE(run(""));
    EXPECT_EQ(console, help);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ActionCommand, ValidatesAllThenPerforms)
{
    EXPECT_TRUE(run("a:2 b"));
    // The whole script is checked first with perform false, then run again with perform true. The
    // before and after hooks each fire once, whatever the number of actions or repetitions.
    EXPECT_EQ(calls, (std::vector<call_t>{{"a", 2, false}, {"b", 1, false}, {"a", 2, true}, {"b", 1, true}}));
    EXPECT_EQ(console, "<before><after>");
}

TEST_F(ActionCommand, MalformedPerformsNothing)
{
    refused = "b";
    EXPECT_FALSE(run("a b c"));
    refused.clear();
    // The refusal of "b" ends the checking pass, so "c" is never seen, nothing is performed and
    // neither hook writes to the console.
    EXPECT_EQ(calls, (std::vector<call_t>{{"a", 1, false}, {"b", 1, false}}));
    EXPECT_EQ(console, "malformed action(s)\n");
}

TEST_F(ActionCommand, NoCopyRefusesTheScript)
{
    // The script must be copied before it can be checked, so a failed allocation is reported
    // without a single handler call.
    zg::zapgoblin_global_actions_allocate = [](size_t) -> void* { return nullptr; };
    EXPECT_FALSE(run("a"));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(console, "not enough memory to check the actions\n");
}

}  // namespace
