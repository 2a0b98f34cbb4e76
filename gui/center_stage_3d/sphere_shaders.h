#pragma once

#include <string>

namespace gui::center_stage_3d
{
// GLSL of the stage's programs ("vs_sphere", "fs_sphere", "vs_bake_crater",
// "fs_bake_crater"), without the version line; empty for an unknown name.
std::string embeddedShaderSource (const std::string& name);
} // namespace gui::center_stage_3d
