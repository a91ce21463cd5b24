// The heap's give-back policy: the daemon window's tick asks now and then
// for freed memory to go back to the system; between ticks, bursts of
// sessions reuse what the last burst freed. Any thread.
#pragma once

namespace plat {

// Returns free memory at the top of the heap to the system (nothing under
// a sanitizer, whose allocator keeps its own).
void HeapMin();

// Keeps freed memory for reuse until the next HeapMin instead of handing
// it back as soon as the top of a heap is free: otherwise each burst of
// short sessions faults its pages in again.
void HeapKeepForReuse();

}  // namespace plat
