// Functions looked up by name at run time, for those older Windows lacks.
#pragma once

#include <windows.h>

namespace fennic {

class ProcAddress {
public:
    // nullptr when the module is not loaded or lacks the function.
    template <typename Function>
    static Function Find(const wchar_t* module, const char* name)
    {
        HMODULE handle = GetModuleHandleW(module);
        if (!handle)
            return nullptr;
        // Through void(*)() so the compiler accepts the change of signature.
        auto generic = reinterpret_cast<void (*)()>(GetProcAddress(handle, name));
        return reinterpret_cast<Function>(generic);
    }
};

}  // namespace fennic
