/*
 * Decides which claim's level reaches each alternate-function output and passes input changes on
 * to listeners. claim_output, drive and update_all lead to update, which picks the driver and
 * hands its level to the Gpio. When a port reports an alternate output without an owner, unowned
 * queues the pin, and advance_to looks again after a grace time before it warns.
 */
#include "sim/chip/pin_mux.h"

#include <algorithm>

namespace sim {

namespace {
constexpr Time kUnownedGrace = microseconds(1);

std::string pin_name(char port, unsigned pin) { return std::string("P") + port + std::to_string(pin); }
unsigned pin_key(char port, unsigned pin) { return static_cast<unsigned>(port - 'A') * Gpio::kPins + pin; }
}  // namespace

// The port callbacks keep this object's address, so it must stay in place for as long as the ports
// can call them. gpio() indexes by letter, so the ports have to come in order from A, with no null
// entry.
PinMux::PinMux(Scheduler& scheduler, std::array<Gpio*, 7> ports) : scheduler_(scheduler), ports_(ports)
{
    for (Gpio* port : ports_) {
        const char letter = port->port();
        port->on_input_change = [this, letter](unsigned pin) {
            for (const Listener& listener : listeners_) {
                if (listener.port == letter && listener.pin == pin) {
                    listener.changed();
                }
            }
        };
        port->on_unowned_alternate = [this, letter](unsigned pin) { unowned(letter, pin); };
    }
}

// Claims are only appended, which keeps a returned index valid; among clocked claims routed to one
// pin the earliest made wins.
PinMux::Claim PinMux::claim_output(const GatedPeripheral& owner, char port, unsigned pin, std::function<bool()> routed)
{
    claims_.push_back({&owner, port, pin, std::move(routed), AlternateDrive::Low});
    update(port, pin);
    return claims_.size() - 1;
}

void PinMux::drive(Claim claim, AlternateDrive level)
{
    ClaimRecord& record = claims_.at(claim);
    if (record.level != level) {
        record.level = level;
        update(record.port, record.pin);
    }
}

void PinMux::listen(char port, unsigned pin, std::function<void()> changed)
{
    listeners_.push_back({port, pin, std::move(changed)});
}

void PinMux::update_all()
{
    for (const ClaimRecord& claim : claims_) {
        update(claim.port, claim.pin);
    }
}

void PinMux::update(char port, unsigned pin)
{
    const ClaimRecord* only = nullptr;  // the one claim routed here, if there is one
    const ClaimRecord* owner = nullptr;
    size_t routed = 0;
    for (const ClaimRecord& claim : claims_) {
        if (claim.port != port || claim.pin != pin || (claim.routed && !claim.routed())) {
            continue;
        }
        // Holds the claim while exactly one is routed and drops it at the second, so two unclocked
        // claims leave the pin Unowned.
        only = ++routed == 1 ? &claim : nullptr;
        if (!claim.owner->clocked()) {
            continue;
        }
        if (owner == nullptr) {
            owner = &claim;
        } else if (!warned(port, pin, warned_conflict_) && warn) {
            warn(pin_name(port, pin) + ": " + owner->owner->name() + " and " + claim.owner->name() +
                 " both have their clocks on and share the pin; " + owner->owner->name() + " drives it");
        }
    }
    if (owner == nullptr) {
        owner = only;
    }
    gpio(port).set_alternate_output(pin, owner != nullptr ? owner->level : AlternateDrive::Unowned);
}

bool PinMux::warned(char port, unsigned pin, std::vector<unsigned>& list)
{
    const unsigned key = pin_key(port, pin);
    if (std::find(list.begin(), list.end(), key) != list.end()) {
        return true;
    }
    list.push_back(key);
    return false;
}

void PinMux::unowned(char port, unsigned pin)
{
    const unsigned key = pin_key(port, pin);
    if (std::find(warned_unowned_.begin(), warned_unowned_.end(), key) != warned_unowned_.end() ||
        std::find(unowned_pending_.begin(), unowned_pending_.end(), key) != unowned_pending_.end()) {
        return;
    }
    unowned_pending_.push_back(key);
    // Keeps the earlier deadline when another pin is already waiting; one check then covers the
    // whole list.
    check_at_ = std::min(check_at_, scheduler_.now() + kUnownedGrace);
    scheduler_.note(*this);
}

void PinMux::advance_to(Time now)
{
    if (check_at_ > now) {
        return;
    }
    check_at_ = kNever;
    for (const unsigned key : unowned_pending_) {
        // Undoes pin_key: with 16 pins to a port, key 19 is port B, pin 3.
        const char port = static_cast<char>('A' + key / Gpio::kPins);
        const unsigned pin = key % Gpio::kPins;
        // Looks at the pin afresh: one that gained an owner or changed mode during the wait gets
        // no warning and may be queued again later.
        const PinConfig config = gpio(port).config(pin);
        if (config.output() && config.alternate() && gpio(port).alternate_drive(pin) == AlternateDrive::Unowned &&
            !warned(port, pin, warned_unowned_) && warn) {
            warn(pin_name(port, pin) +
                 " is an alternate-function output, but no peripheral with its clock on drives it: it drives nothing");
        }
    }
    unowned_pending_.clear();
}

}  // namespace sim
