#include "lib/onewire_master.h"

#include "global.h"
#include "hal/gpio.h"
#include "hal/nvic.h"
#include "hal/rcc.h"
#include "hal/timer.h"

namespace zg {

namespace {
constexpr uint32_t ONEWIRE_PORT = GPIOC;
constexpr uint16_t ONEWIRE_PIN = GPIO9;
constexpr uint32_t ONEWIRE_TIMER = TIM5;

constexpr uint8_t ONEWIRE_COMMAND_SEARCH_ROM = 0xF0;
constexpr uint8_t ONEWIRE_COMMAND_ALARM_SEARCH = 0xEC;
// conflict_last when the next pass starts a new search.
constexpr uint8_t ONEWIRE_SEARCH_NEW = 64;

constexpr uint32_t ONEWIRE_OC_INTERRUPTS = TIM_DIER_CC1IE | TIM_DIER_CC2IE | TIM_DIER_CC3IE;
}  // namespace

volatile uint8_t onewire_master_state = ONEWIRE_STATE_IDLE;

static volatile bool slave_presence = false;
static uint8_t* buffer = nullptr;
static uint32_t buffer_size = 0;
static volatile uint32_t buffer_bit = 0;
static uint8_t conflict_last = ONEWIRE_SEARCH_NEW;
// The path the search follows, kept here and not in the caller's code,
// which is 0 after a code with a bad CRC.
static uint64_t search_code = 0;
static bool search_found = false;

static uint32_t ticks_per_us() { return rcc_ahb_frequency / 1000000; }

static void line_release() { gpio_set(ONEWIRE_PORT, ONEWIRE_PIN); }
static void line_pull_low() { gpio_clear(ONEWIRE_PORT, ONEWIRE_PIN); }
static bool line_low() { return gpio_get(ONEWIRE_PORT, ONEWIRE_PIN) == 0; }
static void line_open_drain()
{
    gpio_set_mode(ONEWIRE_PORT, GPIO_MODE_OUTPUT_50_MHZ, GPIO_CNF_OUTPUT_OPENDRAIN, ONEWIRE_PIN);
}

void onewire_master_setup()
{
    rcc_periph_clock_enable(RCC_GPIOC);
    line_release();
    line_open_drain();

    rcc_periph_clock_enable(RCC_TIM5);
    timer_reset(ONEWIRE_TIMER);
    timer_disable_counter(ONEWIRE_TIMER);
    timer_set_mode(ONEWIRE_TIMER, TIM_CR1_CKD_CK_INT, TIM_CR1_CMS_EDGE, TIM_CR1_DIR_UP);
    timer_set_prescaler(ONEWIRE_TIMER, 0);
    const uint32_t t = ticks_per_us();
    constexpr struct {
        tim_oc_id channel;
        uint32_t flag;
        uint32_t us;
    } compares[] = {
        {TIM_OC1, TIM_SR_CC1IF, 1},   // read slot: end of the master's low pulse
        {TIM_OC2, TIM_SR_CC2IF, 7},   // write 1: release; read: sample
        {TIM_OC3, TIM_SR_CC3IF, 62},  // write 0: release
        {TIM_OC4, TIM_SR_CC4IF, 60},  // 60 µs after the reset pulse: sample the presence
    };
    // A compare flag rises when the counter, started at 0, reaches the value:
    // n × t is n µs after the start (n × t − 1 would come one count early,
    // which leaves a read slot's low pulse under its 1 µs minimum).
    for (const auto& compare : compares) {
        timer_clear_flag(ONEWIRE_TIMER, compare.flag);
        timer_set_oc_value(ONEWIRE_TIMER, compare.channel, compare.us * t);
    }
    timer_clear_flag(ONEWIRE_TIMER, TIM_SR_UIF);
    timer_update_on_overflow(ONEWIRE_TIMER);
    timer_enable_irq(ONEWIRE_TIMER, TIM_DIER_UIE);
    nvic_enable_irq(NVIC_TIM5_IRQ);

    slave_presence = false;
    onewire_master_state = ONEWIRE_STATE_IDLE;
}

void onewire_master_release()
{
    timer_disable_counter(ONEWIRE_TIMER);
    timer_reset(ONEWIRE_TIMER);
    rcc_periph_clock_disable(RCC_TIM5);
    gpio_set_mode(ONEWIRE_PORT, GPIO_MODE_INPUT, GPIO_CNF_INPUT_FLOAT, ONEWIRE_PIN);
    nvic_disable_irq(NVIC_TIM5_IRQ);
}

static bool job_running()
{
    return onewire_master_state != ONEWIRE_STATE_DONE && onewire_master_state != ONEWIRE_STATE_ERROR;
}

// Everything is set before the counter starts, and only the handler moves
// the state on afterwards: the start of the counter is time 0 of the first
// slot, with the line pulled low.
static void job_run(uint8_t first_state, uint32_t period, uint32_t compare_interrupts)
{
    timer_disable_counter(ONEWIRE_TIMER);
    timer_set_counter(ONEWIRE_TIMER, 0);
    timer_set_period(ONEWIRE_TIMER, period);
    for (uint32_t interrupt = TIM_DIER_CC1IE; interrupt <= TIM_DIER_CC3IE; interrupt <<= 1) {
        if (compare_interrupts & interrupt) {
            timer_clear_flag(ONEWIRE_TIMER, interrupt);  // DIER enables and SR flags share their bits
            timer_enable_irq(ONEWIRE_TIMER, interrupt);
        }
    }
    onewire_master_state = first_state;
    line_open_drain();
    line_pull_low();
    timer_enable_counter(ONEWIRE_TIMER);
    sleep_while(job_running);
}

bool onewire_master_reset()
{
    slave_presence = false;
    job_run(ONEWIRE_STATE_MASTER_RESET, 490 * ticks_per_us() - 1, 0);
    return onewire_master_state != ONEWIRE_STATE_ERROR && slave_presence;
}

// 64 µs slots: the OC3 point (62 µs) and 2 µs of recovery; the update comes
// ARR + 1 counts after the start.
static uint32_t slot_period() { return 64 * ticks_per_us() - 1; }

static bool onewire_master_write()
{
    buffer_bit = 0;
    job_run(ONEWIRE_STATE_MASTER_WRITE, slot_period(), TIM_DIER_CC2IE | TIM_DIER_CC3IE);
    return onewire_master_state != ONEWIRE_STATE_ERROR;
}

static bool onewire_master_read()
{
    if (buffer_size == 0) {
        return false;
    }
    buffer_bit = 0;
    job_run(ONEWIRE_STATE_MASTER_READ, slot_period(), ONEWIRE_OC_INTERRUPTS);
    return onewire_master_state != ONEWIRE_STATE_ERROR;
}

bool onewire_master_read_byte(uint8_t* data)
{
    if (data == nullptr) {
        return false;
    }
    buffer = data;
    buffer_size = 8;
    return onewire_master_read();
}

bool onewire_master_write_byte(uint8_t data)
{
    uint8_t copy = data;
    buffer = &copy;
    buffer_size = 8;
    return onewire_master_write();
}

uint8_t onewire_master_crc(const uint8_t* data, uint32_t length)
{
    uint8_t crc = 0;
    if (data == nullptr) {
        return 0;
    }
    for (uint32_t i = 0; i < length; ++i) {
        crc = static_cast<uint8_t>(crc ^ data[i]);
        for (uint8_t bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
        }
    }
    return crc;
}

bool onewire_master_rom_search_found() { return search_found; }

bool onewire_master_rom_search(uint64_t* code, bool alarm)
{
    search_found = false;
    if (!onewire_master_write_byte(alarm ? ONEWIRE_COMMAND_ALARM_SEARCH : ONEWIRE_COMMAND_SEARCH_ROM)) {
        conflict_last = ONEWIRE_SEARCH_NEW;
        return false;
    }
    if (conflict_last >= ONEWIRE_SEARCH_NEW) {
        search_code = 0;
    }
    uint8_t conflict_current = ONEWIRE_SEARCH_NEW;
    bool complete = true;
    for (uint8_t i = 0; i < 64 && complete; ++i) {
        // The participating slaves send the bit, then its complement.
        uint8_t bits = 0;
        buffer = &bits;
        buffer_size = 2;
        if (!onewire_master_read()) {
            complete = false;
            break;
        }
        const uint64_t mask = uint64_t{1} << i;
        switch (bits & 0x3) {
        case 0x1: search_code |= mask; break;
        case 0x2: search_code &= ~mask; break;
        case 0x0:  // a discrepancy: slaves with either value answered
            if (i == conflict_last) {
                search_code |= mask;
            } else if (i > conflict_last) {
                search_code &= ~mask;
            }
            if ((search_code & mask) == 0) {
                conflict_current = i;
            }
            break;
        default:  // no slave answered
            conflict_last = ONEWIRE_SEARCH_NEW;
            return false;
        }
        // Writing the chosen bit keeps only the slaves that have it.
        uint8_t chosen = (search_code & mask) ? 1 : 0;
        buffer = &chosen;
        buffer_size = 1;
        complete = onewire_master_write();
    }
    *code = search_code;
    search_found = complete;
    if (complete) {
        uint8_t bytes[8];
        for (uint8_t i = 0; i < 8; ++i) {
            bytes[i] = static_cast<uint8_t>(search_code >> (8 * i));
        }
        if (onewire_master_crc(bytes, sizeof(bytes)) != 0) {
            *code = 0;
        }
    }
    conflict_last = conflict_current;
    return conflict_current < ONEWIRE_SEARCH_NEW;
}

// ---- the slot engine

static void job_end(uint8_t state)
{
    timer_disable_counter(ONEWIRE_TIMER);
    timer_disable_irq(ONEWIRE_TIMER, ONEWIRE_OC_INTERRUPTS);
    onewire_master_state = state;
}

static bool buffer_bit_value()
{
    const uint32_t bit = buffer_bit;
    return (buffer[bit / 8] >> (bit % 8)) & 1;
}

static void buffer_bit_store(bool value)
{
    const uint32_t bit = buffer_bit;
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    buffer[bit / 8] =
        value ? static_cast<uint8_t>(buffer[bit / 8] | mask) : static_cast<uint8_t>(buffer[bit / 8] & ~mask);
}

// A slot's compare points count from the moment the line falls, however
// late the handler came: the counter restarts there, and the points of the
// new slot that already passed before the restart are void.
static void slot_start()
{
    line_pull_low();
    timer_set_counter(ONEWIRE_TIMER, 0);
    timer_clear_flag(ONEWIRE_TIMER, TIM_SR_CC1IF | TIM_SR_CC2IF);
}

static void on_update()
{
    switch (onewire_master_state) {
    case ONEWIRE_STATE_MASTER_RESET:
        line_release();
        timer_set_counter(ONEWIRE_TIMER, 0);  // the high phase counts from the release
        timer_clear_flag(ONEWIRE_TIMER, TIM_SR_CC4IF);
        timer_enable_irq(ONEWIRE_TIMER, TIM_DIER_CC4IE);
        onewire_master_state = ONEWIRE_STATE_SLAVE_PRESENCE;
        break;
    case ONEWIRE_STATE_SLAVE_PRESENCE:
        timer_disable_counter(ONEWIRE_TIMER);
        timer_disable_irq(ONEWIRE_TIMER, TIM_DIER_CC4IE);
        onewire_master_state = ONEWIRE_STATE_DONE;
        break;
    case ONEWIRE_STATE_MASTER_WRITE:
    case ONEWIRE_STATE_MASTER_READ:
        // Another interrupt held this one past the 62 µs point: the slot's
        // release is still pending. Release now (served after the next
        // slot's start it would cut that slot short) and start the next slot
        // after the 2 µs of recovery, when the counter overflows again.
        if (timer_get_flag(ONEWIRE_TIMER, TIM_SR_CC3IF)) {
            timer_clear_flag(ONEWIRE_TIMER, TIM_SR_CC3IF);
            line_release();
            if (buffer_bit < buffer_size) {
                timer_set_counter(ONEWIRE_TIMER, slot_period() - 2 * ticks_per_us());
                break;
            }
        }
        if (buffer_bit < buffer_size) {
            slot_start();
        } else {
            job_end(ONEWIRE_STATE_DONE);
        }
        break;
    default:
        timer_disable_irq(ONEWIRE_TIMER, TIM_DIER_CC4IE);
        job_end(ONEWIRE_STATE_ERROR);
        line_release();
        break;
    }
}

static void on_bit_point()
{
    const uint8_t state = onewire_master_state;
    if (state != ONEWIRE_STATE_MASTER_WRITE && state != ONEWIRE_STATE_MASTER_READ) {
        return;
    }
    if (buffer_bit >= buffer_size) {
        timer_disable_irq(ONEWIRE_TIMER, TIM_DIER_CC2IE);
        onewire_master_state = ONEWIRE_STATE_ERROR;
        return;
    }
    if (state == ONEWIRE_STATE_MASTER_WRITE) {
        if (buffer_bit_value()) {
            line_release();
        }
    } else {
        buffer_bit_store(!line_low());
    }
    buffer_bit = buffer_bit + 1;
}

// One flag per entry, in this order; a flag whose interrupt is disabled is
// still set by the timer and served on some later entry, so every branch is
// harmless in every state. An entry with no flag set does nothing.
extern "C" void tim5_isr()
{
    const uint32_t flags = TIM_SR(ONEWIRE_TIMER);
    if (flags & TIM_SR_UIF) {
        timer_clear_flag(ONEWIRE_TIMER, TIM_SR_UIF);
        on_update();
    } else if (flags & TIM_SR_CC1IF) {
        timer_clear_flag(ONEWIRE_TIMER, TIM_SR_CC1IF);
        if (onewire_master_state == ONEWIRE_STATE_MASTER_READ) {
            line_release();
        }
    } else if (flags & TIM_SR_CC2IF) {
        timer_clear_flag(ONEWIRE_TIMER, TIM_SR_CC2IF);
        on_bit_point();
    } else if (flags & TIM_SR_CC3IF) {
        timer_clear_flag(ONEWIRE_TIMER, TIM_SR_CC3IF);
        line_release();
    } else if (flags & TIM_SR_CC4IF) {
        timer_clear_flag(ONEWIRE_TIMER, TIM_SR_CC4IF);
        slave_presence = line_low();
    }
}

}  // namespace zg
