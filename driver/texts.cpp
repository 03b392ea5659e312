/*
 * Defines the texts the header declares as constant strings for the demo script: the greetings
 * table, the farewell line, the three credits and the greetings heading. Each string is centred
 * only by its leading spaces.
 */
#include "driver/texts.h"

// Fictional groups, each with a short line of its own.
const char* const GREETINGS[GREETING_COUNT] = {
    "",
    "         MOSSBYTE\n       KEEP IT GREEN",
    "    THE VELVET LATTICE\n   SEE YOU AT THE PARTY",
    "       GLIMMERWORKS\n         SHINE ON!",
    "      QUARTZ ORCHARD",
    "      NINE PALE FOXES\n   THANKS FOR THE TUNES",
    "      ORBITAL HAMMOCK\n     STAY IN THE LOOP",
    "        CINDERFLOCK\n   HOT CODE, COOL HEADS",
    "     THE LOST TRAMLINE\n   NEXT STOP: YOUR DEMO",
    "        PIXELFJORD\n       DEEP AND BLUE",
    "     SALT AND CIRCUIT\n      KEEP SOLDERING",
    "       BRASS LANTERN\n       LIGHT THE WAY",
    "        HOLLOW OWLS\n         WHO? YOU!",
    "      MIDNIGHT ABACUS\n        COUNT US IN",
    "       ZEPHYR TAPES\n      REWIND AND PLAY",
    "  EVERYONE AT THE PARTY!",
};

// Twenty-five characters, or 300 pixels at 12 each, with no line feed.
const char FAREWELL_TEXT[] = "  UNTIL THE NEXT PARTY...";

const char* const CREDIT_TEXTS[3] = {"CODE: VASK DRUM", "GFX: PELO MIRK", "MSX: TORSK"};

const char GREETS_HEADING[] = "GREETS FLY OUT TO:";
