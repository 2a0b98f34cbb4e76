#pragma once

// One typeface in three size classes; heights are pixels at scale 1.
namespace UI::Typography
{
enum class Size
{
    Heading = 0,
    Body = 1,
    Caption = 2
};

// Base pixel height of a size class; values outside the enumeration get the body height.
constexpr float baseHeight (Size size) noexcept
{
    switch (size)
    {
        case Size::Heading: return 13.0f;
        case Size::Caption: return 7.0f;
        case Size::Body:
        default: return 9.0f;
    }
}
} // namespace UI::Typography
