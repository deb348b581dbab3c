import QtQuick 2.12
import CppPacket 1.0
import "qrc:/qml/CustomControl" as CustomControl

CustomControl.TabbedPage {
    objectName: "settingsPage"
    strip.objectName: "settingsTabs"
    loader.objectName: "settingsLoader"
    tabs: ListModel {
        ListElement { name: "传屏器地址"; page: "qrc:qml/settings/server.qml" }
        ListElement { name: "关于"; page: "qrc:qml/settings/about.qml" }
    }
}
