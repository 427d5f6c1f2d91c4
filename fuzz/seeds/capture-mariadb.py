# A minimal client with this library's capability flags (0x3A28F) that
# records every packet the test MariaDB sends, by kind, as fuzz seeds:
#   eval "$(bash scripts/test-db start)"
#   printf 'a\tb\n' > /tmp/infile.txt
#   python3 fuzz/seeds/capture-mariadb.py "$ORVANE_TEST_DB_PORT" "$ORVANE_TEST_DB_PASSWORD" /tmp/seeds
# The seeds of each parser's folder (fuzz/seeds/MySql*) were taken from its
# output; targets that need a context byte (capabilities, column count) get
# it in front. The authentication switch request came from a login naming an
# unknown method (CLIENT_PLUGIN_AUTH, method "no_such_method").
import socket, hashlib, os, sys, struct
port, pw, outdir = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3]
os.makedirs(outdir, exist_ok=True)
s = socket.create_connection(("127.0.0.1", port))
buf = b""
def recv_packet():
    global buf
    while len(buf) < 4 or len(buf) < 4 + int.from_bytes(buf[:3], "little"):
        d = s.recv(65536)
        if not d: raise SystemExit("closed")
        buf += d
    n = int.from_bytes(buf[:3], "little"); p = buf[4:4+n]; buf = buf[4+n:]
    return p
def send_packet(seq, payload):
    s.sendall(len(payload).to_bytes(3, "little") + bytes([seq]) + payload)
count = {}
def save(kind, p):
    count[kind] = count.get(kind, 0) + 1
    open(os.path.join(outdir, "%s-%d" % (kind, count[kind])), "wb").write(p)
g = recv_packet(); save("greeting", g)
i = g.index(0, 1); scr = g[i+5:i+13]; rest = g[i+14:]
scr += rest[18:30]
s1 = hashlib.sha1(pw).digest(); tok = bytes(a ^ b for a, b in zip(s1, hashlib.sha1(scr + hashlib.sha1(s1).digest()).digest()))
login = struct.pack("<II", 0x3A28F, 0x40000000) + bytes([33]) + bytes(23) + b"root\0" + bytes([20]) + tok + b"vavurozovudu\0"
save("login-request", login)
send_packet(1, login)
save("login-ok", recv_packet())
def query(sql, tag, infile=None):
    send_packet(0, bytes([3]) + sql.encode())
    p = recv_packet()
    if p[0] == 0: save("ok", p); return
    if p[0] == 0xFF: save("err", p); return
    if p[0] == 0xFB:
        save("local-infile", p); send_packet(2, b""); a = recv_packet(); save("ok" if a[0] == 0 else "err", a); return
    save("column-count", p)
    while True:
        p = recv_packet()
        if p[0] == 0xFE and len(p) <= 8: save("eof", p); break
        save("column-definition", p)
    while True:
        p = recv_packet()
        if p[0] == 0xFE and len(p) <= 8: save("eof", p); break
        save("row-" + tag, p)
query("SET NAMES utf8", "")
query("CREATE TEMPORARY TABLE cap (id INT PRIMARY KEY AUTO_INCREMENT, v VARCHAR(40), d DECIMAL(12,2), t DATETIME, n INT NULL, b BLOB, ts TIMESTAMP NULL, e ENUM('x','y'), y YEAR, bi BIGINT UNSIGNED, f DOUBLE, bt BIT(3))", "")
query("INSERT INTO cap (v,d,t,n,b,ts,e,y,bi,f,bt) VALUES ('\u015fifre',1.50,'2024-01-02 03:04:05',NULL,REPEAT('z',300),NULL,'y',2024,18446744073709551615,-1.5e-7,b'101'),('',0,'2024-02-02 00:00:00',7,'',NULL,'x',NULL,0,0,0)", "")
query("SELECT * FROM cap", "cap")
query("SELECT ROWNO, A40 FROM AYAR", "ayar")
query("SELECT 1 FROM cap WHERE 1=0", "none")
query("UPDATE cap SET v='w' WHERE id=1", "")
query("UPDATE cap SET v='w' WHERE id=1", "")
query("LOAD DATA LOCAL INFILE '/tmp/infile.txt' INTO TABLE cap (v, e)", "")
query("SELECT * FROM no_such_table", "")
query("SELEC 1", "")
send_packet(0, bytes([1]))
print(count)
