/*
 * Keeps the five-sphere stage's slot bookkeeping and geometry. The anchor-to-slot map is a
 * five-digit permutation that can be parsed from and written to comma-separated text. A generation
 * ValueTree yields a VisibleWaveformState holding up to five present slots, a normalised selection
 * and a map that falls back to identity. Display positions resolve through kAnchorDisplayOrder and
 * that map to slots, and resolveLayoutInstances moves fixed anchor positions into slot order, then
 * resizes and regroups them around the selection. makeStageChildLayout splits the stage rectangle
 * into a content area and a left panel.
 */
#include "gui/center_stage_3d/stage_layout.h"

#include <cmath>

namespace gui
{
std::array<int, 5> makeCanonicalSlotToAnchorMap()
{
    // The identity map, used whenever no valid stored map exists.
    return { { 0, 1, 2, 3, 4 } };
}

bool parseAnchorToSlotMap (const juce::String& text, std::array<int, 5>& map)
{
    // Exactly five comma-separated tokens are required; any other count rejects the text.
    const auto tokens = juce::StringArray::fromTokens (text, ",", "");
    if (text.isEmpty() || tokens.size() != 5)
        return false;
    std::array<int, 5> parsed {};
    std::array<bool, 5> seen {};
    for (int i = 0; i < 5; ++i)
    {
        const auto token = tokens[i].trim();
        // Each token must be a single digit after trimming, so "10" or "-1" fail here before the
        // range check.
        if (token.isEmpty() || ! token.containsOnly ("0123456789") || token.length() > 1)
            return false;
        const int value = token.getIntValue();
        // Duplicates are rejected, so a map that parses is always a permutation of 0 to 4.
        if (value < 0 || value > 4 || seen[(size_t) value])
            return false;
        seen[(size_t) value] = true;
        parsed[(size_t) i] = value;
    }
    // map is written only on success; any rejection leaves the caller's array unchanged.
    map = parsed;
    return true;
}

juce::String serializeAnchorToSlotMap (const std::array<int, 5>& map)
{
    juce::StringArray parts;
    // For example {4, 3, 2, 1, 0} becomes "4,3,2,1,0", which parseAnchorToSlotMap accepts back.
    for (int v : map)
        parts.add (juce::String (v));
    return parts.joinIntoString (",");
}

int normalizeVisibleWaveformSelectionIndex (int index, int count)
{
    if (count <= 0)
        return 0;
    const int clamped = juce::jlimit (0, count - 1, index);
    // The index is clamped to the sample list, then anything past the five slots falls back to 0;
    // for example index 7 with count 10 gives 0, and −2 with count 3 gives 0.
    return clamped > 4 ? 0 : clamped;
}

VisibleWaveformState buildVisibleWaveformState (const juce::ValueTree& generation)
{
    VisibleWaveformState state;
    // An invalid tree gives the default state with selection 0.
    if (! generation.isValid())
    {
        state.selectedIndex = 0;
        return state;
    }
    state.targetDir = generation.getProperty ("targetDir", juce::String()).toString();
    state.sampleCount = generation.getNumChildren();
    for (int i = 0; i < 5; ++i)
        if (i < state.sampleCount)
            state.slots[(size_t) i] = { i, true };
    state.selectedIndex = normalizeVisibleWaveformSelectionIndex ((int) generation.getProperty ("selectedIndex", 0), state.sampleCount);
    const auto mapText = generation.getProperty ("anchorToSlotMap").toString();
    // An absent or unparsable map leaves hasAnchorToSlotMap false, and the identity map is used.
    if (mapText.isNotEmpty())
        state.hasAnchorToSlotMap = parseAnchorToSlotMap (mapText, state.anchorToSlotMap);
    if (! state.hasAnchorToSlotMap)
        state.anchorToSlotMap = makeCanonicalSlotToAnchorMap();
    return state;
}

bool visibleWaveformSlotsMatch (const VisibleWaveformState& a, const VisibleWaveformState& b)
{
    // Selection and anchor map are not compared, so states that differ only in those still match.
    if (a.targetDir != b.targetDir || a.sampleCount != b.sampleCount)
        return false;
    for (size_t i = 0; i < 5; ++i)
        if (a.slots[i].sampleIndex != b.slots[i].sampleIndex || a.slots[i].present != b.slots[i].present)
            return false;
    return true;
}

int slotAtDisplayPosition (const VisibleWaveformState& state, int position)
{
    if (position < 0 || position > 4)
        return -1;
    const int anchor = kAnchorDisplayOrder[(size_t) position];
    // A display position picks an anchor, and the anchor maps to a slot through the stored map or,
    // without one, to itself.
    const int slot = state.hasAnchorToSlotMap ? state.anchorToSlotMap[(size_t) anchor] : anchor;
    return slot >= 0 && slot <= 4 ? slot : -1;
}

namespace center_stage_3d
{
const std::array<SphereInstance, 5>& layoutAnchors (SphereViewLayout layout)
{
    // Static tables, so the returned reference stays valid for the program's lifetime.
    static const std::array<SphereInstance, 5> prompt { { { 0.0f, 0.0f, -0.2f, 1.5f },
                                                          { 2.34f, 1.92f, -0.2f, 1.5f },
                                                          { -2.34f, 1.92f, -0.2f, 1.5f },
                                                          { 2.34f, -1.92f, -0.2f, 1.5f },
                                                          { -2.34f, -1.92f, -0.2f, 1.5f } } };
    static const std::array<SphereInstance, 5> sculpt { { { 0.0f, 0.0f, 0.0f, 1.3f },
                                                          { 2.16f, 2.16f, 0.0f, 1.3f },
                                                          { -2.16f, 2.16f, 0.0f, 1.3f },
                                                          { 2.16f, -2.16f, 0.0f, 1.3f },
                                                          { -2.16f, -2.16f, 0.0f, 1.3f } } };
    return layout == SphereViewLayout::PromptView ? prompt : sculpt;
}

std::array<SphereInstance, 5> resolveLayoutInstances (SphereViewLayout layout, const std::array<int, 5>& anchorToSlotMap,
                                                      int selectedSlot)
{
    std::array<SphereInstance, 5> instances {};
    const auto& anchors = layoutAnchors (layout);
    for (size_t anchor = 0; anchor < 5; ++anchor)
    {
        const int slot = anchorToSlotMap[anchor];
        // Anchor positions are moved into slot order; a slot that no anchor maps to keeps the
        // zeroed default.
        if (slot >= 0 && slot <= 4)
            instances[(size_t) slot] = anchors[anchor];
    }
    const bool hasSelection = selectedSlot >= 0 && selectedSlot <= 4;

    // The prompt layout only resizes: every sphere gets radius 0.9 and the selected one 1.305.
    if (layout == SphereViewLayout::PromptView)
    {
        for (auto& i : instances)
            i.radius = 0.9f;
        if (hasSelection)
            instances[(size_t) selectedSlot].radius = 1.305f;
        return instances;
    }

    if (hasSelection)
    {
        // The centroid of the five positions, which is (0, 0) for the sculpt table in identity
        // order.
        float cx = 0.0f, cy = 0.0f;
        for (const auto& i : instances)
        {
            cx += i.x / 5.0f;
            cy += i.y / 5.0f;
        }
        size_t centre = 0;
        float nearest = std::numeric_limits<float>::max();
        // The sphere nearest the centroid counts as the centre; ties keep the lower index.
        for (size_t k = 0; k < 5; ++k)
        {
            const float d = (instances[k].x - cx) * (instances[k].x - cx) + (instances[k].y - cy) * (instances[k].y - cy);
            if (d < nearest)
            {
                nearest = d;
                centre = k;
            }
        }
        const auto selected = (size_t) selectedSlot;
        if (selected != centre)
        {
            // The selection moves towards the middle; the rest gather beside the sphere most
            // opposite to it, so the selected one has room.
            const float mx = instances[centre].x, my = instances[centre].y;
            const float dx = instances[selected].x - mx, dy = instances[selected].y - my;
            // opposite is the remaining sphere lying furthest against the selection's direction
            // from the centre; for a selection at (2.16, 2.16) it is the one at (−2.16, −2.16).
            size_t opposite = 5;
            float lowest = std::numeric_limits<float>::max();
            for (size_t k = 0; k < 5; ++k)
            {
                if (k == centre || k == selected)
                    continue;
                const float dot = (instances[k].x - mx) * dx + (instances[k].y - my) * dy;
                if (dot < lowest)
                {
                    lowest = dot;
                    opposite = k;
                }
            }
            const float ox = instances[opposite].x, oy = instances[opposite].y;
            // The others, the centre included, move 42% of the way towards the opposite sphere; mx
            // and my were read before this, so the selection still aims at the centre's old place.
            for (size_t k = 0; k < 5; ++k)
            {
                if (k == selected || k == opposite)
                    continue;
                instances[k].x += 0.42f * (ox - instances[k].x);
                instances[k].y += 0.42f * (oy - instances[k].y);
            }
            instances[selected].x += 0.42f * (mx - instances[selected].x);
            // For example a selection at (2.16, 2.16) with the centre at the origin ends near
            // (1.25, 1.25).
            instances[selected].y += 0.42f * (my - instances[selected].y);
        }
    }
    // Sculpt radii: 0.6 for every sphere and 1.71 for a valid selection.
    for (auto& i : instances)
        i.radius = 0.6f;
    if (hasSelection)
        instances[(size_t) selectedSlot].radius = 1.71f;
    return instances;
}

juce::Rectangle<float> makeStageBounds (juce::Rectangle<int> bounds)
{
    return bounds.toFloat();
}

StageChildLayout makeStageChildLayout (juce::Rectangle<float> bounds)
{
    // An empty rectangle gives a default layout.
    if (bounds.isEmpty())
        return {};
    auto clampInt = [] (float v, int lo, int hi) { return juce::jlimit (lo, hi, juce::roundToInt (v)); };
    const float W = bounds.getWidth(), H = bounds.getHeight();
    const int height = juce::roundToInt (H);
    // Each measure is a fraction of the size, rounded and clamped; for W = 1200 and H = 800 this
    // gives top 10, bottom 50, panel width 284, panel limit 376, inset 22 and margin 18.
    const int top = clampInt (0.012f * H, 4, 10);
    const int bottom = clampInt (0.062f * H, 34, 52);
    const int panelWidth = clampInt (0.235f * W, 284, 352);
    const int panelLimit = clampInt (0.47f * H, 320, 404);
    const int leftInset = clampInt (0.026f * W, 10, 22);
    const int margin = clampInt (0.024f * H, 8, 18);

    StageChildLayout layout;
    const int x = juce::roundToInt (bounds.getX()), y = juce::roundToInt (bounds.getY());
    // On very short stages top and bottom take what height there is, so the content height never
    // goes negative.
    const int topUsed = std::min (height, top);
    const int rest = height - topUsed;
    const int contentHeight = rest - std::min (rest, bottom);
    layout.content = { x, y + topUsed, juce::roundToInt (W), contentHeight };

    int panelHeight = std::max (contentHeight - 2 * margin, 180);
    // The panel keeps at least 180 and at most the lower of the limit and 404; in the example, 704
    // is cut to 376.
    panelHeight = juce::jlimit (180, 404, std::min (panelHeight, panelLimit));
    // The panel sits margin above the content's bottom; in the example with y = 0 the content ends
    // at 750, so the panel's top is at 356.
    layout.panel = { x + leftInset, layout.content.getBottom() - margin - panelHeight, panelWidth, panelHeight };
    return layout;
}
} // namespace center_stage_3d
} // namespace gui
