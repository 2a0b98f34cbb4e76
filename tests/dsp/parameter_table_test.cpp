/*
 * Tests the parameter table, in which each row describes one setting (its id, range, default, kind
 * and choices) and binds it to a state field through write, read and toEngine functions. One test
 * checks each row's consistency and its lookup by id. The next sends values through an engine and
 * checks that it stores them and clamps them to the row's range. The last hands a whole state to
 * configureEngine and reads every row back.
 */
#include "dsp/parameter_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using ParameterTable::Kind;

TEST (ParameterTable, RowsAreWellFormed)
{
    std::set<std::string> ids;
    for (const auto& row : ParameterTable::rows())
    {
        SCOPED_TRACE (row.id);
        // insert reports false for an id already in the set, so any duplicate fails here.
        EXPECT_TRUE (ids.insert (row.id).second) << "ids are unique";
        EXPECT_EQ (ParameterTable::find (row.id), &row);
        EXPECT_LT (row.min, row.max);
        EXPECT_GE (row.defaultValue, row.min);
        EXPECT_LE (row.defaultValue, row.max);
        if (row.kind == Kind::choice)
            EXPECT_EQ (row.choices.size(), (size_t) row.max + 1);
        if (row.kind == Kind::logarithmic)
            EXPECT_GT (row.min, 0.0f);
        ASSERT_NE (row.binding.write, nullptr);
        ASSERT_NE (row.binding.read, nullptr);
        ASSERT_NE (row.binding.toEngine, nullptr);

        ParameterTable::State state;
        // Writing the default and reading it back must give exactly the same value.
        ParameterTable::write (row, state, row.defaultValue);
        EXPECT_EQ (row.binding.read (state), row.defaultValue);
    }
    EXPECT_EQ (ParameterTable::find ("notAParameter"), nullptr);
    // Ids that are not in the table must give nullptr.
    EXPECT_EQ (ParameterTable::find ("CompressorRatio"), nullptr);
}

namespace
{
bool isEnvelopePoint (const ParameterTable::Row& row)
{
    return std::string (row.id).find ("EnvPoint") != std::string::npos;
}

float sentThrough (SampleEngine& engine, const ParameterTable::Row& row, float plain)
{
    // It starts from the engine's current state so that only this row's field changes. The value
    // is then read back from what the engine holds after toEngine.
    auto state = engine.getDspState();
    ParameterTable::write (row, state, plain);
    row.binding.toEngine (engine, state);
    return row.binding.read (engine.getDspState());
}
} // namespace

// Every row reaches its field in the engine, and the engine keeps a setting inside the range
// hosts are offered: a wider clamp would play settings no project can store.
TEST (ParameterTable, TheEngineHearsEveryRowWithinItsRange)
{
    SampleEngine engine;
    for (const auto& row : ParameterTable::rows())
    {
        if (isEnvelopePoint (row))
            continue; // the engine orders the three points: covered with the envelopes
        SCOPED_TRACE (row.id);
        const float span = row.max - row.min;
        switch (row.kind)
        {
            case Kind::toggle:
                // A toggle is flipped from its default and must arrive exactly as sent.
                EXPECT_EQ (sentThrough (engine, row, 1.0f - row.defaultValue), 1.0f - row.defaultValue);
                break;
            case Kind::choice:
            case Kind::integer:
                EXPECT_EQ (sentThrough (engine, row, row.max), row.max);
                EXPECT_EQ (sentThrough (engine, row, row.min), row.min);
                break;
            case Kind::linear:
            case Kind::logarithmic:
            {
                // 37% of the way up the span gives an interior value, which must arrive within
                // 1e-5 of the span.
                const float inside = row.min + 0.37f * span;
                EXPECT_NEAR (sentThrough (engine, row, inside), inside, 1.0e-5f * span);
                // A value a full span above max must clamp to max. Below min, a logarithmic row is
                // sent half of min so the value stays positive, and other rows are sent a full
                // span under.
                EXPECT_NEAR (sentThrough (engine, row, row.max + span), row.max, 1.0e-6f * span);
                const float below = row.kind == Kind::logarithmic ? row.min * 0.5f : row.min - span;
                EXPECT_NEAR (sentThrough (engine, row, below), row.min, 1.0e-6f * span);
                break;
            }
        }
    }
}

TEST (ParameterTable, ConfiguringTheEngineHandsOverTheWholeState)
{
    ParameterTable::State wanted;
    for (const auto& row : ParameterTable::rows())
        if (! isEnvelopePoint (row))
            ParameterTable::write (row, wanted, row.kind == Kind::toggle ? 1.0f - row.defaultValue : row.min + 0.25f * (row.max - row.min));
    wanted.envelopePoints = { { { 0.0f, -50.0f }, { 0.3f, -3.0f }, { 0.9f, -40.0f } } };
    wanted.pitchEnvelopePoints = { { { 0.0f, 5.0f }, { 0.4f, -2.0f }, { 0.8f, 1.0f } } };

    SampleEngine engine;
    ParameterTable::configureEngine (engine, wanted);
    const auto got = engine.getDspState();
    for (const auto& row : ParameterTable::rows())
        EXPECT_NEAR (row.binding.read (got), row.binding.read (wanted), 1.0e-5f * (row.max - row.min)) << row.id;
}
