// The network layer under the MQTT library. It is chosen once per process,
// at the first network operation (in practice inside Mq::TarnBus::Init):
// when the USB network stack bridge answers Lwip_valid() with 0, every MQTT
// connection of the process reaches its broker through the bridge's sockets
// (see LwipSocksRelay); otherwise the operating system's sockets are used.
#pragma once

struct mosquitto;

namespace Mq {

class Transport {
public:
    enum class Kind {
        Platform,  // the operating system's sockets
        Bridge,    // the USB network stack bridge's sockets
    };

    // Picks the transport and initialises the MQTT library on it. Returns
    // the library's result code (0 on success).
    static int Init();
    static void Cleanup();
    static Kind Current();
    // Routes a new client's connections through the chosen transport.
    // Returns the library's result code.
    static int Attach(mosquitto* mosq);

    Transport() = delete;
};

}  // namespace Mq
