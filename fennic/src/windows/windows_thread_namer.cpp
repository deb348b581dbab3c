#include "windows_thread_namer.h"

#include <windows.h>

#include <string>

#include "../utf16_text.h"
#include "proc_address.h"

namespace fennic {

namespace {
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

SetThreadDescriptionFn FindSetThreadDescription()
{
    // Windows 10 1607 and later only.
    static const SetThreadDescriptionFn fn =
        ProcAddress::Find<SetThreadDescriptionFn>(L"kernel32.dll", "SetThreadDescription");
    return fn;
}

GetThreadDescriptionFn FindGetThreadDescription()
{
    static const GetThreadDescriptionFn fn =
        ProcAddress::Find<GetThreadDescriptionFn>(L"kernel32.dll", "GetThreadDescription");
    return fn;
}

// Without a debugger nobody would handle the naming exception and the process
// would end; this handler, reached only after a debugger has seen it, resumes.
LONG CALLBACK ResumeAfterNameException(EXCEPTION_POINTERS* info)
{
    if (info->ExceptionRecord->ExceptionCode == WindowsThreadNamer::kNameException)
        return EXCEPTION_CONTINUE_EXECUTION;
    return EXCEPTION_CONTINUE_SEARCH;
}

void RaiseNameException(const char* name)
{
    const ULONG_PTR args[4] = {0x1000, reinterpret_cast<ULONG_PTR>(name), static_cast<ULONG_PTR>(-1), 0};
    PVOID handler = AddVectoredExceptionHandler(1, ResumeAfterNameException);
    if (!handler)
        return;
    RaiseException(WindowsThreadNamer::kNameException, 0, 4, args);
    RemoveVectoredExceptionHandler(handler);
}
}  // namespace

void WindowsThreadNamer::SetOsThreadName(const char* name)
{
    if (SetThreadDescriptionFn set_description = FindSetThreadDescription()) {
        // UTF-8 names arrive whole; the cut never splits a character.
        const std::u16string wide = Utf16Text::FromUtf8(std::string(name, Utf16Text::Utf8Prefix(name, kOsMax)));
        set_description(GetCurrentThread(), reinterpret_cast<PCWSTR>(wide.c_str()));
    }
    // Debuggers get the whole name, as the caller gave it.
    RaiseNameException(name);
}

bool WindowsThreadNamer::ReadOsThreadName(std::string& name)
{
    name.clear();
    GetThreadDescriptionFn get_description = FindGetThreadDescription();
    PWSTR text = nullptr;
    if (!get_description || FAILED(get_description(GetCurrentThread(), &text)) || !text)
        return true;
    const std::u16string wide(reinterpret_cast<const char16_t*>(text));
    LocalFree(text);
    // A description with anything unprintable is no name for a line.
    for (char16_t c : wide) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    name = Utf16Text::ToUtf8(wide);
    return true;
}

}  // namespace fennic
