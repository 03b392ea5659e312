/*
 * Checks two things about the material table: which entries materials_bind_textures gives textures
 * to, and that name_equal matches names exactly.
 */
#include <gtest/gtest.h>

#include "image2d/texture.h"
#include "scene/scene.h"

namespace {

// Local arrays replace the two texture globals, so each bound pointer can be identified by
// address. EXPECT checks do not return early, so the globals are always put back.
TEST(Materials, TexturesBindToTheTexturedAndEnvironmentEntriesOnly) {
  uint32_t tint[4] = {}, light[4] = {};
  uint32_t* saved_tint = tex_tint_a_bump;
  uint32_t* saved_light = tex_light;
  tex_tint_a_bump = tint;
  tex_light = light;
  materials_bind_textures();
  EXPECT_EQ(material_table[MAT_MAT1].texture, tint);
  EXPECT_EQ(material_table[MAT_MAT1].env_texture, light);
  EXPECT_EQ(material_table[MAT_BLACK_PLSTC].env_texture, light);
  EXPECT_EQ(material_table[MAT_BLACK_PLSTC].texture, nullptr);
  for (uint32_t i : {MAT_YELLOW_LIGHT_3, MAT_STEEL, MAT_OLIVE_DRAB}) {
    EXPECT_EQ(material_table[i].texture, nullptr) << i;
    EXPECT_EQ(material_table[i].env_texture, nullptr) << i;
  }
  tex_tint_a_bump = saved_tint;
  tex_light = saved_light;
}

TEST(Materials, NamesCompareExactly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Case, a trailing space, a prefix on either side and two empty names.
  const Case cases[] = {
      {"STEEL", "STEEL", true},
      {"STEEL", "steel", false},
      {"STEEL", "STEEL ", false},
      {"STEE", "STEEL", false},
      {"", "", true},
      {"Camera01", "Camera0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(name_equal(c.a, c.b), c.equal) << c.a << "|" << c.b;
}

}  // namespace
