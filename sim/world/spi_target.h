// A device on an SPI bus, as the bus sees it.
//
// The target watches the SCK, MOSI and slave-select nets and answers on
// MISO through a push-pull output of its own (3.3 V, as a device with its
// own supply), which it releases while not selected or not sending. It is
// selected while SS reads low. Subclasses see the selection, its end and
// every SCK edge while selected, with the MOSI level at that edge: the
// master changes MOSI only after the edge, so that level is the one the
// master meant for a sampling edge.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sim/board/net.h"
#include "sim/chip/clocked.h"
#include "sim/chip/scheduler.h"

namespace sim {

struct SpiNets {
    Net& sck;
    Net& mosi;
    Net& miso;
    Net& ss;
};

class ZapGoblinCircuit;
// The I/O connector's SPI nets: IO8 SCK, IO9 MOSI, IO7 MISO, IO10 SS.
SpiNets io_connector_spi_nets(ZapGoblinCircuit& circuit);

class SpiTarget : public Clocked {
public:
    // Targets attach after the chip's pins are linked to the nets.
    SpiTarget(std::string name, Scheduler& scheduler, const SpiNets& nets);
    ~SpiTarget() override;
    SpiTarget(const SpiTarget&) = delete;
    SpiTarget& operator=(const SpiTarget&) = delete;

    const std::string& name() const { return name_; }
    bool selected() const { return selected_; }
    bool mosi() const { return mosi_; }

    void advance_to(Time now) override { (void)now; }
    Time next_event() const override { return kNever; }

protected:
    // SS went low; `sck` is the clock's level then (its idle level).
    virtual void on_select(bool sck) { (void)sck; }
    virtual void on_deselect() {}
    // SCK moved to `sck` while selected; `mosi` is MOSI's level.
    virtual void on_edge(bool sck, bool mosi) = 0;
    // MOSI moved to `mosi` while selected.
    virtual void on_mosi(bool mosi) { (void)mosi; }

    // Drives MISO high or low, or releases it.
    void drive_miso(std::optional<bool> level);
    Time now() const { return scheduler_.now(); }
    Scheduler& scheduler() { return scheduler_; }

private:
    static bool level(const Net& net);
    void changed();

    std::string name_;
    Scheduler& scheduler_;
    SpiNets nets_;
    int miso_id_;
    std::shared_ptr<bool> alive_;
    bool sck_ = false, mosi_ = false, selected_ = false;
    std::optional<bool> miso_;
};

}  // namespace sim
