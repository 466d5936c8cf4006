#!/usr/bin/python3
"""A POP3 server that lets every login in and answers every command "+OK"; QUIT ends the
connection. Enough for a client's start and quit.

Usage: answering_pop3.py PORT OUT_DIR (OUT_DIR unused). Prints "ready" once listening; runs
until stdin closes.
"""
import os
import socketserver
import sys
import threading


class Session(socketserver.StreamRequestHandler):
    def handle(self):
        self.wfile.write(b"+OK ready\r\n")
        for line in self.rfile:
            if line.strip().upper() == b"QUIT":
                self.wfile.write(b"+OK bye\r\n")
                return
            self.wfile.write(b"+OK\r\n")


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", int(sys.argv[1])), Session)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        os.write(1, b"ready\n")
    except OSError:
        pass
    try:
        sys.stdin.read()
    finally:
        server.shutdown()


if __name__ == "__main__":
    main()
