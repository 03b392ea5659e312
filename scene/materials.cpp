// The built-in material table and the name rule that binds faces, nodes and
// cameras by name.
#include <cstring>

#include "image2d/texture.h"
#include "scene/scene.h"

// Entry 0 is the default: every loaded face starts on it and every loaded
// vertex starts with its vertex flags.
Material material_table[MATERIAL_COUNT] = {
    {0x40, VF_LIT, FILL_TEXTURED_GOURAUD, nullptr, 8, 8, nullptr, "MAT1"},
    {0x40, VF_LIT, FILL_GOURAUD, nullptr, 8, 8, nullptr, "YELLOW LIGHT 3"},
    {0x40, 0, FILL_GOURAUD, nullptr, 0, 0, nullptr, "STEEL"},
    {0x40, VF_ENVMAP, FILL_ENVMAP, nullptr, 0, 0, nullptr, "BLACK PLSTC"},
    {0x40, 0, FILL_GOURAUD, nullptr, 0, 0, nullptr, "OLIVE DRAB"},
};

void materials_bind_textures() {
  material_table[MAT_MAT1].texture = tex_tint_a_bump;
  material_table[MAT_MAT1].env_texture = tex_light;  // its fill does not read it
  material_table[MAT_BLACK_PLSTC].env_texture = tex_light;
}

bool name_equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
