#include "render/render.h"

RenderState render_state;
Scene render_scene;
