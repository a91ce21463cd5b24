#include "platform/heap.h"

#include <malloc.h>

// Under AddressSanitizer or ThreadSanitizer the sanitizer's allocator
// serves every block and glibc's heap is never set up: trimming it walks
// arenas nobody made (and races their first set-up between threads).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELTO_HEAP_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELTO_HEAP_OWN_ALLOCATOR 1
#endif
#endif

namespace plat {

void HeapMin() {
#ifndef VELTO_HEAP_OWN_ALLOCATOR
  malloc_trim(0);
#endif
}

void HeapKeepForReuse() {
  // Fixed limits also stop the allocator's own adjusting of both: blocks
  // up to 1 MiB (the transfer buffers) come from the heap, and up to 4 MiB
  // of free top stays.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

}  // namespace plat
