import QtQuick 2.12
import CppPacket 1.0
import "qrc:/qml/CustomControl" as CustomControl

CustomControl.TabbedPage {
    objectName: "toolsPage"
    strip.objectName: "toolsTabs"
    loader.objectName: "toolsLoader"
    tabs: ListModel {
        ListElement { name: "Dongle Pair"; page: "qrc:qml/tools/dongle_pair.qml" }
        ListElement { name: "Message conversion"; page: "qrc:qml/tools/data_conversion.qml" }
    }
}
