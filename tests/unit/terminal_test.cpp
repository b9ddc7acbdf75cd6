// The line editor: key sequences, history, overwrite mode,
// buffer limits and the redraw text (captured through print_putc).
#include "lib/terminal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/print.h"

namespace {

std::string console;
size_t console_putc(char c)
{
    console += c;
    return 1;
}

std::vector<std::string> processed;
void record_line(char* line) { processed.emplace_back(line); }

constexpr const char* PROMPT = "\r\x1b[KZG: ";

class Terminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_putc_ = zg::print_putc;
        zg::print_putc = console_putc;
        zg::terminal_process = nullptr;
        zg::terminal_insert = true;
        zg::terminal_prefix = "ZG";
        // Forget the previous test's line-end character: a LF either ends an
        // empty line or is the ignored half of CR LF; either way it is the
        // last line end afterwards.
        zg::terminal_setup();
        zg::terminal_send('\n');
        zg::terminal_setup();
        zg::terminal_process = record_line;
        processed.clear();
        console.clear();
    }
    void TearDown() override
    {
        check_invariants();
        zg::terminal_process = nullptr;
        zg::terminal_prefix = nullptr;
        zg::terminal_insert = true;
        zg::print_putc = saved_putc_;
    }

    static void type(const std::string& keys)
    {
        for (char c : keys) {
            zg::terminal_send(c);
        }
    }

    // The line shown and the cursor's column in it.
    static std::string shown() { return &zg::terminal_buffer[zg::terminal_line]; }
    static unsigned column() { return zg::terminal_pos - zg::terminal_line; }

    // Every line of the buffer, oldest first, the last one included.
    static std::vector<std::string> lines()
    {
        std::vector<std::string> all;
        size_t i = 0;
        while (i <= zg::terminal_end) {
            all.emplace_back(&zg::terminal_buffer[i]);
            i += all.back().size() + 1;
        }
        return all;
    }

    // The text of the last redraw.
    static std::string last_redraw() { return console.substr(console.rfind('\r')); }

    static void check_invariants()
    {
        ASSERT_LE(zg::terminal_end, 1023);
        ASSERT_EQ(zg::terminal_buffer[zg::terminal_end], 0);
        ASSERT_LE(zg::terminal_line, zg::terminal_end);
        ASSERT_TRUE(zg::terminal_line == 0 || zg::terminal_buffer[zg::terminal_line - 1] == 0);
        const size_t line_end = zg::terminal_line + std::strlen(&zg::terminal_buffer[zg::terminal_line]);
        ASSERT_GE(zg::terminal_pos, zg::terminal_line);
        ASSERT_LE(zg::terminal_pos, line_end);
        ASSERT_EQ(zg::terminal_last, line_end == zg::terminal_end);
    }

private:
    zg::print_putc_t saved_putc_ = nullptr;
};

}  // namespace

TEST_F(Terminal, SetupDrawsThePrompt)
{
    zg::terminal_setup();
    EXPECT_EQ(console, PROMPT);
    EXPECT_EQ(zg::terminal_end, 0);
    EXPECT_TRUE(zg::terminal_last);
}

TEST_F(Terminal, AbsentPromptIsDrawnAsColon)
{
    zg::terminal_prefix = nullptr;
    zg::terminal_send(0);
    EXPECT_EQ(console, "\r\x1b[K: ");
}

TEST_F(Terminal, EveryKeyRedrawsTheWholeLine)
{
    type("abc");
    EXPECT_EQ(console, std::string(PROMPT) + "a" + PROMPT + "ab" + PROMPT + "abc");
    EXPECT_EQ(shown(), "abc");
    EXPECT_EQ(zg::terminal_end, 3);
    EXPECT_EQ(zg::terminal_pos, 3);
}

TEST_F(Terminal, InsertBeforeTheCursor)
{
    type("abc\x1b[Dx");
    EXPECT_EQ(shown(), "abxc");
    EXPECT_EQ(column(), 3u);
    EXPECT_EQ(last_redraw(), std::string(PROMPT) + "abxc\x1b[1D");
    type("\x1b[3D");
    EXPECT_EQ(last_redraw(), std::string(PROMPT) + "abxc\x1b[4D");
}

TEST_F(Terminal, EscapeSequenceBytesAreNotDrawnUntilTheFinalByte)
{
    type("ab");
    console.clear();
    type("\x1b[1");
    EXPECT_EQ(console, "");
    type("D");
    EXPECT_EQ(console, std::string(PROMPT) + "ab\x1b[1D");
}

TEST_F(Terminal, OverwriteMode)
{
    type("abc\x1b[2D");
    type("\x1b[2~");
    EXPECT_FALSE(zg::terminal_insert);
    type("x");
    EXPECT_EQ(shown(), "axc");
    EXPECT_EQ(column(), 2u);
    type("yz");  // at the end of the line typing extends it
    EXPECT_EQ(shown(), "axyz");
    EXPECT_EQ(zg::terminal_end, 4);
    type("\x1b[2~");
    EXPECT_TRUE(zg::terminal_insert);
}

TEST_F(Terminal, InsertModeIsKeptAcrossSetup)
{
    type("\x1b[2~");
    zg::terminal_setup();
    EXPECT_FALSE(zg::terminal_insert);
}

TEST_F(Terminal, DeleteBeforeTheCursor)
{
    type("\x7f");  // at the start: nothing
    EXPECT_EQ(shown(), "");
    type("abc\x7f");
    EXPECT_EQ(shown(), "ab");
    type("\x1b[D\x7f");
    EXPECT_EQ(shown(), "b");
    EXPECT_EQ(column(), 0u);
    type("\x7f");
    EXPECT_EQ(shown(), "b");
}

TEST_F(Terminal, DeleteUnderTheCursor)
{
    type("abc\x1b[3~");  // at the end: nothing
    EXPECT_EQ(shown(), "abc");
    type("\x1b[2D\x1b[3~");
    EXPECT_EQ(shown(), "ac");
    EXPECT_EQ(column(), 1u);
    EXPECT_EQ(zg::terminal_end, 2);
}

TEST_F(Terminal, HomeEndLeftRight)
{
    type("abcd\x1b[7~");
    EXPECT_EQ(column(), 0u);
    type("\x1b[D");  // stops at the start
    EXPECT_EQ(column(), 0u);
    type("\x1b[C");
    EXPECT_EQ(column(), 1u);
    type("\x1b[2C");
    EXPECT_EQ(column(), 3u);
    type("\x1b[9C");  // stops at the end
    EXPECT_EQ(column(), 4u);
    type("\x1b[7~\x1b[8~");
    EXPECT_EQ(column(), 4u);
    type("\x1b[99D");
    EXPECT_EQ(column(), 0u);
    type("\x1b[0C");  // a parameter of 0 moves nothing
    EXPECT_EQ(column(), 0u);
    type("\x1b[C\x1b[;C");  // parameters that do not start with a digit count 0
    EXPECT_EQ(column(), 1u);
    type("\x1b[2;5C");  // the decimal prefix counts
    EXPECT_EQ(column(), 3u);
}

TEST_F(Terminal, EnterHandsTheLineToTheHook)
{
    type("ab\r");
    ASSERT_EQ(processed, std::vector<std::string>{"ab"});
    EXPECT_EQ(lines(), (std::vector<std::string>{"ab", ""}));
    EXPECT_EQ(zg::terminal_line, 3);
    EXPECT_EQ(console.substr(console.size() - 1 - std::strlen(PROMPT)), "\n" + std::string(PROMPT));
}

TEST_F(Terminal, CarriageReturnThenLineFeedIsOneLineEnd)
{
    type("ab\r\n");
    EXPECT_EQ(processed, std::vector<std::string>{"ab"});
    type("x\n");  // the previous line end was LF: this one counts
    EXPECT_EQ(processed, (std::vector<std::string>{"ab", "x"}));
}

TEST_F(Terminal, LineFeedIsIgnoredAfterCarriageReturnEvenWithKeysBetween)
{
    type("ab\rx\n");
    EXPECT_EQ(processed, std::vector<std::string>{"ab"});
    EXPECT_EQ(shown(), "x");
    type("\r");
    EXPECT_EQ(processed, (std::vector<std::string>{"ab", "x"}));
}

TEST_F(Terminal, LineFeedThenCarriageReturnIsTwoLineEnds)
{
    type("ab\n\r");
    EXPECT_EQ(processed, (std::vector<std::string>{"ab", ""}));
}

TEST_F(Terminal, IgnoredLineFeedBecomesTheLastLineEnd)
{
    // CR LF LF: the second LF follows a LF, so it ends an (empty) line.
    type("ab\r\n\n");
    EXPECT_EQ(processed, (std::vector<std::string>{"ab", ""}));
}

TEST_F(Terminal, EmptyLineIsProcessedButNotKept)
{
    type("\r");
    EXPECT_EQ(processed, std::vector<std::string>{""});
    EXPECT_EQ(zg::terminal_end, 0);
    type("\x1b[A");
    EXPECT_EQ(zg::terminal_line, 0);
    EXPECT_TRUE(zg::terminal_last);
}

TEST_F(Terminal, HistoryUpAndDown)
{
    type("ab\rcd\r");
    type("\x1b[A");
    EXPECT_EQ(shown(), "cd");
    EXPECT_FALSE(zg::terminal_last);
    type("\x1b[A");
    EXPECT_EQ(shown(), "ab");
    type("\x1b[A");
    EXPECT_EQ(shown(), "ab");
    type("\x1b[B");
    EXPECT_EQ(shown(), "cd");
    type("\x1b[B");
    EXPECT_EQ(shown(), "");
    EXPECT_TRUE(zg::terminal_last);
    type("\x1b[B");
    EXPECT_EQ(shown(), "");
    type("\x1b[2A");
    EXPECT_EQ(shown(), "ab");
    EXPECT_EQ(column(), 2u);
    type("\x1b[9B");
    EXPECT_EQ(shown(), "");
    // Browsing never changes the buffer.
    EXPECT_EQ(lines(), (std::vector<std::string>{"ab", "cd", ""}));
}

TEST_F(Terminal, EditingAHistoryLineCopiesItToTheEnd)
{
    type("ab\rcd\r\x1b[2A");
    ASSERT_EQ(shown(), "ab");
    type("x");
    EXPECT_EQ(shown(), "abx");
    EXPECT_TRUE(zg::terminal_last);
    EXPECT_EQ(lines(), (std::vector<std::string>{"ab", "cd", "", "abx"}));
    type("\r");
    EXPECT_EQ(processed.back(), "abx");
}

TEST_F(Terminal, CopyKeepsTheCursorColumn)
{
    type("abcd\r\x1b[A\x1b[2D");
    ASSERT_EQ(column(), 2u);
    type("x");
    EXPECT_EQ(shown(), "abxcd");
    EXPECT_EQ(column(), 3u);
}

TEST_F(Terminal, DeleteKeysOnAHistoryLineCopyItFirst)
{
    type("ab\r\x1b[A\x7f");
    EXPECT_EQ(lines(), (std::vector<std::string>{"ab", "", "a"}));
    type("\r\x1b[A\x1b[A\x1b[A\x1b[7~\x1b[3~");
    EXPECT_EQ(lines(), (std::vector<std::string>{"ab", "", "a", "", "b"}));
}

TEST_F(Terminal, CursorKeysDoNotCopyAHistoryLine)
{
    type("ab\r\x1b[A\x1b[D\x1b[7~\x1b[8~\x1b[2~\x1b[2~");
    EXPECT_FALSE(zg::terminal_last);
    EXPECT_EQ(lines(), (std::vector<std::string>{"ab", ""}));
}

TEST_F(Terminal, EnterOnAHistoryLineRepeatsIt)
{
    type("ab\r\x1b[A\r");
    EXPECT_EQ(processed, (std::vector<std::string>{"ab", "ab"}));
    EXPECT_EQ(lines(), (std::vector<std::string>{"ab", "", "ab", ""}));
}

TEST_F(Terminal, PageUpAndPageDown)
{
    type("one\rtwo\rthree\rx");
    type("\x1b[5~");
    EXPECT_EQ(shown(), "one");
    EXPECT_EQ(column(), 3u);  // the cursor was at the end
    type("\x1b[5~");
    EXPECT_EQ(shown(), "one");
    type("\x1b[6~");
    EXPECT_EQ(shown(), "x");
    EXPECT_TRUE(zg::terminal_last);
    type("\x1b[6~");
    EXPECT_EQ(shown(), "x");
}

TEST_F(Terminal, UpAtTheEndOfAShortLineGoesToTheEndOfTheLongerOne)
{
    type("abcdef\rxy");
    type("\x1b[A");
    EXPECT_EQ(shown(), "abcdef");
    EXPECT_EQ(column(), 6u);
}

TEST_F(Terminal, UpInsideALineKeepsTheColumnWithinTheNewLine)
{
    type("abcdef\rxy\rabcd\x1b[3D");
    ASSERT_EQ(column(), 1u);
    type("\x1b[A");
    EXPECT_EQ(shown(), "xy");
    EXPECT_EQ(column(), 1u);
    type("\x1b[C\x1b[A");  // now at the end of "xy": the end of the next line
    EXPECT_EQ(column(), 6u);
    type("\x1b[3D\x1b[B");  // column 3 is beyond "xy": limited to its end
    EXPECT_EQ(shown(), "xy");
    EXPECT_EQ(column(), 2u);
}

TEST_F(Terminal, CtrlCAbandonsTheLine)
{
    type("xyz");
    console.clear();
    type("\x03");
    EXPECT_TRUE(processed.empty());
    EXPECT_EQ(console, "\n" + std::string(PROMPT));
    EXPECT_EQ(shown(), "");
    type("\x1b[A");
    EXPECT_EQ(shown(), "xyz");
}

TEST_F(Terminal, CtrlCOnAnEmptyLineReusesIt)
{
    type("\x03\x03");
    EXPECT_EQ(zg::terminal_end, 0);
    EXPECT_EQ(lines(), std::vector<std::string>{""});
}

TEST_F(Terminal, CtrlCOnAHistoryLineReturnsToTheLastLine)
{
    type("ab\rcd\x1b[D\x1b[A");
    ASSERT_EQ(shown(), "ab");
    type("\x03");
    EXPECT_TRUE(processed == std::vector<std::string>{"ab"});
    EXPECT_EQ(lines(), (std::vector<std::string>{"ab", "cd", ""}));
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(column(), 0u);
}

TEST_F(Terminal, ControlCharactersAndHighBytesAreInserted)
{
    type("a\tb\x08\x80\xff");
    EXPECT_EQ(shown(), "a\tb\x08\x80\xff");
}

TEST_F(Terminal, EscapeFollowedByANonIntroducerIsAnOrdinaryKey)
{
    type(std::string(1, '\x1b') + "a");
    EXPECT_EQ(shown(), "a");
    EXPECT_EQ(zg::escape_pos, 0);
    type("\x1b\x1b[D");  // the second ESC starts the sequence again
    EXPECT_EQ(column(), 0u);
}

TEST_F(Terminal, InvalidByteEndsASequenceAndIsHandledNormally)
{
    type("\x1b[1\x01");
    EXPECT_EQ(zg::escape_pos, 0);
    EXPECT_EQ(shown(), "\x01");
    type("\x1b[\x80");
    EXPECT_EQ(shown(), "\x01\x80");
    type("\x1b[2\r");
    EXPECT_EQ(processed.back(), "\x01\x80");
}

TEST_F(Terminal, SendZeroEndsASequenceAndRedraws)
{
    type("ab\x1b[");
    console.clear();
    zg::terminal_send(0);
    EXPECT_EQ(zg::escape_pos, 0);
    EXPECT_EQ(console, std::string(PROMPT) + "ab");
    type("D");
    EXPECT_EQ(shown(), "abD");
}

TEST_F(Terminal, UnknownSequencesAreIgnoredWithARedraw)
{
    type("ab\x1b[D");
    for (const char* sequence : {"\x1b[4~", "\x1b[15~", "\x1bOH", "\x1b[H", "\x1b[~", "\x1b[2;3~", "\x1b]7x"}) {
        console.clear();
        type(sequence);
        EXPECT_EQ(shown(), "ab") << sequence + 1;
        EXPECT_EQ(column(), 1u) << sequence + 1;
        EXPECT_EQ(console, std::string(PROMPT) + "ab\x1b[1D") << sequence + 1;
        EXPECT_EQ(zg::escape_pos, 0);
    }
    EXPECT_TRUE(zg::terminal_insert);
}

TEST_F(Terminal, SixParameterBytesAreInterpretedSevenAreNot)
{
    type("abcdefgh");
    type("\x1b[000003D");  // introducer, 6 parameters and the final byte fill escape_code
    EXPECT_EQ(column(), 5u);
    type("\x1b[0000001D");  // the final byte finds escape_code full: ignored
    EXPECT_EQ(column(), 5u);
    EXPECT_EQ(zg::escape_pos, 0);
    type("\x1b[00000000000000002D");  // surplus parameter bytes are discarded
    EXPECT_EQ(column(), 5u);
    EXPECT_EQ(shown(), "abcdefgh");
}

TEST_F(Terminal, TildeKeysNeedExactlyOneParameterByte)
{
    type("abc\x1b[02~");  // not Insert
    EXPECT_TRUE(zg::terminal_insert);
}

TEST_F(Terminal, HookMayRedrawWithANewPrompt)
{
    zg::terminal_process = [](char* line) {
        processed.emplace_back(line);
        zg::terminal_prefix = "HiZ";
        zg::terminal_send(0);
    };
    type("mode\r");
    EXPECT_EQ(processed, std::vector<std::string>{"mode"});
    EXPECT_EQ(last_redraw(), "\r\x1b[KHiZ: ");
    EXPECT_EQ(lines(), (std::vector<std::string>{"mode", ""}));
}

TEST_F(Terminal, AbsentHookIsFine)
{
    zg::terminal_process = nullptr;
    type("ab\r");
    EXPECT_EQ(lines(), (std::vector<std::string>{"ab", ""}));
}

TEST_F(Terminal, SingleLineFillsTheBufferAt1023Characters)
{
    const std::string full(1023, 'q');
    type(full);
    EXPECT_EQ(zg::terminal_end, 1023);
    type("r");  // no room: discarded
    EXPECT_EQ(shown(), full);
    type("\x1b[D\x7fs");  // room again after a delete
    EXPECT_EQ(shown(), std::string(1021, 'q') + "sq");
    type("\r");  // finishing it empties the whole buffer
    ASSERT_EQ(processed.size(), 1u);
    EXPECT_EQ(processed.back().size(), 1023u);
    EXPECT_EQ(zg::terminal_end, 0);
    EXPECT_EQ(lines(), std::vector<std::string>{""});
}

TEST_F(Terminal, CtrlCOnAFullLineEmptiesTheBuffer)
{
    type(std::string(1023, 'q') + "\x03");
    EXPECT_EQ(zg::terminal_end, 0);
    EXPECT_TRUE(processed.empty());
}

TEST_F(Terminal, OverwriteAtTheEndOfAFullBufferIsDiscarded)
{
    type(std::string(1023, 'q'));
    type("\x1b[2~r");
    EXPECT_EQ(shown(), std::string(1023, 'q'));
    type("\x1b[7~r");  // inside the line it replaces
    EXPECT_EQ(shown(), "r" + std::string(1022, 'q'));
}

TEST_F(Terminal, TypingBeyondTheBufferDropsTheOldestLines)
{
    for (char c = 'a'; c <= 'j'; c++) {  // ten lines of 100 characters: 1010 bytes
        type(std::string(100, c) + "\r");
    }
    ASSERT_EQ(zg::terminal_end, 1010);
    ASSERT_EQ(lines().size(), 11u);
    type("0123456789012");  // up to 1023
    EXPECT_EQ(lines().front(), std::string(100, 'a'));
    type("x");  // needs room: the oldest line goes
    EXPECT_EQ(lines().front(), std::string(100, 'b'));
    EXPECT_EQ(lines().size(), 10u);
    EXPECT_EQ(shown(), "0123456789012x");
    EXPECT_EQ(zg::terminal_end, 1023 - 101 + 1);
}

TEST_F(Terminal, OverwriteAtTheEndDropsTheOldestLines)
{
    for (char c = 'a'; c <= 'j'; c++) {
        type(std::string(100, c) + "\r");
    }
    type("\x1b[2~" + std::string(14, 'o'));
    EXPECT_EQ(lines().front(), std::string(100, 'b'));
    EXPECT_EQ(shown(), std::string(14, 'o'));
}

TEST_F(Terminal, FinishingALineDropsOldLinesForTheNextOne)
{
    type(std::string(600, 'a') + "\r");
    type(std::string(422, 'b') + "\r");  // ends at 1023: no room for a new line after it
    EXPECT_EQ(lines(), (std::vector<std::string>{std::string(422, 'b'), ""}));
    EXPECT_EQ(zg::terminal_line, 423);
}

TEST_F(Terminal, CopyDropsOldLinesForRoom)
{
    for (char c : {'a', 'b', 'c'}) {
        type(std::string(300, c) + "\r");
    }
    type("\x1b[A");
    ASSERT_EQ(shown(), std::string(300, 'c'));
    type("x");
    EXPECT_EQ(lines(), (std::vector<std::string>{std::string(300, 'b'), std::string(300, 'c'), "",
                                                 std::string(300, 'c') + "x"}));
}

TEST_F(Terminal, CopyWithoutRoomRotatesTheBufferInPlace)
{
    type(std::string(600, 'a') + "\r" + std::string(400, 'b'));
    ASSERT_EQ(zg::terminal_end, 1001);
    type("\x1b[A\x1b[D");
    ASSERT_EQ(zg::terminal_line, 0);
    ASSERT_EQ(column(), 599u);
    type("x");  // the 600 a's move to the end, the line being typed to the front
    EXPECT_EQ(lines(), (std::vector<std::string>{std::string(400, 'b'), std::string(599, 'a') + "xa"}));
    EXPECT_EQ(zg::terminal_line, 401);
    EXPECT_EQ(column(), 600u);
}

TEST_F(Terminal, RotationKeepsAnEmptyLastLineAsHistory)
{
    type(std::string(1022, 'a') + "\r");  // the new empty line starts at 1023
    ASSERT_EQ(zg::terminal_end, 1023);
    type("\x1b[A");
    ASSERT_EQ(zg::terminal_line, 0);
    type("\x1b[3~");  // at the end of the line: copied (rotated), nothing deleted
    EXPECT_EQ(lines(), (std::vector<std::string>{"", std::string(1022, 'a')}));
    EXPECT_EQ(zg::terminal_line, 1);
    type("b");  // the empty history line makes room
    EXPECT_EQ(lines(), (std::vector<std::string>{std::string(1022, 'a') + "b"}));
}

// On a line behind earlier ones the cursor keys count from that line's
// start, not from the buffer's.
TEST_F(Terminal, CursorKeysOnALineAfterHistoryLines)
{
    type("first\rsecond\rabcd");
    ASSERT_EQ(zg::terminal_line, 13);
    type("\x1b[7~");
    EXPECT_EQ(zg::terminal_pos, 13);
    EXPECT_EQ(last_redraw(), std::string(PROMPT) + "abcd\x1b[4D");
    type("\x1b[99D");
    EXPECT_EQ(zg::terminal_pos, 13);
    type("x\x1b[99C");
    EXPECT_EQ(shown(), "xabcd");
    EXPECT_EQ(column(), 5u);
    type("\x1b[2D\x7f\x1b[8~");
    EXPECT_EQ(shown(), "xacd");
    EXPECT_EQ(column(), 4u);
    EXPECT_EQ(lines(), (std::vector<std::string>{"first", "second", "xacd"}));
}

TEST_F(Terminal, CtrlCOnAHistoryLineWithAnEmptyLastLineReusesIt)
{
    type("ab\r\x1b[A");
    ASSERT_EQ(shown(), "ab");
    type("\x03");
    EXPECT_EQ(lines(), (std::vector<std::string>{"ab", ""}));
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(zg::terminal_line, 3);
}

// Editing a history line copies it behind the last line when the copy and
// its NUL fit; one byte less and the buffer is rotated instead.
TEST_F(Terminal, CopyOfAHistoryLineAtTheEdgeOfTheFreeRoom)
{
    const std::string a(300, 'a');
    const struct {
        size_t typed;  // the last line's length behind the 300 a's
        std::vector<std::string> lines;
        unsigned line;
    } cases[] = {
        {421, {a, std::string(421, 'b'), a}, 723},  // the copy's NUL lands on 1023
        {422, {std::string(422, 'b'), a}, 423},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        zg::terminal_setup();
        type(a + "\r" + std::string(c.typed, 'b') + "\x1b[A");
        ASSERT_EQ(zg::terminal_line, 0);
        type("\x1b[3~");  // at the end of the line: copied, nothing deleted
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(zg::terminal_line, c.line);
        EXPECT_EQ(column(), 300u);
        check_invariants();
    }
}
