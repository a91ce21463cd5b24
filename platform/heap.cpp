#include "platform/heap.h"

#include <malloc.h>

namespace plat {

void HeapMin() { malloc_trim(0); }

void HeapKeepForReuse() {
  // Fixed limits also stop the allocator's own adjusting of both: blocks
  // up to 1 MiB (the transfer buffers) come from the heap, and up to 4 MiB
  // of free top stays.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

}  // namespace plat
