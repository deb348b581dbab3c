/*
 * The output counts as answered when its decoded text holds the platform's reply marker.
 */
#include "cpp/cmd/ping_command.h"

bool PingAnswered(const QByteArray& output)
{
    return DecodePingOutput(output).contains(PingReplyMarker());
}
