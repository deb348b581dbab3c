import QtQuick 2.12
import QtQuick.Controls 2.12
import CppPacket 1.0

Item {
    objectName: "toolsPage"
    Text {
        x: 20
        y: 10
        text: "Dongle Pair"
        font.bold: true
        font.pixelSize: 26
    }
}
