import QtQuick 2.12
import QtQuick.Controls 2.12
import CppPacket 1.0

Item {
    id: aboutPage
    objectName: "aboutPage"

    About {
        id: about
    }
    QmlLogger {
        id: logger
        tag: "about.qml"
    }

    Component.onCompleted: logger.log(QmlLogger.Debug, "version " + about.version + ", commit " + about.commit)

    ListView {
        id: lines
        objectName: "aboutLines"
        anchors.fill: parent
        anchors.margins: 20
        spacing: 8
        interactive: false
        model: [
            qsTr("支持设备: ") + about.devices,
            qsTr("版本信息: ") + about.version,
            qsTr("提交信息: ") + about.commit
        ]
        delegate: Text {
            width: lines.width
            text: modelData
            font.pixelSize: 16
            wrapMode: Text.Wrap
        }
    }
}
