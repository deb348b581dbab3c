// The network layer under the MQTT library. It is chosen once per process,
// here and nowhere else; every MQTT socket of the process then uses it.
#pragma once

namespace Mq {

class Transport {
public:
    enum class Kind {
        Platform,  // the operating system's sockets
    };

    // Picks the transport and initialises the MQTT library on it. Returns
    // the library's result code (0 on success).
    static int Init();
    static void Cleanup();
    static Kind Current();

    Transport() = delete;
};

}  // namespace Mq
