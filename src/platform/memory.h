// Advice to the kernel about how the process uses its memory.
#pragma once

#include <cstddef>

namespace quorbit::platform {

// Asks for the whole huge pages within [data, data + size) to be backed by
// huge pages where the kernel offers them on request: a large buffer that
// is filled once then costs a page fault per huge page rather than one per
// page. Only advice: memory reads and writes the same either way, and a
// refusal changes nothing.
void prefer_huge_pages(const void* data, size_t size);

}  // namespace quorbit::platform
