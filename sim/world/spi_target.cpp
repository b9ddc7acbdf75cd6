/*
 * Turns changes on the SCK, MOSI and SS nets into the calls that subclasses answer. One observer
 * on all three nets leads to changed(), which compares the levels it reads with the remembered
 * ones and calls on_mosi(), on_select(), on_deselect() or on_edge(). Answers go back through
 * drive_miso(), the target's one source on the MISO net.
 */
#include "sim/world/spi_target.h"

#include "sim/board/zapgoblin_circuit.h"

namespace sim {

using namespace pin_electrical;

SpiNets io_connector_spi_nets(ZapGoblinCircuit& circuit)
{
    return {circuit.net("IO8"), circuit.net("IO9"), circuit.net("IO7"), circuit.net("IO10")};
}

SpiTarget::SpiTarget(std::string name, Scheduler& scheduler, const SpiNets& nets)
    : name_(std::move(name)), scheduler_(scheduler), nets_(nets), miso_id_(nets.miso.add(name_)),
      alive_(std::make_shared<bool>(true))
{
    sck_ = level(nets_.sck);
    mosi_ = level(nets_.mosi);
    selected_ = !level(nets_.ss);
    // Nets cannot forget an observer: a target gone stays silent.
    auto observer = [this, alive = alive_](const Net&) {
        if (*alive) {
            changed();
        }
    };
    nets_.sck.observe(observer);
    nets_.mosi.observe(observer);
    nets_.ss.observe(observer);
    scheduler_.add(*this);
}

SpiTarget::~SpiTarget()
{
    *alive_ = false;
    scheduler_.remove(*this);
    nets_.miso.set(miso_id_, std::nullopt);
}

// A floating net reads low.
bool SpiTarget::level(const Net& net) { return !net.floating() && net.volts() > kInputHigh; }

void SpiTarget::drive_miso(std::optional<bool> level)
{
    if (level == miso_) {
        return;
    }
    miso_ = level;
    nets_.miso.set(miso_id_, level ? std::optional<Source>(Source{*level ? kVdd : 0, kOutputOhms}) : std::nullopt);
}

void SpiTarget::changed()
{
    const bool selected = !level(nets_.ss);
    const bool sck = level(nets_.sck);
    const bool mosi = level(nets_.mosi);
    // MOSI is handled first, so on_mosi() has run before an on_edge() from the same call.
    if (mosi != mosi_) {
        mosi_ = mosi;
        if (selected_ && selected) {
            on_mosi(mosi);
        }
    }
    if (selected != selected_) {
        selected_ = selected;
        // The clock level is taken over here, so an SCK change seen together with an SS change is
        // not reported as an edge.
        sck_ = sck;
        if (selected) {
            on_select(sck);
        } else {
            drive_miso(std::nullopt);
            on_deselect();
        }
        return;
    }
    if (sck != sck_) {
        sck_ = sck;
        if (selected_) {
            on_edge(sck, level(nets_.mosi));
        }
    }
}

}  // namespace sim
