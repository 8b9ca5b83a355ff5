#!/usr/bin/python3
# half_sent.py HOST PORT COUNT [FIRST_SOURCE]: holds COUNT connections that each sent half a
# request, adding a byte every 3 s, from source addresses 127.0.1.1, 127.0.1.2, ... (50 each),
# until killed. Prints "open N" once they are all open.
import socket
import sys
import time

host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
prefix = sys.argv[4] if len(sys.argv) > 4 else "127.0.1."
held = []
for i in range(count):
    s = socket.socket()
    s.bind((prefix + str(1 + i // 50), 0))
    s.connect((host, port))
    s.send(b"GET /gsearch.php?section=audio&q=a HTTP/1.1\r\nHo")
    held.append(s)
print("open", len(held), flush=True)
while True:
    time.sleep(3)
    for s in list(held):
        try:
            s.send(b"s")
        except OSError:
            held.remove(s)
