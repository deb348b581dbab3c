"""The diagnostic commands the log capture sends, in its order; used to
prepare the /tmp files so that they exist before the first capture."""

CAPTURE_COMMANDS = (
    "dmesg > /tmp/dmesg.txt",
    "logcat -d > /tmp/logcat.txt",
    "7911_debug > /tmp/7911_debug.txt",
    "ps -T > /tmp/ps.txt",
    "echo [video_source] > /tmp/video_source.info",
    'echo "run_mode: `cat /sys/class/video_source/run_mode`" >> /tmp/video_source.info',
    'echo "resolution_h: `cat /sys/class/video_source/resolution_h`" >> /tmp/video_source.info',
    'echo "resolution_w: `cat /sys/class/video_source/resolution_w`" >> /tmp/video_source.info',
    "echo [ifconfig] > /tmp/wifi_status.info",
    "ifconfig >> /tmp/wifi_status.info",
    "echo >> /tmp/wifi_status.info",
    "echo [wpa_cli status] >> /tmp/wifi_status.info",
    "wpa_cli status >> /tmp/wifi_status.info",
    "echo >> /tmp/wifi_status.info",
    "echo [wpa_cli scan_results] >> /tmp/wifi_status.info",
    "wpa_cli scan",
    "sleep 0.5",
    "wpa_cli scan_results >> /tmp/wifi_status.info",
    "echo >> /tmp/wifi_status.info",
)
