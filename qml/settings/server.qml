import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import CppPacket 1.0

Item {
    id: serverPage
    objectName: "serverPage"

    AppSettings {
        id: settings
    }

    GridLayout {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 20
        anchors.leftMargin: 20
        columns: 2
        rowSpacing: 12
        columnSpacing: 12

        Label { text: qsTr("传屏器IP地址"); font.pixelSize: 16 }
        TextField {
            objectName: "serverIp"
            Layout.preferredWidth: 260
            font.pixelSize: 16
            selectByMouse: true
            text: settings.getServerIP()
            // Written at once: there is no save button.
            onTextEdited: settings.setServerIP(text)
        }
        Label { text: qsTr("传屏器端口号(MQTT)"); font.pixelSize: 16 }
        TextField {
            objectName: "serverMqttPort"
            Layout.preferredWidth: 260
            font.pixelSize: 16
            selectByMouse: true
            inputMethodHints: Qt.ImhDigitsOnly
            text: settings.getServerMqttPort()
            onTextEdited: settings.setServerMqttPort(text)
        }
    }
}
