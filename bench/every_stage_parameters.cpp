/*
 * Lists each parameter table row that has a read binding and whose value for everyStageOn()
 * differs from its value for a default DspState, paired with that value; rows that match the
 * defaults are left out.
 */
#include "bench/every_stage_parameters.h"

#include "bench/bench_support.h"
#include "dsp/parameter_table.h"

std::vector<std::pair<std::string, float>> everyStageOnParameters()
{
    const SampleEngine::DspState defaults;
    const auto on = everyStageOn();
    std::vector<std::pair<std::string, float>> changes;
    for (const auto& row : ParameterTable::rows())
        if (row.binding.read != nullptr && row.binding.read (on) != row.binding.read (defaults))
            changes.emplace_back (row.id, row.binding.read (on));
    return changes;
}
