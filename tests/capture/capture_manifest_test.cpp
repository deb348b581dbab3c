// The capture's manifest reads and writes only regular files of the capture folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include "cpp/logget/capture_manifest.h"

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Something that is no regular file under manifest.json (a link to a file outside or to
// nothing, a folder, a pipe) is left as it is and the write fails; a saved file that has
// become one is not described (its size and digest are not read through it).
TEST(CaptureManifestFiles, OnlyRegularFilesAreReadOrWritten)
{
    struct Case {
        const char* what;
        std::function<bool(const QString& name, const QString& outside)> plant;
    };
    const Case cases[] = {
        {"link to a file outside",
         [](const QString& name, const QString& outside) { return QFile::link(outside + "/target", name); }},
        {"link to nothing",
         [](const QString& name, const QString& outside) { return QFile::link(outside + "/none", name); }},
        {"folder", [](const QString& name, const QString&) { return QDir().mkdir(name); }},
        {"named pipe",
         [](const QString& name, const QString&) { return ::mkfifo(QFile::encodeName(name).constData(), 0600) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        QTemporaryDir outside;
        {
            QFile f(outside.filePath("target"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("untouched");
        }
        const QString manifest = folder.filePath(QLatin1String(CaptureManifest::kFileName));
        ASSERT_TRUE(c.plant(manifest, outside.path()));
        ASSERT_TRUE(c.plant(folder.filePath("saved.log"), outside.path()));
        CaptureManifest m;
        m.Begin(QStringLiteral("127.0.0.1"));
        m.AddSaved(QStringLiteral("file"), QStringLiteral("/remote/saved.log"), 1, folder.path(),
                   QStringLiteral("saved.log"));
        ASSERT_EQ(m.Steps().size(), 1);
        EXPECT_EQ(m.Steps().front().size, -1);
        EXPECT_EQ(m.Steps().front().sha256, "");
        EXPECT_FALSE(m.Write(folder.path()));
        EXPECT_EQ(ReadAll(outside.filePath("target")), QByteArray("untouched"));
        EXPECT_FALSE(QFileInfo::exists(outside.filePath("none")));
        const QFileInfo left(manifest);
        EXPECT_TRUE(left.isSymLink() || left.isDir() || !left.isFile());
    }
    // A regular file there is replaced as before.
    QTemporaryDir folder;
    QFile old(folder.filePath(QLatin1String(CaptureManifest::kFileName)));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    CaptureManifest m;
    m.Begin(QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(m.Write(folder.path()));
    EXPECT_TRUE(ReadAll(old.fileName()).startsWith("{"));
}
