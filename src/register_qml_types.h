#pragma once

class QQmlApplicationEngine;

// Checks the settings file, registers the bridge types under "CppPacket" 1.0
// and sets the application identity.
void registerQmlTypes(QQmlApplicationEngine& engine);
