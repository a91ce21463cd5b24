#include "platform/heap.h"

#include <malloc.h>

namespace plat {

void HeapMin() { malloc_trim(0); }

}  // namespace plat
