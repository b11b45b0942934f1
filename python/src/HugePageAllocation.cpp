// SPDX-License-Identifier: GPL-3.0-or-later
// numpy's data allocation policy (numpy >= 1.22), reached through its C API table as pybind11 reaches
// the rest of it, so that the module builds without numpy's headers and runs with the numpy that
// is installed.

#include "HugePageAllocation.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace ardley_py {

namespace {

    constexpr std::size_t kHugePage = std::size_t(2) << 20;

    void* allocate(void*, std::size_t size)
    {
        if (size < kHugePageArrayBytes)
            return std::malloc(size);
        // The rounded length keeps the last huge page within the block.
        const std::size_t bytes = (size + kHugePage - 1) / kHugePage * kHugePage;
        void* block = std::aligned_alloc(kHugePage, bytes);
        if (block)
            ::madvise(block, bytes, MADV_HUGEPAGE);
        return block;
    }
    // glibc's free and realloc take a block of aligned_alloc as any other.
    void* allocate_zeroed(void*, std::size_t count, std::size_t size) { return std::calloc(count, size); }
    void* reallocate(void*, void* block, std::size_t size) { return std::realloc(block, size); }
    void release(void*, void* block, std::size_t) { std::free(block); }

    // numpy's PyDataMemAllocator and PyDataMem_Handler (version 1), as numpy/ndarraytypes.h lays
    // them out.
    struct Allocator {
        void* ctx;
        void* (*malloc)(void* ctx, std::size_t size);
        void* (*calloc)(void* ctx, std::size_t count, std::size_t size);
        void* (*realloc)(void* ctx, void* block, std::size_t size);
        void (*free)(void* ctx, void* block, std::size_t size);
    };
    struct Handler {
        char name[127];
        std::uint8_t version;
        Allocator allocator;
    };
    static_assert(offsetof(Handler, allocator) == 128);

    Handler handler { "ardley_huge_pages", 1, { nullptr, allocate, allocate_zeroed, reallocate, release } };

    // Slots of numpy's C API table (numpy/__multiarray_api.h); numpy never renumbers them.
    constexpr int kGetFeatureVersion = 211;
    constexpr int kSetHandler = 304;
    // The feature version of numpy 1.22, which brought allocation policies.
    constexpr unsigned kPoliciesFeatureVersion = 0x0000000f;

    using SetHandler = PyObject* (*)(PyObject*);

    struct Policy {
        SetHandler set = nullptr;
        PyObject* handler = nullptr;
    };

    Policy look_up()
    {
        Policy policy;
        const pybind11::object table = pybind11::module_::import("numpy.core.multiarray").attr("_ARRAY_API");
        void** api = static_cast<void**>(PyCapsule_GetPointer(table.ptr(), nullptr));
        if (!api) {
            PyErr_Clear();
            return policy;
        }
        const auto feature_version = reinterpret_cast<unsigned (*)()>(api[kGetFeatureVersion]);
        if (feature_version() < kPoliciesFeatureVersion)
            return policy;
        // numpy asks for this capsule name. It is never released: every array made under it holds it.
        policy.handler = PyCapsule_New(&handler, "mem_handler", nullptr);
        if (!policy.handler) {
            PyErr_Clear();
            return policy;
        }
        policy.set = reinterpret_cast<SetHandler>(api[kSetHandler]);
        return policy;
    }

    // Looked up at the first large array. The GIL guards it, not a function-local static: a thread
    // waiting on a static's initialisation would hold the GIL that the initialising one, in Python,
    // may need back.
    const Policy& policy()
    {
        static Policy found;
        static bool looked_up = false;
        if (!looked_up) {
            found = look_up();
            looked_up = true;
        }
        return found;
    }

} // namespace

HugePageAllocation::HugePageAllocation()
{
    const Policy& numpy = policy();
    if (!numpy.set)
        return;
    _previous = numpy.set(numpy.handler);
    if (!_previous)
        PyErr_Clear();
}

HugePageAllocation::~HugePageAllocation()
{
    if (!_previous)
        return;
    PyObject* ours = policy().set(_previous);
    if (!ours)
        PyErr_Clear();
    Py_XDECREF(ours);
    Py_DECREF(_previous);
}

} // namespace ardley_py
