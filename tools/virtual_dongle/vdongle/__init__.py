"""Virtual dongle: a software peer that speaks the dongle's protocols on loopback."""
