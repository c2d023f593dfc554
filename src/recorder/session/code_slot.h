// A word of the recording's own kept on each code object it has named (the
// interpreter's per-code extra slots, which no Python code sees): the hook
// finds a code's name id there in a few loads, without hashing its address.
// The word holds the recording's serial beside the id, so that a word an
// earlier recording left is never taken for this one's.
#pragma once

#include <Python.h>

#include <cstdint>

namespace varbo::hook {

class CodeSlot {
public:
    // The process's slot index, asked of the interpreter once; -1 when it
    // has none left (the ids are then found by address alone).
    static Py_ssize_t index();

    // The id `serial`'s recording stored on `code`, or kNone.
    static constexpr uint32_t kNone = UINT32_MAX;
    static uint32_t read(PyObject *code, Py_ssize_t index, uint64_t serial) noexcept {
        if (PY_VERSION_HEX >= 0x030E0000 && index < 0) return kNone;
        const uintptr_t word = raw(code, index);
        return word >> 32 == (serial & 0xffffffffu) ? static_cast<uint32_t>(word) : kNone;
    }
    // Stores `id` for `serial`'s recording; a failure (out of memory) only
    // leaves the look-up by address.
    static void write(PyObject *code, Py_ssize_t index, uint64_t serial, uint32_t id);

private:
    static uintptr_t raw(PyObject *code, Py_ssize_t index) noexcept {
#if PY_VERSION_HEX < 0x030E0000
        // The interpreter's layout of co_extra (the same from 3.6 to 3.13):
        // read in place, a call through the C API costs as much as the
        // look-up it saves.
        struct Extras {
            Py_ssize_t size;
            void *words[1];
        };
        const auto *e = static_cast<const Extras *>(reinterpret_cast<PyCodeObject *>(code)->co_extra);
        // Unsigned: a missing index (-1) is out of range.
        return e && static_cast<size_t>(index) < static_cast<size_t>(e->size)
                   ? reinterpret_cast<uintptr_t>(e->words[index])
                   : 0;
#else
        void *word = nullptr;
        if (PyUnstable_Code_GetExtra(code, index, &word) != 0) {
            PyErr_Clear();
            return 0;
        }
        return reinterpret_cast<uintptr_t>(word);
#endif
    }
};

}  // namespace varbo::hook
