// wav_measure: one line per 16-bit WAV file, for scripts comparing renders:
//   FILE frames=N rate=HZ seconds=S lufs=L clipped=N
// (integrated loudness as BS.1770 measures it; clipped: samples at full
// scale). Exit status 1 when a file cannot be read.
#include <cstdio>
#include <string>

#include "host/runtime.h"
#include "tools/sound_measure.h"

int main(int argc, char** argv) {
  set_program_name(argv[0]);
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::printf("usage: %s FILE.wav...\nPrints frames, rate, seconds, integrated loudness (LUFS) and clipped\nsamples of each 16-bit PCM WAV file, one line each.\n", argv[0]);
    return argc < 2 ? 2 : 0;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    StereoWav w;
    std::string why;
    if (!sound_read_wav(argv[i], &w, &why)) {
      host_say("%s\n", why.c_str());
      status = 1;
      continue;
    }
    std::printf("%s frames=%zu rate=%d seconds=%.4f lufs=%.2f clipped=%zu\n", argv[i], w.left.size(), w.rate,
                w.seconds(), sound_loudness_lufs(w), sound_clipped_samples(w));
  }
  return status;
}
