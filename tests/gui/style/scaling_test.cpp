#include "gui/style/scaling.h"

#include <gtest/gtest.h>

namespace
{
TEST (Scaling, ScaleFollowsTheSmallerRatioAndNeverDropsBelowHalf)
{
    struct Case
    {
        int width, height;
        float expected;
    };
    const Case cases[] = {
        { 844, 524, 1.0f },   // reference size
        { 1266, 786, 1.5f },
        { 1688, 1048, 2.0f }, // largest editor
        { 2000, 524, 1.0f },  // wider than the reference ratio: the height decides
        { 844, 2000, 1.0f },  // taller: the width decides
        { 421, 261, 0.5f },   // below half size
        { 0, 0, 0.5f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (UI::Scaling::computeScale (c.width, c.height), c.expected) << c.width << " x " << c.height;
}

TEST (Scaling, EachEditorKeepsItsOwnScale)
{
    // Two editors in one process: setting one must not move the other.
    juce::Component editorA, editorB, unscaledRoot;
    juce::Component childA, grandChildA, childB, orphan;
    editorA.addAndMakeVisible (childA);
    childA.addAndMakeVisible (grandChildA);
    editorB.addAndMakeVisible (childB);
    unscaledRoot.addAndMakeVisible (orphan);

    UI::Scaling::setScale (editorA, 2.0f);
    UI::Scaling::setScale (editorB, 1.25f);

    EXPECT_FLOAT_EQ (UI::Scaling::getScale (&grandChildA), 2.0f);
    EXPECT_FLOAT_EQ (UI::Scaling::getScale (&childB), 1.25f);
    EXPECT_FLOAT_EQ (UI::Scaling::getScale (&orphan), 1.0f);
    EXPECT_FLOAT_EQ (UI::Scaling::getScale (nullptr), 1.0f);

    UI::Scaling::setScale (editorB, 0.1f);
    EXPECT_FLOAT_EQ (UI::Scaling::getScale (&childB), 0.5f);
    EXPECT_FLOAT_EQ (UI::Scaling::getScale (&childA), 2.0f);

    // A nearer ancestor's scale wins over a farther one.
    UI::Scaling::setScale (childA, 1.5f);
    EXPECT_FLOAT_EQ (UI::Scaling::getScale (&grandChildA), 1.5f);
}

TEST (Scaling, OwnScaleSetterRaisesToHalfAndIgnoresNoise)
{
    float stored = 1.0f;
    EXPECT_FALSE (UI::Scaling::updateStoredScale (stored, 1.0004f));
    EXPECT_FLOAT_EQ (stored, 1.0f);
    EXPECT_TRUE (UI::Scaling::updateStoredScale (stored, 0.2f));
    EXPECT_FLOAT_EQ (stored, 0.5f);
    EXPECT_FALSE (UI::Scaling::updateStoredScale (stored, 0.3f));
    EXPECT_TRUE (UI::Scaling::updateStoredScale (stored, 1.5f));
    EXPECT_FLOAT_EQ (stored, 1.5f);
}
} // namespace
