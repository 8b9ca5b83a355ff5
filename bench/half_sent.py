#!/usr/bin/python3
# half_sent.py HOST PORT COUNT [STREAM_PATH COOKIE]: holds COUNT connections from source
# addresses 127.0.1.1, 127.0.1.2, ... (50 each) until killed, and prints "open N" once they are
# all open. Without a stream, each has sent half a request and adds a byte every 3 s; with one,
# each has asked for that stream on cs1 and reads nothing. With TLS=1 in the environment, each
# speaks TLS (the server's key is not checked).
import os
import socket
import ssl
import sys
import time

host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
stream = sys.argv[4:6]
held = []
for i in range(count):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind(("127.0.1." + str(1 + i // 50), 0))
    s.connect((host, port))
    if os.environ.get("TLS") == "1":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        s = context.wrap_socket(s)
    if stream:
        s.send(("GET %s HTTP/1.1\r\nHost: cs1.muzyka.home.arpa\r\nCookie: %s\r\n\r\n" % (stream[0], stream[1])).encode())
    else:
        s.send(b"GET /gsearch.php?section=audio&q=a HTTP/1.1\r\nHo")
    held.append(s)
print("open", len(held), flush=True)
while True:
    time.sleep(3)
    if stream:
        continue
    for s in list(held):
        try:
            s.send(b"s")
        except OSError:
            held.remove(s)
