"""The package server's TLS certificate: a P-256 key made at start, signed
by the project's test certificate authority, naming the dongle address."""

import datetime
import ipaddress
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

_REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
DEFAULT_CA_CERT = os.path.join(_REPO, "tests", "fixtures", "farrow", "test_ca_cert.pem")
DEFAULT_CA_KEY = os.path.join(_REPO, "tests", "fixtures", "farrow", "test_ca_key.TEST-ONLY.pem")


def make_server_cert(address: str, out_dir: str, ca_cert_path: str = DEFAULT_CA_CERT,
                     ca_key_path: str = DEFAULT_CA_KEY):
    """Writes package_server_cert.pem / package_server_key.pem into out_dir;
    returns their paths."""
    with open(ca_cert_path, "rb") as f:
        ca_cert = x509.load_pem_x509_certificate(f.read())
    with open(ca_key_path, "rb") as f:
        ca_key = serialization.load_pem_private_key(f.read(), password=None)
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    not_before = max(now - datetime.timedelta(minutes=5), ca_cert.not_valid_before.replace(tzinfo=datetime.timezone.utc))
    not_after = min(now + datetime.timedelta(days=30), ca_cert.not_valid_after.replace(tzinfo=datetime.timezone.utc))
    cert = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Marlix virtual dongle"),
                                 x509.NameAttribute(NameOID.COMMON_NAME, address)]))
        .issuer_name(ca_cert.subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(not_before)
        .not_valid_after(not_after)
        .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address(address)),
                                                    x509.DNSName("localhost")]), critical=False)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .sign(ca_key, hashes.SHA256())
    )
    cert_path = os.path.join(out_dir, "package_server_cert.pem")
    key_path = os.path.join(out_dir, "package_server_key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    fd = os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return cert_path, key_path
