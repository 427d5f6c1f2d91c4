# Records the packets of the MySQL 8.4-style test server
# (tests/programs/orvane-test-mysql84) in a caching_sha2_password login over
# plain TCP with the key asked from the server, as fuzz seeds:
#   build/bin/orvane-test-mysql84 --no-tls --relay-port "$ORVANE_TEST_DB_PORT" \
#       --relay-user root --relay-password "$ORVANE_TEST_DB_PASSWORD" \
#       --account u:caching_sha2_password:pw        # prints "port N"
#   python3 fuzz/seeds/capture-mysql84.py N /tmp/seeds84
# fuzz/seeds/MySqlGreeting, MySqlAuthMoreData, MySqlPublicKeyAnswer and
# MySqlLogin (the whole conversation in that target's framing) came from it.
import socket, hashlib, os, sys, struct, subprocess, tempfile
port, outdir = int(sys.argv[1]), sys.argv[2]
os.makedirs(outdir, exist_ok=True)
s = socket.create_connection(("127.0.0.1", port))
buf = b""
received = []
def recv_packet():
    global buf
    while len(buf) < 4 or len(buf) < 4 + int.from_bytes(buf[:3], "little"):
        d = s.recv(65536)
        if not d: raise SystemExit("closed")
        buf += d
    n = int.from_bytes(buf[:3], "little"); p = buf[4:4+n]; buf = buf[4+n:]
    received.append(p)
    return p
def send_packet(seq, payload):
    s.sendall(len(payload).to_bytes(3, "little") + bytes([seq]) + payload)
def save(name, p):
    open(os.path.join(outdir, name), "wb").write(p)
g = recv_packet(); save("greeting", g)
i = g.index(0, 1); nonce = g[i+5:i+13] + g[i+14+18:i+14+30]
pw = b"pw"
s1 = hashlib.sha256(pw).digest(); s3 = hashlib.sha256(hashlib.sha256(s1).digest() + nonce).digest()
scr = bytes(a ^ b for a, b in zip(s1, s3))
login = struct.pack("<II", 0xBA28F, 0x40000000) + bytes([33]) + bytes(23) + b"u\0" + bytes([32]) + scr + b"vavurozovudu\0caching_sha2_password\0"
send_packet(1, login)
more = recv_packet(); save("more-data", more)           # 0x01 0x04: full authentication
send_packet(3, b"\x02")
key = recv_packet(); save("public-key", key)            # 0x01 and the PEM text
with tempfile.NamedTemporaryFile("wb", delete=False) as f:
    f.write(key[1:]); keyfile = f.name
plain = bytes(c ^ nonce[i % 20] for i, c in enumerate(pw + b"\0"))
cipher = subprocess.run(["openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", keyfile, "-pkeyopt",
                         "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha1", "-pkeyopt", "rsa_mgf1_md:sha1"],
                        input=plain, capture_output=True, check=True).stdout
send_packet(5, cipher)
ok = recv_packet(); save("ok", ok)
# The login target's framing: a settings byte, then each packet the server
# sent as a 2-byte length and its bytes.
save("login-conversation", bytes([0]) + b"".join(len(p).to_bytes(2, "little") + p for p in received))
