// Turns the file URL the page hands over into a path of this platform.
#pragma once

#include <QString>

// Defined per platform (linux/usecase_path.cpp).
QString UseCaseFilePath(const QString& url);
