/*
 * keyboard_push fills a queue under the machine lock; the handler that keyboard_install maps to
 * port 0x60 drains it while port_in8 holds that same lock.
 */
#include "host/pc/keyboard.h"

#include <deque>

#include "host/pc/machine.h"
#include "host/runtime.h"

namespace {
std::deque<uint8_t> pending;
uint8_t last_code = 0;
}  // namespace

void keyboard_install() {
  pending.clear();
  last_code = 0;
  PortDevice dev;
  dev.in8 = [](uint16_t) -> uint8_t {
    if (host_quit_requested()) return SCAN_ESCAPE;
    if (!pending.empty()) {
      last_code = pending.front();
      pending.pop_front();
    }
    return last_code;
  };
  machine_map_ports(0x60, 0x60, dev);
}

void keyboard_push(uint8_t scan_code) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  // A full queue drops new codes.
  if (pending.size() < 16) pending.push_back(scan_code);
}
