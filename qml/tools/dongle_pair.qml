import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import CppPacket 1.0
import "qrc:/qml/CustomControl" as CustomControl

Item {
    id: pairPage
    objectName: "donglePairPage"

    QmlLogger {
        id: logger
        tag: "dongle_pair.qml"
    }
    AppSettings {
        id: settings
    }
    DonglePair {
        id: pair
        onSigProcessUpdated: pairPage.appendLine(pro_str)
        onSigFinished: {
            busy.visible = false
            pairPage.appendLine(err_code === 0 ? err_str : err_str + ": " + err_code)
        }
    }

    // Profile 2 is read as well but only profile 1 is edited here.
    property string ssid2: ""
    property string password2: ""
    property string hostIP2: ""

    Component.onCompleted: {
        ssidField.text = settings.getPairSSID()
        passwordField.text = settings.getPairPassword()
        hostField.text = settings.getPairHostIP()
        ssid2 = settings.getPairSSID2()
        password2 = settings.getPairPassword2()
        hostIP2 = settings.getPairHostIP2()
    }

    function appendLine(text) {
        output.append(text)
        // Mirrors the output area in the debug log, for support and for tests.
        logger.log(QmlLogger.Debug, text)
    }

    GridLayout {
        id: form
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 16
        anchors.leftMargin: 20
        columns: 2
        rowSpacing: 8
        columnSpacing: 10

        Label { text: qsTr("SSID:"); font.pixelSize: 16; font.bold: true }
        TextField {
            id: ssidField
            objectName: "pairSsid"
            Layout.preferredWidth: 280
            font.pixelSize: 16
            selectByMouse: true
        }
        Label { text: qsTr("Password:"); font.pixelSize: 16; font.bold: true }
        TextField {
            id: passwordField
            objectName: "pairPassword"
            Layout.preferredWidth: 280
            font.pixelSize: 16
            selectByMouse: true
        }
        Label { text: qsTr("HostIP:"); font.pixelSize: 16; font.bold: true }
        TextField {
            id: hostField
            objectName: "pairHostIp"
            Layout.preferredWidth: 280
            font.pixelSize: 16
            selectByMouse: true
            inputMethodHints: Qt.ImhFormattedNumbersOnly
        }
    }

    Column {
        anchors.top: form.top
        anchors.left: form.right
        anchors.leftMargin: 40
        spacing: 0

        CheckBox {
            objectName: "pairHid"
            text: qsTr("HID")
            font.pixelSize: 16
            enabled: false
            checked: settings.getPairHidMode() === "1"
        }
        CheckBox {
            objectName: "pairByom"
            text: qsTr("BYOM")
            font.pixelSize: 16
            checked: settings.getPairBYOMSupport() === "1"
            onToggled: settings.setPairBYOMSupport(checked ? "1" : "0")
        }
        CheckBox {
            objectName: "pair1080p"
            text: qsTr("1080P")
            font.pixelSize: 16
            checked: settings.getPairBYOM1080P() === "1"
            onToggled: settings.setPairBYOM1080P(checked ? "1" : "0")
        }
    }

    ScrollView {
        anchors.top: form.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: startButton.top
        anchors.margins: 20
        anchors.topMargin: 16
        clip: true
        background: Rectangle {
            color: "white"
            radius: 5
            border.color: "#d3d3d3"
        }

        TextArea {
            id: output
            objectName: "pairOutput"
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            font.pixelSize: 14
            background: null
        }
    }

    CustomControl.Button {
        id: startButton
        objectName: "pairStart"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 20
        anchors.bottomMargin: 20
        text: qsTr("Start")
        onClicked: {
            logger.log(QmlLogger.Info, "SSID: " + ssidField.text)
            logger.log(QmlLogger.Info, "Password: " + passwordField.text)
            logger.log(QmlLogger.Info, "HostIP: " + hostField.text)
            busy.visible = true
            // The worker reads the profile from the settings file.
            settings.setPairSSID(ssidField.text)
            settings.setPairPassword(passwordField.text)
            settings.setPairHostIP(hostField.text)
            pair.start(1)
        }
    }

    Rectangle {
        id: busy
        objectName: "pairBusy"
        anchors.fill: parent
        color: "#7f808080"
        visible: false
        z: 10

        // Swallows every mouse action while pairing runs.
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
