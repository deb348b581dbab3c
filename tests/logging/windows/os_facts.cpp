/*
 * Windows answers for the OsFacts test helper: thread and process ids, the current thread's
 * description, environment writes, whether the periodic flush runs, and the names a DLL exports.
 * The thread description and the export names are converted by system and ABI calls directly.
 * GetThreadDescription is looked up at run time, so a system without it gives an empty name
 * instead of a load failure. Export names come from walking the PE headers of the loaded module,
 * with C++ names demangled where that succeeds.
 */
#include "../os_facts.h"

#include <windows.h>

#include <cxxabi.h>
#include <versionhelpers.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

long OsFacts::ThreadId()
{
    return static_cast<long>(GetCurrentThreadId());
}

std::string OsFacts::ThreadName()
{
    using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Resolved by name because the function may be absent from kernel32. The cast goes through a
    // generic function pointer before taking the real signature.
    auto generic =
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription"));
    auto get_description = reinterpret_cast<GetThreadDescriptionFn>(generic);
    PWSTR text = nullptr;
    // An absent function, a failed call or a null result all give an empty name.
    if (!get_description || FAILED(get_description(GetCurrentThread(), &text)) || !text)
        return "";
    // The system's own conversion, not the library's.
    std::string name;
    // Passing -1 as the length makes the count include the terminating NUL, so n is 1 for an empty
    // description and only n > 1 needs converting.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
        name.resize(static_cast<std::size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, text, -1, name.data(), n, nullptr, nullptr);
        // Drops the NUL that the second conversion wrote into the buffer.
        name.resize(static_cast<std::size_t>(n - 1));
    }
    LocalFree(text);
    return name;
}

int OsFacts::ProcessId()
{
    return static_cast<int>(GetCurrentProcessId());
}

void OsFacts::SetEnv(const std::string& name, const std::string& value)
{
    _putenv_s(name.c_str(), value.c_str());
}

bool OsFacts::RunsPeriodicFlush()
{
    // True only on Windows 8 or later.
    return IsWindows8OrGreater();
}

std::set<std::string> OsFacts::ExportedFunctions(const std::string& library)
{
    // Loaded as a program would, so the export table is read where the loader put it.
    HMODULE module = LoadLibraryA(library.c_str());
    // A library that cannot be loaded throws, so an empty set always means a loaded module with no
    // named exports.
    if (!module)
        throw std::runtime_error("cannot load " + library);
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // e_lfanew is the offset from the module base to the NT headers, and the export directory's
    // location is read from their data directory.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> symbols;
    if (dir.Size != 0) {
        const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
        const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
        // Only exports with names are listed; exports that have only an ordinal are skipped.
        for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
            const char* mangled = reinterpret_cast<const char*>(base + names[i]);
            int status = 0;
            // The demangled buffer comes from malloc and is released with std::free. When
            // demangling fails, as it does for plain C names, the raw name is kept.
            std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                         std::free);
            symbols.insert(status == 0 && plain ? plain.get() : mangled);
        }
    }
    // The names were copied into std::string, so unloading the module does not affect the returned
    // set.
    FreeLibrary(module);
    return symbols;
}
