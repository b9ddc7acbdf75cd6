// The command matcher and the help listing.
#include "lib/menu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "lib/print.h"

namespace {

// What the last handler call received.
struct call_t {
    // Handler calls since the last reset. Zero after a successful match means that the entry has
    // no handler.
    int count = 0;
    std::string handler;
    // Starts out true, so on its own it does not show that a handler ran.
    bool null = true;
    int32_t signed_value = 0;
    uint32_t unsigned_value = 0;
    double float_value = 0;
    std::string text;
};
// Shared by all handlers and replaced by handle() before each line.
call_t call;

void record(const char* handler, void* argument)
{
    call.count++;
    call.handler = handler;
    call.null = (argument == nullptr);
}

void handler_none(void* argument) { record("none", argument); }
void handler_mode(void* argument)
{
    record("mode", argument);
    if (argument != nullptr) {
        // Copied into a std::string, so the text can be checked after the matcher has returned.
        call.text = static_cast<char*>(argument);
    }
}
void handler_quit(void* argument) { record("quit", argument); }
void handler_reset(void* argument) { record("reset", argument); }
void handler_reset_i2c(void* argument) { record("reset_i2c", argument); }
void handler_signed(void* argument)
{
    record("signed", argument);
    if (argument != nullptr) {
        // The cast has to agree with the argument kind in the table: a MENU_ARGUMENT_SIGNED entry
        // hands over an int32_t, an unsigned one a uint32_t and a float one a double.
        call.signed_value = *static_cast<int32_t*>(argument);
    }
}
void handler_unsigned(void* argument)
{
    record("unsigned", argument);
    if (argument != nullptr) {
        call.unsigned_value = *static_cast<uint32_t*>(argument);
    }
}
void handler_float(void* argument)
{
    record("float", argument);
    if (argument != nullptr) {
        call.float_value = *static_cast<double*>(argument);
    }
}
void handler_string(void* argument)
{
    record("string", argument);
    if (argument != nullptr) {
        char* text = static_cast<char*>(argument);
        // The text has to be saved before the loop below overwrites it with '#'.
        call.text = text;
        // The argument is writable: the action language changes it in place.
        for (char* c = text; *c != 0; c++) {
            *c = '#';
        }
    }
}

// Shaped like the tables of the system: the base table of the application, the
// high-impedance mode's self-test entry, an I2C-like mode table.
constexpr zg::menu_command_t base_commands[] = {
    {'m', "mode", "select mode", zg::MENU_ARGUMENT_STRING, "[mode]", handler_mode},
    {'q', "quit", "quit current mode", zg::MENU_ARGUMENT_NONE, nullptr, handler_quit},
    {'R', "reset", "reset board", zg::MENU_ARGUMENT_NONE, nullptr, handler_reset},
    {'h', "help", "display commands", zg::MENU_ARGUMENT_NONE, nullptr, nullptr},
};
// The name holds a space, so no single word typed on a line can equal it.
constexpr zg::menu_command_t hiz_commands[] = {
    {'s', "self-test [halt]", "perform board self-test", zg::MENU_ARGUMENT_STRING, nullptr, handler_string},
};
// The order matters for the two 'x' entries: the shortcut reaches the first one, while the later
// one can be reached only by its name.
constexpr zg::menu_command_t mode_commands[] = {
    {'r', "reset_i2c", "reset I2C peripheral", zg::MENU_ARGUMENT_NONE, nullptr, handler_reset_i2c},
    {'a', "action", "perform protocol actions", zg::MENU_ARGUMENT_STRING, "[actions]", handler_string},
    {'L', "LV", "set voltage on low voltage power rail", zg::MENU_ARGUMENT_FLOAT, "[voltage]", handler_float},
    {'d', "delta", nullptr, zg::MENU_ARGUMENT_SIGNED, "<n>", handler_signed},
    {'u', "count", nullptr, zg::MENU_ARGUMENT_UNSIGNED, "<n>", handler_unsigned},
    {0, "none", nullptr, zg::MENU_ARGUMENT_NONE, nullptr, handler_none},
    {'x', "first", nullptr, zg::MENU_ARGUMENT_NONE, nullptr, handler_none},
    {'x', "second", nullptr, zg::MENU_ARGUMENT_NONE, nullptr, handler_quit},
};

// The table size is deduced from the array, so tests of a null table or a zero count call
// menu_handle_command directly.
template <size_t N>
bool handle(const char* line, const zg::menu_command_t (&table)[N])
{
    // Cleared for every line, so a count read after several calls describes the last one alone.
    call = call_t{};
    return zg::menu_handle_command(line, table, N);
}

// The string a string handler received for `line` in the mode table.
std::string string_argument(const char* line)
{
    // EXPECT is used because ASSERT cannot appear in a function that returns a value. If nothing
    // matches, the returned text is empty.
    EXPECT_TRUE(handle(line, mode_commands)) << line;
    EXPECT_EQ(call.handler, "string") << line;
    return call.text;
}

std::string console;
size_t console_putc(char c)
{
    console += c;
    return 1;
}

}  // namespace

TEST(Menu, RefusesAbsentOrEmptyInput)
{
    EXPECT_FALSE(handle(nullptr, base_commands));
    EXPECT_FALSE(handle("", base_commands));
    EXPECT_FALSE(handle("   ", base_commands));
    // "quit" is a name in the base table, so the refusal here and in the next line comes from the
    // missing table and the zero count, not from an unknown word.
    EXPECT_FALSE(zg::menu_handle_command("quit", nullptr, 4));
    EXPECT_FALSE(zg::menu_handle_command("quit", base_commands, 0));
    EXPECT_EQ(call.count, 0);
}

TEST(Menu, MatchesShortcutOrWholeName)
{
    EXPECT_TRUE(handle("reset", base_commands));
    EXPECT_EQ(call.handler, "reset");
    EXPECT_TRUE(handle("R", base_commands));
    EXPECT_EQ(call.handler, "reset");
    EXPECT_FALSE(handle("Reset", base_commands));
    EXPECT_FALSE(handle("RESET", base_commands));
    EXPECT_FALSE(handle("r", base_commands));  // shortcuts are case-sensitive too
    EXPECT_FALSE(handle("res", base_commands));
    EXPECT_FALSE(handle("resets", base_commands));
    EXPECT_FALSE(handle("RR", base_commands));  // a shortcut is a one-character word
    EXPECT_EQ(call.count, 0);
    EXPECT_TRUE(handle("  quit  ", base_commands));  // leading and trailing spaces
    EXPECT_EQ(call.handler, "quit");
}

TEST(Menu, TablesAreSearchedOneByOne)
{
    // 'r' is the I2C mode's reset, 'R' the base table's: the caller tries
    // the mode table first.
    EXPECT_TRUE(handle("r", mode_commands));
    EXPECT_EQ(call.handler, "reset_i2c");
    // A miss returns false without looking any further, which lets the caller offer the same line
    // to the next table.
    EXPECT_FALSE(handle("R", mode_commands));
    EXPECT_TRUE(handle("R", base_commands));
}

TEST(Menu, FirstMatchingEntryWins)
{
    EXPECT_TRUE(handle("x", mode_commands));
    // The entry named "first" uses handler_none, hence "none" here. "second" shares its shortcut
    // but is still found by name.
    EXPECT_EQ(call.handler, "none");
    EXPECT_TRUE(handle("second", mode_commands));
    EXPECT_EQ(call.handler, "quit");
}

TEST(Menu, AShortcutOfZeroIsNone)
{
    // A shortcut of 0 does not stop the entry from being found by its full name.
    EXPECT_TRUE(handle("none", mode_commands));
    EXPECT_EQ(call.count, 1);
}

TEST(Menu, TabIsPartOfAToken)
{
    // Only the space separates words, so "q\t" is a two-character word that equals neither the
    // shortcut nor the name.
    EXPECT_FALSE(handle("q\t", base_commands));
    EXPECT_FALSE(handle("\tq", base_commands));
}

TEST(Menu, AbsentHandlerStillMatches)
{
    // The result tells whether an entry matched, not whether a handler ran: "help" has a null
    // handler and still returns true.
    EXPECT_TRUE(handle("help", base_commands));
    EXPECT_TRUE(handle("h me", base_commands));
    EXPECT_EQ(call.count, 0);
}

TEST(Menu, NoArgumentKindIgnoresFurtherWords)
{
    EXPECT_TRUE(handle("q now please", base_commands));
    EXPECT_EQ(call.handler, "quit");
    EXPECT_TRUE(call.null);
}

TEST(Menu, NameWithSpacesOnlyThroughItsShortcut)
{
    EXPECT_TRUE(handle("s", hiz_commands));
    EXPECT_TRUE(call.null);
    EXPECT_TRUE(handle("s halt", hiz_commands));
    EXPECT_FALSE(call.null);
    EXPECT_EQ(call.text, "halt");
    // The first word is "self-test", which differs from the full name "self-test [halt]". Typing
    // the full name does not help, as it is split at the space.
    EXPECT_FALSE(handle("self-test", hiz_commands));
    EXPECT_FALSE(handle("self-test [halt]", hiz_commands));
}

TEST(Menu, MissingArgumentIsNull)
{
    EXPECT_TRUE(handle("mode", base_commands));
    EXPECT_EQ(call.handler, "mode");
    EXPECT_TRUE(call.null);
    // Trailing spaces do not count as an argument, so the handler gets null rather than an empty
    // string.
    EXPECT_TRUE(handle("mode   ", base_commands));
    EXPECT_TRUE(call.null);
    EXPECT_TRUE(handle("L", mode_commands));
    EXPECT_TRUE(call.null);
    EXPECT_TRUE(handle("d", mode_commands));
    EXPECT_TRUE(call.null);
    EXPECT_TRUE(handle("u ", mode_commands));
    EXPECT_TRUE(call.null);
}

TEST(Menu, StringArgumentExtendsToTheEndOfTheLine)
{
    EXPECT_EQ(string_argument("a [0x50 r]"), "[0x50 r]");
    EXPECT_EQ(string_argument("a x  y"), "x  y");
    // The trailing space is kept: index 1 + 1 + 1 = 3 is a space, so the argument runs to the end
    // of the line. In "a x" index 3 is the terminator and the argument is just the word.
    EXPECT_EQ(string_argument("a x "), "x ");
    EXPECT_EQ(string_argument("a x"), "x");
    EXPECT_EQ(string_argument("action [ 0x50w 0x00 ] [ 0x50r r:2 ]"), "[ 0x50w 0x00 ] [ 0x50r r:2 ]");
}

TEST(Menu, StringArgumentSpaceTestLooksAtTheLineAsTyped)
{
    // The test looks at index length(word) + 1 + length(argument).
    EXPECT_EQ(string_argument("a  x y"), "x");
    // The leading space shifts the line by one, so index 3 is again "x" rather than the space
    // after it.
    EXPECT_EQ(string_argument(" a x y"), "x");
    EXPECT_EQ(string_argument("a    x y"), "x y");  // index 3 is one of the spaces before "x"
    // Index 3 is the space before "x", so the argument does run to the end of the line, but "x" is
    // the last thing there.
    EXPECT_EQ(string_argument("  a x"), "x");
}

TEST(Menu, StringArgumentIsAWritableCopy)
{
    const char line[] = "m uart";
    EXPECT_TRUE(handle(line, base_commands));
    EXPECT_EQ(call.text, "uart");
    const char action[] = "a w:1 r";
    EXPECT_TRUE(handle(action, mode_commands));  // the handler overwrites its argument
    // The handler saved this text before it filled its argument with '#', so the next check can
    // show that the overwriting hit a copy and not the line.
    EXPECT_EQ(call.text, "w:1 r");
    EXPECT_STREQ(action, "a w:1 r");  // the caller's line is untouched
}

TEST(Menu, FloatArgument)
{
    EXPECT_TRUE(handle("L 3.3", mode_commands));
    ASSERT_FALSE(call.null);
    EXPECT_DOUBLE_EQ(call.float_value, 3.3);
    EXPECT_TRUE(handle("L abc", mode_commands));
    // Text that is not a number still counts as an argument: the handler gets a pointer to 0.0,
    // not null.
    ASSERT_FALSE(call.null);
    EXPECT_EQ(call.float_value, 0.0);
    // The conversion stops at the first character that does not fit, so the unit "V" is dropped
    // and -1.5e1 is read as -15.
    EXPECT_TRUE(handle("LV -1.5e1V", mode_commands));
    EXPECT_EQ(call.float_value, -15.0);
    EXPECT_TRUE(handle("L 5 6", mode_commands));  // only the first token
    EXPECT_EQ(call.float_value, 5.0);
}

TEST(Menu, SignedArgument)
{
    const struct {
        const char* line;
        int32_t value;
    } cases[] = {
        {"d 42", 42},
        {"d -12abc", -12},
        {"d +7", 7},
        {"d abc", 0},
        {"d -", 0},
        {"d 0x10", 0},
        {"d 12 34", 12},
        {"d 2147483647", 2147483647},
        {"d -2147483648", INT32_MIN},
        {"d 2147483648", INT32_MAX},  // out of range: saturated, as strtol with a 32-bit long
        {"d -99999999999999999999", INT32_MIN},
        {"d \t5", 5},
    };
    // Digits are read in base ten up to the first other character, so "0x10" gives 0. In "\t5" the
    // tab belongs to the token and is skipped by the conversion as leading white space.
    for (const auto& c : cases) {
        EXPECT_TRUE(handle(c.line, mode_commands)) << c.line;
        ASSERT_FALSE(call.null) << c.line;
        EXPECT_EQ(call.signed_value, c.value) << c.line;
    }
}

TEST(Menu, UnsignedArgument)
{
    const struct {
        const char* line;
        uint32_t value;
    } cases[] = {
        {"u 42", 42},
        {"u 4000000000", 4000000000u},
        {"u 4294967295", UINT32_MAX},
        {"u -1", UINT32_MAX},  // a negative input wraps modulo 2^32
        {"u -5", UINT32_MAX - 4},
        {"u 4294967296", UINT32_MAX},  // out of range: the largest value, as strtoul
        {"u 99999999999999999999999", UINT32_MAX},
        {"u x", 0},
        {"count 7 8", 7},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(handle(c.line, mode_commands)) << c.line;
        ASSERT_FALSE(call.null) << c.line;
        // For "-5" the wrap gives 2^32 - 5 = 4294967291, which is UINT32_MAX - 4. A value that is
        // too large saturates instead of wrapping.
        EXPECT_EQ(call.unsigned_value, c.value) << c.line;
    }
}

TEST(Menu, LongestLineOfTheEditorIsTaken)
{
    // The length is 2 + 1019 + 2 = 1023. Index 1 + 1 + 1019 = 1021 is the space before "y", so the
    // argument includes the final word.
    std::string line = "a " + std::string(1019, 'x') + " y";  // 1023 characters
    ASSERT_EQ(line.size(), 1023u);
    EXPECT_EQ(string_argument(line.c_str()), std::string(1019, 'x') + " y");
}

TEST(Menu, LongerLineIsRefused)
{
    // The length is 2 + 1022 = 1024, one more than the longest line taken. "q" ignores further
    // words, so only the length can cause the refusal.
    const std::string line = "q " + std::string(1022, 'x');  // 1024 characters
    EXPECT_FALSE(handle(line.c_str(), base_commands));
    EXPECT_EQ(call.count, 0);
}

TEST(Menu, ListsCommands)
{
    const zg::print_putc_t saved = zg::print_putc;
    zg::print_putc = console_putc;
    console.clear();
    // The count of 2 limits the listing to the first two entries. "mode" shows its argument hint
    // and then one tab, while "quit" has no hint to show and gets an extra tab in its place.
    zg::menu_print_commands(base_commands, 2);
    EXPECT_EQ(console, "m|mode [mode]\tselect mode\nq|quit\t\tquit current mode\n");

    console.clear();
    zg::menu_print_commands(hiz_commands, 1);  // a string argument without description gets the tab
    EXPECT_EQ(console, "s|self-test [halt]\t\tperform board self-test\n");

    constexpr zg::menu_command_t others[] = {
        {0, "bare", nullptr, zg::MENU_ARGUMENT_NONE, nullptr, nullptr},
        {'z', nullptr, "skipped: no name", zg::MENU_ARGUMENT_NONE, nullptr, nullptr},
        {0, "arg", nullptr, zg::MENU_ARGUMENT_SIGNED, "<n>", nullptr},
        {'n', "hint", "ignored hint", zg::MENU_ARGUMENT_NONE, "[not shown]", nullptr},
    };
    console.clear();
    zg::menu_print_commands(others, 4);
    // One tab stands in for a hint that is not shown and another precedes the description, so
    // "bare" ends in one tab and "arg <n>" in none. The entry without a name is skipped, and a
    // hint on an entry that takes no argument is left out.
    EXPECT_EQ(console, "bare\t\narg <n>\nn|hint\t\tignored hint\n");

    console.clear();
    // A null table prints nothing even with a count of 3.
    zg::menu_print_commands(nullptr, 3);
    zg::menu_print_commands(others, 0);
    EXPECT_EQ(console, "");
    zg::print_putc = saved;
}

TEST(Menu, EntryWithoutNameMatchesOnlyItsShortcut)
{
    constexpr zg::menu_command_t table[] = {
        {'z', nullptr, nullptr, zg::MENU_ARGUMENT_NONE, nullptr, handler_none},
    };
    EXPECT_TRUE(handle("z", table));
    // With no name to compare, a longer word has nothing to match, and "zz" is not the
    // one-character shortcut.
    EXPECT_FALSE(handle("zz", table));
}
