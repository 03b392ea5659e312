// MZ header and load-time fix-ups (see mzlink.h).
#include "tools/mzlink.h"

namespace {

// Little-endian reads and writes; put16 keeps only the low 16 bits of v.
uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return get16(b, at) | uint32_t(get16(b, at + 2)) << 16; }
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Rounds up to 16-byte paragraphs: 17 bytes give 2.
uint32_t paragraphs(uint32_t bytes) { return (bytes + 15) / 16; }

bool fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace

bool mz_link(const MzInput& in, std::vector<uint8_t>* exe, MzLayout* layout, std::string* error) {
  const std::vector<uint8_t>& s = in.startup;
  const std::vector<uint8_t>& p = in.program;
  // The start-up header holds the entry IP at offset 4, the fix-up table offset at 6 and the entry
  // count at 8.
  if (s.size() < 16 || s[0] != 'K' || s[1] != 'S' || s[2] != '1' || s[3] != '6')
    return fail(error, "start-up part has no KS16 header");
  // The program starts at the paragraph right after the start-up part, so that part must end on a
  // paragraph boundary.
  if (s.size() % 16 != 0) return fail(error, "start-up part is not a whole number of paragraphs");
  if (s.size() > 0xFFF0) return fail(error, "start-up part is larger than one segment");
  if (p.size() < 16 || p[0] != 'K' || p[1] != 'X' || p[2] != '3' || p[3] != '2')
    return fail(error, "32-bit program has no KX32 header");
  if (in.stack_bytes == 0 || in.stack_bytes > 0xFFF0 || in.stack_bytes % 16 != 0)
    return fail(error, "stack size must be a multiple of 16 up to 0xFFF0");

  MzLayout l;
  l.entry_ip = get16(s, 4);
  uint16_t table = get16(s, 6), count = get16(s, 8);
  if (l.entry_ip >= s.size()) return fail(error, "start-up entry lies outside the part");
  if (size_t(table) + 4u * count > s.size()) return fail(error, "fix-up table runs past the start-up part");
  // The program header holds the 32-bit entry at offset 4 and the .bss start and end at 8 and 12.
  uint32_t entry = get32(p, 4), bss_start = get32(p, 8), bss_end = get32(p, 12);
  if (entry >= p.size()) return fail(error, "32-bit entry lies outside the program image");
  if (bss_start < p.size() || bss_end < bss_start) return fail(error, "program .bss overlaps its image");

  // Segments count from the start of the load module: start-up at 0, the program next, the stack
  // after the program's .bss. A 0x200-byte start-up and bss_end 0x1001 give program segment 0x20,
  // stack segment 0x20 + 0x101 = 0x121 and memory 0x1210 plus the stack.
  uint32_t startup_paragraphs = static_cast<uint32_t>(s.size() / 16);
  l.program_segment = static_cast<uint16_t>(startup_paragraphs);
  uint32_t program_paragraphs = paragraphs(bss_end);
  uint32_t stack_segment = startup_paragraphs + program_paragraphs;
  l.memory_bytes = stack_segment * 16 + in.stack_bytes;
  if (l.memory_bytes > MZ_CONVENTIONAL_LIMIT)
    return fail(error, "program needs " + std::to_string(l.memory_bytes) + " bytes, more than conventional memory");
  l.stack_segment = static_cast<uint16_t>(stack_segment);
  l.load_module_bytes = static_cast<uint32_t>(s.size()) + paragraphs(static_cast<uint32_t>(p.size())) * 16;
  // .bss is not stored in the file; min_alloc asks the loader for it and for the stack. bss_end is
  // at least the program size and the stack is non-zero, so the subtraction cannot wrap.
  l.min_alloc = static_cast<uint16_t>(paragraphs(l.memory_bytes - l.load_module_bytes));

  std::vector<uint8_t> image(l.load_module_bytes, 0);
  std::copy(s.begin(), s.end(), image.begin());
  std::copy(p.begin(), p.end(), image.begin() + static_cast<long>(s.size()));
  for (uint16_t i = 0; i < count; ++i) {
    // Each 4-byte entry names a word in the start-up part and the segment to write there, relative
    // to the load module; its relocation entry has the loader add the load segment.
    uint16_t site = get16(s, table + 4u * i), kind = get16(s, table + 4u * i + 2);
    if (size_t(site) + 2 > s.size()) return fail(error, "fix-up site lies outside the start-up part");
    uint32_t value;
    switch (kind) {
      case FIX_STARTUP: value = 0; break;
      case FIX_PROGRAM: value = l.program_segment; break;
      case FIX_STACK: value = l.stack_segment; break;
      default: return fail(error, "unknown fix-up kind " + std::to_string(kind));
    }
    put16(image, site, value);
    l.relocations.push_back(site);
  }

  // 0x1C bytes of fixed fields plus 4 per relocation, rounded up to whole paragraphs.
  const uint32_t header_bytes = 0x1C + 4u * static_cast<uint32_t>(l.relocations.size());
  l.header_paragraphs = static_cast<uint16_t>(paragraphs(header_bytes));
  // 1000 bytes give 2 pages with 488 in the last; an exact multiple of 512 puts 0 there.
  const uint32_t file_bytes = l.header_paragraphs * 16u + l.load_module_bytes;
  std::vector<uint8_t> h(l.header_paragraphs * 16u, 0);
  h[0] = 'M';
  h[1] = 'Z';
  put16(h, 2, file_bytes % 512);                 // bytes in the last page
  put16(h, 4, (file_bytes + 511) / 512);          // pages
  put16(h, 6, static_cast<uint32_t>(l.relocations.size()));
  put16(h, 8, l.header_paragraphs);
  put16(h, 10, l.min_alloc);
  put16(h, 12, 0xFFFF);                           // all free memory: the low heap
  put16(h, 14, l.stack_segment);
  put16(h, 16, in.stack_bytes);
  put16(h, 18, 0);                                // checksum, unused
  put16(h, 20, l.entry_ip);
  put16(h, 22, 0);                                // CS: the start-up part
  put16(h, 24, 0x1C);                             // relocation table
  put16(h, 26, 0);                                // overlay number
  for (size_t i = 0; i < l.relocations.size(); ++i) {
    put16(h, 0x1C + 4 * i, l.relocations[i]);
    // Segment 0: every fix-up site lies in the start-up part.
    put16(h, 0x1C + 4 * i + 2, 0);
  }

  exe->clear();
  exe->insert(exe->end(), h.begin(), h.end());
  exe->insert(exe->end(), image.begin(), image.end());
  // The overlay follows the counted pages, so the loader does not load it.
  exe->insert(exe->end(), in.overlay.begin(), in.overlay.end());
  if (layout != nullptr) *layout = l;
  return true;
}
