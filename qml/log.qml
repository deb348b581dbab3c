import QtQuick 2.12
import QtQuick.Controls 2.12
import CppPacket 1.0
import "qrc:/qml/CustomControl" as CustomControl

Item {
    id: page
    objectName: "logPage"

    Logget {
        id: logget
        onSigProcessUpdated: page.appendLine(pro_str)
        onSigFinished: {
            busy.visible = false
            page.appendLine(err_code === 0 ? err_str : err_str + ": " + err_code)
        }
    }

    // Mirrors the output area in the debug log, for support and for tests.
    QmlLogger {
        id: logger
        tag: "log.qml"
    }

    function appendLine(text) {
        output.append(text)
        logger.log(QmlLogger.Debug, text)
    }

    function folderUrl(path) {
        return path.charAt(0) === "/" ? "file://" + path : "file:///" + path
    }

    Text {
        id: header
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 10
        anchors.leftMargin: 20
        text: qsTr("Capture Logs")
        font.bold: true
        font.pixelSize: 26
    }

    ScrollView {
        id: scroll
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttons.top
        anchors.margins: 20
        anchors.topMargin: 12
        clip: true
        background: Rectangle {
            color: "white"
            radius: 5
            border.color: "#d3d3d3"
        }

        TextArea {
            id: output
            objectName: "logOutput"
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            font.pixelSize: 14
            background: null
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 20
        anchors.bottomMargin: 20
        spacing: 20

        // Checked, Share also replaces SSIDs, MAC and IPv4 addresses and
        // serial numbers by tokens; their map stays beside the archive.
        CheckBox {
            id: mask
            objectName: "logMask"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Mask IDs")
            font.pixelSize: 16
        }
        // Writes an archive of the capture without its secrets, beside its
        // folder; while it does, the same button cancels it.
        CustomControl.Button {
            objectName: "logShare"
            text: logget.sharing ? qsTr("Cancel") : qsTr("Share")
            enabled: logget.captureFolder !== ""
            opacity: enabled ? 1 : 0.5
            onClicked: {
                if (logget.sharing)
                    logget.cancelShare()
                else
                    logget.share(mask.checked)
            }
        }
        CustomControl.Button {
            objectName: "logStart"
            text: qsTr("Start")
            onClicked: {
                busy.visible = true
                logget.start()
            }
        }
        CustomControl.Button {
            objectName: "logDirectory"
            width: 120
            text: qsTr("Directory")
            onClicked: {
                var dir = logget.getLogDir()
                if (dir !== "")
                    Qt.openUrlExternally(page.folderUrl(dir))
            }
        }
    }

    Rectangle {
        id: busy
        objectName: "logBusy"
        anchors.fill: parent
        color: "#7f808080"
        visible: false
        z: 10

        // Swallows every mouse action while a capture runs.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel.accepted = true
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 100
            height: 100
            running: busy.visible
        }
    }
}
