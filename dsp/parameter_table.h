#pragma once

#include "dsp/sample_engine.h"

#include <initializer_list>
#include <vector>

// Every sculpt parameter in one row: its id (hosts store automation and projects by it, so it
// never changes), name, range, default and readout, the engine state field it fills and the
// setters that carry that field to the engine and to the live chain. The processor builds its
// host parameters from the rows; snapshots, the engine sync and the tools walk them.
// Adding a parameter is one row here, plus its state field and setters.
namespace ParameterTable
{
using State = SampleEngine::DspState;

enum class Kind
{
    linear,
    logarithmic,
    toggle,  // on from 0.5 up
    choice,  // an index into the choices
    integer, // whole numbers min .. max
};

// How a host shows a value: the plain value scaled into the unit people think in.
struct Readout
{
    enum class Style
    {
        number,          // value * factor, with decimals and the unit after it
        eqAxisFrequency, // a position on the 20 Hz .. 20 kHz axis, f = 20 * 1000^x
        kiloHertz,       // kHz, shown in Hz or kHz
        hertz,           // Hz, shown in Hz or kHz
    };
    Style style = Style::number;
    const char* unit = "";
    double factor = 1.0;
    int decimals = 2;
};

// Where a plain value goes: written into its state field (rounded for whole numbers, on from
// 0.5 up for switches), and from the state to the engine and the live chain.
struct Binding
{
    void (*write) (State&, float plain) = nullptr;
    float (*read) (const State&) = nullptr;
    void (*toEngine) (SampleEngine&, const State&) = nullptr;
    void (*toLiveChain) (StreamingFxChain&, const State&) = nullptr; // nullptr: only the render hears it
};

struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    float min, max, defaultValue;
    Readout readout;
    std::vector<const char*> choices;
    Binding binding;
    // Part of a kick's sculpt settings: saved with favourites and reset to defaults with them.
    // A listening aid such as A/B is not.
    bool sculpt = true;
};

const std::vector<Row>& rows();

// nullptr for an id that is no parameter (ids are case-sensitive).
const Row* find (const char* id);

// Writes a plain value into the row's state field.
void write (const Row& row, State& state, float plain);

// Every setting of the state through the engine's setters, as the processor's sync does.
void configureEngine (SampleEngine& engine, const State& state);
} // namespace ParameterTable
