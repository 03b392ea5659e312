// Instrument synthesis for the composer. Every instrument is made from
// plain arithmetic (see compose.h), so the samples are bit-identical on
// every build.
#pragma once
#include "tools/compose.h"

// Instrument numbers of the show's module (1-based, as in the patterns).
enum ComposeInstrument : uint8_t {
  INS_KICK = 1,
  INS_SNARE,
  INS_HATS,    // closed hat on C-4, open hat on D-4
  INS_CRASH,
  INS_IMPACT,
  INS_RISER,   // looped noise band, swept with portamento
  INS_BASS,
  INS_PAD,     // dark detuned saw pad
  INS_GLASS,   // vowel-like glass pad
  INS_LEAD,
  INS_PLUCK,
  INS_BELL,
  INS_COUNT_PLUS_ONE
};

std::vector<XmInstrument> compose_instruments();
