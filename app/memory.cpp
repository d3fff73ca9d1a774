// The program's allocation functions. Running out of memory is a fatal fault here, reported and
// ended at once, never an exception that would unwind through window procedures.
#include <cstdlib>
#include <new>

#include "app/fatal_fault.h"

namespace {

void* AllocateOrDie(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) OutOfMemory();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrDie(size); }
void* operator new[](std::size_t size) { return AllocateOrDie(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrDie(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrDie(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

