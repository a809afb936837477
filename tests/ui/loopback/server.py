#!/usr/bin/python3
"""HTTPS server on 127.0.0.1 for the download tests.

Serves the files of ROOT. Paths starting with /status/N/ answer status N; /drop/ sends the
headers of the whole file and half its body, then closes the connection; /stall/ answers
nothing until the client goes, then logs "CLOSED <path>"; /drip/ sends the body a byte every
0.3 s and logs "CLOSED <path>" when the client goes first; /gzip/ drips the same way, the body
gzip-compressed when the request accepts gzip; /hold/P answers once ROOT/P exists;
/redirect/HOST:PORT/P answers 302 to https://HOST:PORT/P. If-Modified-Since
is honoured. Every request is appended to LOG as "GET <path> <If-Modified-Since or ->".
The server ends by itself after LIFETIME seconds.
"""
import argparse
import email.utils
import gzip
import http.server
import os
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def do_GET(self):
            since = self.headers.get("If-Modified-Since")
            with log_lock, open(args.log, "a") as log:
                log.write("GET %s %s\n" % (self.path, since or "-"))
            path = self.path.split("?", 1)[0]
            status = 200
            drop = stall = drip = compress = False
            if path.startswith("/redirect/"):
                _, _, authority, rest = path.split("/", 3)
                self.send_response(302)
                self.send_header("Location", "https://%s/%s" % (authority, rest))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path.startswith("/hold/"):
                path = path[len("/hold"):]
                while not os.path.isfile(os.path.join(args.root, path.lstrip("/"))):
                    time.sleep(0.1)
            if path.startswith("/stall/"):
                stall, path = True, path[len("/stall"):]
            elif path.startswith("/status/"):
                _, _, code, path = path.split("/", 3)
                status, path = int(code), "/" + path
            elif path.startswith("/drip/"):
                drip, path = True, path[len("/drip"):]
            elif path.startswith("/gzip/"):
                drip, path = True, path[len("/gzip"):]
                compress = "gzip" in self.headers.get("Accept-Encoding", "")
            elif path.startswith("/drop/"):
                drop, path = True, path[len("/drop"):]
            local = os.path.join(args.root, path.lstrip("/"))
            if status == 200 and not os.path.isfile(local):
                status = 404
            if status != 200:
                return self.answer(status, b"no\n")
            mtime = int(os.path.getmtime(local))
            if since and not drop:
                try:
                    if mtime <= email.utils.parsedate_to_datetime(since).timestamp():
                        return self.answer(304, None)
                except (TypeError, ValueError):
                    pass
            with open(local, "rb") as f:
                body = f.read()
            if compress:
                body = gzip.compress(body)
            self.send_response(200)
            if compress:
                self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Last-Modified", email.utils.formatdate(mtime, usegmt=True))
            if stall:
                self.connection.settimeout(1)
                while True:
                    try:
                        if not self.connection.recv(1):
                            break
                    except TimeoutError:
                        continue
                    except OSError:
                        break
                with log_lock, open(args.log, "a") as log:
                    log.write("CLOSED %s\n" % self.path)
                self.close_connection = True
                return
            self.end_headers()
            if drip:
                try:
                    for k in range(len(body)):
                        self.wfile.write(body[k : k + 1])
                        self.wfile.flush()
                        time.sleep(0.3)
                except OSError:
                    with log_lock, open(args.log, "a") as log:
                        log.write("CLOSED %s\n" % self.path)
                self.close_connection = True
                return
            if drop:
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            self.wfile.write(body)

        def answer(self, status, body):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body or b"")))
            self.end_headers()
            if body:
                self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Timer(args.lifetime, server.shutdown).start()
    with open(args.port_file + ".new", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".new", args.port_file)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
