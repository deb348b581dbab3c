/*
 * Finds the sender application's main window by class and title with FindWindowA. A miss is
 * explained in seen_: if a window has the title but another class, its class name is recorded;
 * otherwise the absence of any such top-level window is.
 */
#include "cpp/testings/action/windows/pc_app_check.h"

// clang-format off
#include <windows.h>
// clang-format on

#include "cpp/common/app_log.h"

PcAppCheck::PcAppCheck()
{
    MLOGI("PcAppCheck create!");
}

PcAppCheck::~PcAppCheck()
{
    MLOGI("PcAppCheck destory!");
}

bool PcAppCheck::Present()
{
    if (::FindWindowA(kClass, kTitle) != nullptr) {
        return true;
    }
    // Tell a window of the right title but another class from no window.
    const HWND titled = ::FindWindowA(nullptr, kTitle);
    if (titled != nullptr) {
        wchar_t name[256] = {};
        // GetClassNameW returns 0 on failure, which yields an empty class name instead of a
        // negative length.
        const int length = ::GetClassNameW(titled, name, 256);
        seen_ = QString::fromUtf8("标题为 %1 的窗口属于类 %2，不是 %3")
                    .arg(QLatin1String(kTitle), QString::fromWCharArray(name, length > 0 ? length : 0),
                         QLatin1String(kClass));
    } else {
        seen_ = QString::fromUtf8("没有标题为 %1 的顶层窗口").arg(QLatin1String(kTitle));
    }
    return false;
}

QString PcAppCheck::Describe() const
{
    return seen_;
}
