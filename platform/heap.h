// Giving freed heap memory back to the system, which the daemon window's
// tick asks for now and then. Any thread.
#pragma once

namespace plat {

// Returns free memory at the top of the heap to the system.
void HeapMin();

}  // namespace plat
