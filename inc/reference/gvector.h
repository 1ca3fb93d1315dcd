// Growable array of words for the genome packer: starts large, doubles up to
// 2^30 elements and then grows by 2^30 at a time, so late growth of a very
// large genome does not double a multi-gigabyte block.  Its storage can be
// handed over without a copy (release()).
#pragma once

#include <execinfo.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "settings/Check.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"

template <typename T>
class gvector {
    static_assert(std::is_trivially_copyable_v<T>, "gvector holds plain words");

public:
    // Room for max_size elements, none in use.
    explicit gvector(uint64_t max_size = 1048576) : _max_size(max_size) {
        _data = static_cast<T*>(std::malloc((max_size ? max_size : 1) * sizeof(T)));
        if (_data == nullptr) throw std::bad_alloc();
    }
    ~gvector() {
        if (_owned) std::free(_data);
    }
    gvector(const gvector&) = delete;
    gvector& operator=(const gvector&) = delete;

    // Element v; v must lie below the capacity, anything else is a fault.
    T& operator[](uint64_t v) {
        if (v >= _max_size) overstepped(v);
        return _data[v];
    }

    // Appends x, growing the storage when it is full.
    void push_back(T x) {
        if (_size + 1 > _max_size) grow();
        _data[_size++] = x;
    }

    // Drops the last element (the packer resumes a partial word this way).
    void pop_back() {
        if (_size > 0) --_size;
    }

    uint64_t size() const { return _size; }
    uint64_t capacity() const { return _max_size; }
    bool empty() const { return _size == 0; }
    T& back() { return (*this)[_size - 1]; }
    const T* data() const { return _data; }

    // Hands the storage (malloc'd, capacity() elements) to the caller, who
    // releases it with free; the vector no longer owns it.
    T* release() {
        _owned = false;
        return _data;
    }

    T* _data = nullptr;   // elements, from malloc
    uint64_t _size = 0;   // elements in use
    uint64_t _max_size;   // capacity in elements
    bool _owned = true;   // _data is released with free when replaced or destroyed

private:
    static constexpr uint64_t kStep = 0x40000000ULL;

    void grow() {
        const uint64_t capacity = _max_size < kStep ? (_max_size ? _max_size * 2 : 1) : _max_size + kStep;
        if (gVERBOSE > 1) std::fprintf(stderr, "Resizing Vector to %lu elements\nHot swap...", capacity);
        T* block = static_cast<T*>(std::malloc(capacity * sizeof(T)));
        if (block == nullptr) {
            std::fprintf(stderr, "ERROR: Cannot handle a vector of size %lu\n", capacity);
            throw Exception("Could not allocate array");
        }
        if (_size) std::memcpy(block, _data, _size * sizeof(T));
        if (_owned) std::free(_data);
        _data = block;
        _max_size = capacity;
        _owned = true;
        if (gVERBOSE > 1) std::fprintf(stderr, "Done!\n");
    }

    [[noreturn]] void overstepped(uint64_t v) const {
        std::fprintf(stderr, "Error: overstepped bounds: %lu vs %lu\n", v, _max_size);
        void* frames[10];
        const int depth = backtrace(frames, 10);
        backtrace_symbols_fd(frames, depth, STDERR_FILENO);
        fail_check("v < _max_size", "inc/gvector", 44, __PRETTY_FUNCTION__);
    }
};
