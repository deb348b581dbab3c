/*
 * Scans the drive letters A to L for a CD-ROM drive whose root holds an entry named brimconfig.
 * Critical-error and open-file boxes are switched off for the thread during the scan and the old
 * mode is restored afterwards. When no drive has the entry, seen_ lists the CD drives found, for
 * Describe.
 */
#include "cpp/testings/action/windows/cd_driver_check.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <QStringList>

#include "cpp/common/app_log.h"

CdDriverCheck::CdDriverCheck()
{
    MLOGI("CdDriverCheck create!");
}

CdDriverCheck::~CdDriverCheck()
{
    MLOGI("CdDriverCheck destory!");
}

bool CdDriverCheck::Present()
{
    // An empty drive must fail the look-up, not ask the user to insert a disc.
    DWORD old_mode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    const DWORD drives = ::GetLogicalDrives();
    QStringList cd_drives;
    bool found = false;
    // kMaxDrives is 12, so bits 0 to 11 of the mask, letters A to L, are tested. The loop stops at
    // the first drive that has the entry.
    for (int i = 0; i < kMaxDrives && !found; ++i) {
        // Bit i set means drive letter 'A' + i exists; for example, bit 3 is D.
        if ((drives & (1u << i)) == 0) {
            continue;
        }
        const char letter = static_cast<char>('A' + i);
        const char root[] = {letter, ':', '\\', '\0'};
        if (::GetDriveTypeA(root) != DRIVE_CDROM) {
            continue;
        }
        cd_drives << QStringLiteral("%1:").arg(QLatin1Char(letter));
        // GetFileAttributesW succeeds for files and directories alike, so an entry of either kind
        // counts.
        const wchar_t entry[] = {static_cast<wchar_t>(letter),
                                 L':',
                                 L'\\',
                                 L'b',
                                 L'r',
                                 L'i',
                                 L'm',
                                 L'c',
                                 L'o',
                                 L'n',
                                 L'f',
                                 L'i',
                                 L'g',
                                 L'\0'};
        found = ::GetFileAttributesW(entry) != INVALID_FILE_ATTRIBUTES;
    }
    ::SetThreadErrorMode(old_mode, nullptr);
    // A successful scan leaves seen_ as the previous call wrote it.
    if (!found) {
        seen_ = QString::fromUtf8("A 到 L 盘中没有根目录含 brimconfig 的光驱（光驱: %1）")
                    .arg(cd_drives.isEmpty() ? QString::fromUtf8("无") : cd_drives.join(QStringLiteral(", ")));
    }
    return found;
}

QString CdDriverCheck::Describe() const
{
    return seen_;
}
