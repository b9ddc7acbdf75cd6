/*
 * Carries received characters from interrupt context to the main loop through a ring buffer, and
 * provides delays counted down by the SysTick interrupt. Both kinds of wait go through one sleep
 * routine, whose condition is a volatile variable changed by a handler. The board preparation also
 * empties the queue.
 */
#include "global.h"

#include "hal/cortex.h"
#include "hal/gpio.h"
#include "hal/rcc.h"
#include "hal/systick.h"

namespace zg {

volatile char user_input_buffer[64];
volatile uint8_t user_input_i = 0;
volatile uint8_t user_input_used = 0;
volatile bool user_input_available = false;

constexpr uint8_t user_input_size = sizeof(user_input_buffer);

void user_input_store(char c)
{
    if (user_input_used >= user_input_size) {
        // Dropping the oldest advances the read index, wrapping 63 to 0, so the count never passes
        // 64.
        user_input_i = static_cast<uint8_t>((user_input_i + 1) % user_input_size);
        user_input_used = static_cast<uint8_t>(user_input_used - 1);
    }
    // The free slot follows the newest character: with index 60 and 10 stored, (60 + 10) % 64
    // gives slot 6.
    user_input_buffer[(user_input_i + user_input_used) % user_input_size] = c;
    user_input_used = static_cast<uint8_t>(user_input_used + 1);
    user_input_available = true;
}

void sleep_while(bool (*waiting)())
{
    cm_disable_interrupts();
    while (waiting()) {
        __WFI();
        // A pending interrupt ends the sleep even while masked, but its handler runs only in this
        // gap, where it can change the condition.
        cm_enable_interrupts();
        cm_disable_interrupts();
    }
    cm_enable_interrupts();
}

void user_input_wait()
{
    sleep_while([] { return !user_input_available; });
}

char user_input_get()
{
    user_input_wait();
    // The receive interrupts may store a character at any instruction: the
    // removal runs with interrupts masked so none is lost or left unseen.
    cm_disable_interrupts();
    const char c = user_input_buffer[user_input_i];
    user_input_i = static_cast<uint8_t>((user_input_i + 1) % user_input_size);
    user_input_used = static_cast<uint8_t>(user_input_used - 1);
    user_input_available = (user_input_used != 0);
    cm_enable_interrupts();
    return c;
}

volatile uint32_t sleep_duration = 0;

// Sleeps `duration` periods of SysTick programmed at `frequency`.
static void sleep_ticks(uint32_t duration, uint32_t frequency)
{
    systick_counter_disable();
    if (!systick_set_frequency(frequency, rcc_ahb_frequency)) {
        cm_halt();
    }
    systick_clear();
    systick_interrupt_enable();
    // Set before the counter starts, because a tick that finds 0 stops the counter. A duration of
    // 0 returns without sleeping.
    sleep_duration = duration;
    systick_counter_enable();
    sleep_while([] { return sleep_duration != 0; });
}

void sleep_us(uint32_t duration) { sleep_ticks(duration, 1000000); }

void sleep_ms(uint32_t duration) { sleep_ticks(duration, 1000); }

extern "C" void sys_tick_handler()
{
    if (sleep_duration != 0) {
        sleep_duration = sleep_duration - 1;
    }
    // Tested after the decrement, so the tick that takes 1 to 0 also stops the counter:
    // sleep_ms(3) ends on the third tick.
    if (sleep_duration == 0) {
        systick_counter_disable();
        systick_interrupt_disable();
        sleep_duration = 0;
    }
}

void board_setup()
{
    rcc_periph_clock_enable(RCC_GPIOA);
    gpio_set_mode(GPIOA, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, GPIO8);
    led_off();

    user_input_available = false;
    user_input_i = 0;
    user_input_used = 0;
}

void led_off() { gpio_set_mode(GPIOA, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, GPIO8); }

}  // namespace zg
