// Replaces the global allocation functions of this test program with ones that note
// the largest request.
#include "largest_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> g_largest{0};

void* Allocate(size_t size)
{
    size_t seen = g_largest.load(std::memory_order_relaxed);
    // When another thread has already raised the maximum, compare_exchange_weak reloads seen and
    // the loop retries. The stored value therefore only grows, and it ends at the largest size any
    // thread requested.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    // A zero-byte request still takes one byte, so operator new returns a non-null pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

namespace farrow_test {

void ResetLargestAllocation()
{
    g_largest = 0;
}

size_t LargestAllocation()
{
    return g_largest.load();
}

}  // namespace farrow_test

void* operator new(size_t size)
{
    return Allocate(size);
}

void* operator new[](size_t size)
{
    return Allocate(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
