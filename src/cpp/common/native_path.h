// A Qt path as the own-file and capture-file functions take it: the bytes
// the file system uses on Linux, UTF-8 on Windows (whose wide calls they
// make). One implementation per platform (linux/, windows/native_path.cpp).
#pragma once

#include <QString>

#include <string>

std::string NativePath(const QString& path);
