/*
 * Tests that buildSphereShapes reads the generation stored in the processor state and gives each
 * slot a shape from its sample's timbre. A sample with cached timbre text and one measured from a
 * real WAV come out with the same body. A missing file, a non-audio file and an empty slot keep
 * the resting shape. Measuring stores the result on the sample node. modulationInputsFor is also
 * checked: a non-selected sample's stored DspSnapshot sets its current inputs, while the defaults
 * still come from the live parameters.
 */
#include "gui/stage_shapes.h"
#include "gui/center_stage_3d/renderer.h"
#include "processor/processor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using namespace gui::stage_shapes;

namespace
{
// Writes a 44.1 kHz mono 16-bit WAV. The sine sweeps from 250 Hz (50 + 200 at t = 0) down towards
// 50 Hz under an exp(-12t) decay. For 0.4 s that is 17640 samples.
juce::File writeKick (const juce::File& file, double seconds)
{
    const double rate = 44100.0;
    juce::AudioBuffer<float> audio (1, (int) (rate * seconds));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        audio.setSample (0, i, (float) (std::exp (-t * 12.0) * std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 + 200.0 * std::exp (-t * 40.0)) * t)));
    }
    // The old file is deleted first, because a juce::FileOutputStream on an existing file writes
    // after its old contents.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 16, {}, 0));
    // The writer is destroyed when the function returns, which finishes the file before the test
    // reads it.
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// Fills at most five slots, each pointing at the sample with its own index. With count 4, slot 4
// stays empty.
gui::VisibleWaveformState slotsForAll (int count, int selected)
{
    gui::VisibleWaveformState state;
    state.sampleCount = count;
    state.selectedIndex = selected;
    for (int i = 0; i < juce::jmin (5, count); ++i)
        state.slots[(size_t) i] = { i, true };
    return state;
}
} // namespace

// A generation of four samples: cached timbre, a readable file, a missing file and a file that
// is no audio; plus an empty fifth slot.
TEST (StageShapes, ShapesComeFromEachSamplesTimbreAndEmptyOrUnreadableSlotsRest)
{
    ThumpforgeProcessor processor;
    // createTempFile only yields an unused name, which is then made into a directory.
    const auto folder = juce::File::createTempFile ("gen");
    ASSERT_TRUE (folder.createDirectory());
    const auto kick = writeKick (folder.getChildFile ("kick.wav"), 0.4);
    const auto notAudio = folder.getChildFile ("broken.wav");
    notAudio.replaceWithText ("not a wave");

    juce::ValueTree history ("GenerationHistory");
    juce::ValueTree generation ("Generation");
    juce::ValueTree cached ("Sample");
    juce::ValueTree measured ("Sample");
    juce::ValueTree missing ("Sample");
    juce::ValueTree broken ("Sample");
    measured.setProperty ("filePath", kick.getFullPathName(), nullptr);
    measured.setProperty ("sampleSphereTwist", 0.9, nullptr); // clamped to 0.5
    missing.setProperty ("filePath", folder.getChildFile ("gone.wav").getFullPathName(), nullptr);
    broken.setProperty ("filePath", notAudio.getFullPathName(), nullptr);
    // The append order sets the sample indices: cached 0, measured 1, missing 2, broken 3. These
    // match the slots that slotsForAll fills.
    for (auto node : { cached, measured, missing, broken })
        generation.appendChild (node, nullptr);
    history.appendChild (generation, nullptr);
    // The history must hang under the processor's state tree for buildSphereShapes to find it.
    processor.parameters.state.appendChild (history, nullptr);

    // The cached sample carries the timbre of the measured one.
    const auto base = timbreBaseForSample (measured);
    ASSERT_TRUE (base.has_value());
    EXPECT_TRUE (measured.hasProperty ("sampleTimbreBase")) << "measured once, then cached";
    // The text is moved to the other node, so buildSphereShapes finds the cached sample already
    // measured and must measure the WAV sample again, as the next checks show.
    cached.setProperty ("sampleTimbreBase", measured.getProperty ("sampleTimbreBase"), nullptr);
    measured.removeProperty ("sampleTimbreBase", nullptr);

    std::optional<TimbreBase> selectedBase;
    const auto shapes = buildSphereShapes (processor.parameters, slotsForAll (4, 1), &selectedBase);
    const auto resting = gui::center_stage_3d::defaultStageShape();
    ASSERT_TRUE (selectedBase.has_value());
    EXPECT_TRUE (measured.hasProperty ("sampleTimbreBase"));
    // The stored 0.9 twist is limited to 0.5. The cached sample has no twist property and reads 0.
    EXPECT_FLOAT_EQ (shapes[1].twist, 0.5f);
    EXPECT_FLOAT_EQ (shapes[0].twist, 0.0f);
    // Same timbre, same settings: the same body.
    EXPECT_NEAR (shapes[0].amplitude, shapes[1].amplitude, 1e-5f);
    EXPECT_NEAR (shapes[0].viscosity, shapes[1].viscosity, 1e-4f);
    // Slots 2 and 3 cannot be read and slot 4 has no sample, so all three must equal
    // defaultStageShape.
    for (int slot : { 2, 3, 4 })
    {
        SCOPED_TRACE (slot);
        EXPECT_FLOAT_EQ (shapes[(size_t) slot].amplitude, resting.amplitude);
        EXPECT_FLOAT_EQ (shapes[(size_t) slot].craterDensity, resting.craterDensity);
    }
    // A failed read leaves no cached timbre text on the node.
    EXPECT_FALSE (broken.hasProperty ("sampleTimbreBase"));

    // A sample's stored sculpt settings shape it when it is not the selected one.
    juce::ValueTree snapshot ("DspSnapshot");
    snapshot.setProperty ("driveAmount", 1.0, nullptr);
    cached.appendChild (snapshot, nullptr);
    const auto inputs = modulationInputsFor (cached, false, processor.parameters);
    const auto driveIndex = 5u;
    // current takes the snapshot's driveAmount of 1.0, while defaults still report the parameter's
    // own default.
    EXPECT_FLOAT_EQ (inputs.current[driveIndex], 1.0f);
    EXPECT_FLOAT_EQ (inputs.defaults[driveIndex], processor.parameters.getParameter ("driveAmount")->getDefaultValue());
    folder.deleteRecursively();
}
