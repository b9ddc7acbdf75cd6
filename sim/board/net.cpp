/*
 * Solves a node's voltage from the sources on it and reports changes. add() gives each contributor
 * a handle, which is its index in sources_ and stays valid because entries are not removed. set()
 * stores a source and calls resolve(), which works out the voltage and tells the observers.
 */
#include "sim/board/net.h"

#include "sim/chip/error.h"
#include "sim/chip/scheduler.h"

#include <cmath>

namespace sim {

int Net::add(std::string owner)
{
    sources_.push_back({std::move(owner), std::nullopt});
    return static_cast<int>(sources_.size() - 1);
}

void Net::set(int id, std::optional<Source> source)
{
    Scheduler::note_activity();
    Contributor& contributor = sources_.at(static_cast<size_t>(id));
    // An unchanged source stops here, which spares another round when an observer merely repeats
    // its value.
    const bool same =
        contributor.source.has_value() == source.has_value() &&
        (!source || (contributor.source->volts == source->volts && contributor.source->ohms == source->ohms));
    if (same) {
        return;
    }
    contributor.source = source;
    resolve();
}

std::optional<double> Net::volts_without(int id) const
{
    const std::optional<Source> rest = equivalent_without(id);
    return rest ? std::optional<double>(rest->volts) : std::nullopt;
}

std::optional<Source> Net::equivalent_without(int id) const
{
    double conductance = 0;
    double current = 0;
    for (size_t i = 0; i < sources_.size(); ++i) {
        if (static_cast<int>(i) == id || !sources_[i].source) {
            continue;
        }
        // Sources need a non-zero resistance. 3.3 V behind 4.7 kΩ against 0 V behind 40 Ω gives
        // about 0.028 V behind 39.7 Ω.
        conductance += 1.0 / sources_[i].source->ohms;
        current += sources_[i].source->volts / sources_[i].source->ohms;
    }
    if (conductance == 0) {
        return std::nullopt;
    }
    return Source{current / conductance, 1.0 / conductance};
}

double Net::ohms() const
{
    double conductance = 0;
    for (const Contributor& contributor : sources_) {
        if (contributor.source) {
            conductance += 1.0 / contributor.source->ohms;
        }
    }
    return conductance == 0 ? HUGE_VAL : 1.0 / conductance;
}

// Observers may change sources of this net while they are told (a target
// answering an edge); such changes resolve again once the current round of
// observers is done, so every observer sees each settled value in order.
void Net::resolve()
{
    // Reached when an observer calls set(): the outer call repeats its loop instead of recursing.
    if (resolving_) {
        again_ = true;
        return;
    }
    resolving_ = true;
    unsigned rounds = 0;
    do {
        again_ = false;
        if (++rounds > kSettleRounds) {
            fail("board: net " + name_ + " does not settle");
        }
        // No contributor has handle -1, so this counts them all.
        const std::optional<double> v = volts_without(-1);
        const bool floating = !v.has_value();
        const double volts = v.value_or(0);
        // The floating state is compared too, because a net newly driven to 0 V has the same
        // volts_ as a floating one.
        if (floating == floating_ && std::fabs(volts - volts_) < 1e-9) {
            continue;
        }
        // Stored before the observers run, since they read the net through volts() and floating().
        floating_ = floating;
        volts_ = volts;
        for (const auto& observer : observers_) {
            observer(*this);
        }
    } while (again_);
    resolving_ = false;
}

}  // namespace sim
