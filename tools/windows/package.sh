#!/usr/bin/env bash
# Makes the Windows installer and the portable zip from a Windows build, in one go:
#
#   tools/windows/package.sh BUILD_DIR
#
# Writes BUILD_DIR/package/Marlix-<version>-win64-setup.exe (NSIS) and
# BUILD_DIR/package/Marlix-<version>-win64-portable.zip, both holding the same folder:
# the programs, fennic.dll, the DLLs they load (followed through their import tables),
# the Qt plugins and QML modules Marlix uses, and a qt.conf. Prints both sizes.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
deps=$(sed -n 's/^MARLIX_WIN64_PREFIX:PATH=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$deps" ] && [ -n "$version" ] || { echo "package: $build is not a windows preset build" >&2; exit 1; }
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")

out=$build/package
stage=$out/Marlix
rm -rf "$out"
mkdir -p "$stage"
cmake --install "$build" --prefix "$stage" --component marlix >/dev/null
# fennic's headers and CMake package are for developers, not for the program's folder.
rm -rf "$stage/include" "$stage/lib"

# What the program loads by name rather than through its import tables.
plugins=(
    platforms/qwindows.dll platforms/qoffscreen.dll   # marlix-cli runs offscreen
    styles/qwindowsvistastyle.dll
    imageformats/qsvg.dll imageformats/qico.dll imageformats/qjpeg.dll imageformats/qgif.dll
    iconengines/qsvgicon.dll
    audio/qtaudio_windows.dll
    mediaservice/dsengine.dll
)
qml_modules=(
    QtQuick.2 QtQuick/Window.2 QtQuick/Layouts QtQuick/Controls.2 QtQuick/Templates.2
    QtQuick/Dialogs QtQuick/Controls QtQuick/PrivateWidgets QtQml
    Qt/labs/folderlistmodel Qt/labs/settings
)
for p in "${plugins[@]}"; do
    install -D -m 644 "$deps/plugins/$p" "$stage/plugins/$p"
done
for m in "${qml_modules[@]}"; do
    mkdir -p "$stage/qml/$(dirname "$m")"
    cp -r "$deps/qml/$m" "$stage/qml/$m"
done
# Marlix uses the default Controls 2 style only.
rm -rf "$stage"/qml/QtQuick/Controls.2/{Fusion,Imagine,Material,Universal}
# Debug builds of QML plugins and design-time files are not needed to run.
find "$stage/qml" \( -name '*d.dll' -a -exec sh -c '[ -f "${1%d.dll}.dll" ]' _ {} \; \) -delete
find "$stage/qml" -name '*.qmltypes' -delete
find "$stage/qml" -type d -name designer -prune -exec rm -rf {} +
# Qt loads OpenSSL by name for TLS.
cp "$deps/bin/libssl-3-x64.dll" "$deps/bin/libcrypto-3-x64.dll" "$stage/"
printf '[Paths]\r\nPrefix=.\r\nPlugins=plugins\r\nQml2Imports=qml\r\n' > "$stage/qt.conf"

# Every DLL some program, plugin or DLL of the folder imports, found in the
# dependencies' prefix or the compiler's runtime; the rest are Windows' own.
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
changed=1
while [ "$changed" = 1 ]; do
    changed=0
    while IFS= read -r -d '' f; do
        for dll in $(imports "$f"); do
            [ -e "$stage/$dll" ] && continue
            for dir in "$deps/bin" "$runtime" /usr/x86_64-w64-mingw32/lib; do
                if [ -f "$dir/$dll" ]; then
                    cp "$dir/$dll" "$stage/"
                    changed=1
                    break
                fi
            done
        done
    done < <(find "$stage" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
done
find "$stage" \( -iname '*.exe' -o -iname '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

# The installer's file lists: every folder, then every file, as NSIS wants them.
(
    cd "$stage"
    {
        find . -mindepth 1 -type d | sort | while read -r d; do
            w=${d#./}; w=${w//\//\\}
            printf 'CreateDirectory "$INSTDIR\\%s"\n' "$w"
        done
        find . -type f | sort | while read -r f; do
            rel=${f#./}
            dir=$(dirname "$rel")
            if [ "$dir" = . ]; then dir='$INSTDIR'; else dir='$INSTDIR\'${dir//\//\\}; fi
            printf 'SetOutPath "%s"\nFile "%s"\n' "$dir" "$stage/$rel"
        done
    } > "$out/install_files.nsh"
    {
        find . -type f | sort | while read -r f; do
            w=${f#./}; w=${w//\//\\}
            printf 'Delete "$INSTDIR\\%s"\n' "$w"
        done
        find . -mindepth 1 -type d | sort -r | while read -r d; do
            w=${d#./}; w=${w//\//\\}
            printf 'RMDir "$INSTDIR\\%s"\n' "$w"
        done
    } > "$out/uninstall_files.nsh"
)
size_kb=$(du -sk "$stage" | cut -f1)
makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" -DFILES="$out" -DSIZE_KB="$size_kb" \
    -DICON="$root/src/windows/marlix.ico" \
    -DOUTFILE="$out/Marlix-$version-win64-setup.exe" "$root/packaging/windows/marlix.nsi"
(cd "$out" && zip -q -r -9 "Marlix-$version-win64-portable.zip" Marlix)

mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
for f in "$out/Marlix-$version-win64-setup.exe" "$out/Marlix-$version-win64-portable.zip"; do
    echo "package: $f  $(stat -c %s "$f") bytes ($(mib "$(stat -c %s "$f")"))"
done
echo "package: the folder holds $(find "$stage" -type f | wc -l) files, $(mib $((size_kb * 1024)))"
