// Interrupt requests without a dedicated handler go through the table in RAM.
#include "chip_fixture.h"
#include "hal/nvic.h"
#include "lib/interrupt.h"

namespace {

// Points entries of the RAM table at handlers that note their request number, then raises requests
// through the NVIC. The table and the noted number outlive each test's chip, so the fixture clears
// the table afterwards and the test resets the number before each request.
int handled_irq = -1;

template <int irq>
void record()
{
    handled_irq = irq;
}

class InterruptTest : public ChipTest {
protected:
    ~InterruptTest() override
    {
        for (auto& entry : zg::interrupt_table) {
            entry = nullptr;
        }
    }
};

TEST_F(InterruptTest, TableEntryIsCalledForItsRequest)
{
    zg::interrupt_table[40] = &record<40>;
    zg::interrupt_table[65] = &record<65>;
    for (int irq : {40, 65}) {
        handled_irq = -1;
        nvic_enable_irq(static_cast<uint8_t>(irq));
        nvic_set_pending_irq(static_cast<uint8_t>(irq));  // taken at this or the next access
        (void)nvic_get_pending_irq(static_cast<uint8_t>(irq));
        EXPECT_EQ(handled_irq, irq);
        // Taking the interrupt cleared its pending bit, so the handler does not run again.
        EXPECT_FALSE(nvic_get_pending_irq(static_cast<uint8_t>(irq)));
    }
}

using InterruptDeathTest = InterruptTest;

TEST_F(InterruptDeathTest, EnabledRequestWithoutHandlerHalts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The request is raised inside the statement so that the halt ends only the child process.
    EXPECT_DEATH(
        {
            nvic_enable_irq(41);
            nvic_set_pending_irq(41);
            (void)nvic_get_pending_irq(41);
        },
        "firmware halted.*interrupt request 41");
}

}  // namespace
