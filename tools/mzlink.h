// mzlink: joins the 16-bit start-up part and the flat 32-bit program into a
// DOS MZ executable. Layout of the load module: the start-up part (a whole
// number of paragraphs), the 32-bit program from the paragraph after it; the
// program's .bss and then the stack segment follow the image in the memory
// the MZ header's minimum allocation asks for. The start-up part lists its
// segment words in a fix-up table; each receives its segment relative to the
// load module and becomes a load-time relocation. An overlay may follow the
// load module in the file: DOS does not load it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum MzFixupKind : uint16_t { FIX_STARTUP = 0, FIX_PROGRAM = 1, FIX_STACK = 2 };

struct MzInput {
  std::vector<uint8_t> startup;  // "KS16" header: entry, fix-up table
  std::vector<uint8_t> program;  // "KX32" header: entry, .bss start and end
  std::vector<uint8_t> overlay;
  uint32_t stack_bytes = 0xD800;
};

struct MzLayout {
  uint16_t program_segment = 0;  // relative to the load module
  uint16_t stack_segment = 0;
  uint16_t entry_ip = 0;
  uint16_t min_alloc = 0;        // paragraphs beyond the load module
  uint16_t header_paragraphs = 0;
  uint32_t load_module_bytes = 0;
  uint32_t memory_bytes = 0;     // load module, .bss and stack
  std::vector<uint16_t> relocations;  // offsets in the start-up part (segment 0)
};

// The whole first 640 KiB less what DOS itself keeps: a program needing more
// never loads.
constexpr uint32_t MZ_CONVENTIONAL_LIMIT = 0xA0000;

// Builds the executable; false with a one-line reason on bad input.
bool mz_link(const MzInput& in, std::vector<uint8_t>* exe, MzLayout* layout, std::string* error);
