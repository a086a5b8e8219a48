#!/usr/bin/env python3
"""An HTTPS server for the updater's tests, with a route per way an update source can
misbehave. Writes its port to --port-file once it listens.

  /files/NAME          the file under --root, with its length
  /nolength/NAME       the file without a length (the connection's end ends it)
  /liar/NAME           the whole file under a length 100 bytes shorter
  /slow/NAME           the file with its length, pausing 2 s after its first 256 KiB
  /status/CODE         that status
  /stall               never answers
  /huge                1 GiB of zeros, with its length
  /huge-nolength       zeros without end and without a length
  /to-http/PATH        a redirect to PATH over plain http
  /to-https/PATH       a redirect to PATH on this server
"""
import argparse
import http.server
import os
import ssl
import sys
import time

CHUNK = b"\0" * 65536


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.command, self.path))

    def do_HEAD(self):
        self.route(body=False)

    def do_GET(self):
        self.route(body=True)

    def route(self, body):
        path = self.path
        try:
            if path.startswith("/files/"):
                return self.send_file(path[7:], body, length_delta=0)
            if path.startswith("/nolength/"):
                return self.send_file(path[10:], body, length_delta=None)
            if path.startswith("/liar/"):
                return self.send_file(path[6:], body, length_delta=-100)
            if path.startswith("/slow/"):
                return self.send_file(path[6:], body, length_delta=0, pause_after=256 * 1024)
            if path.startswith("/status/"):
                return self.send_text(int(path[8:]), b"status\n", body)
            if path == "/stall":
                time.sleep(3600)
                return
            if path == "/huge":
                return self.send_zeros(body, 1 << 30)
            if path == "/huge-nolength":
                return self.send_zeros(body, None)
            if path.startswith("/to-http/"):
                return self.redirect("http://127.0.0.1:%d/%s" % (self.server.server_port, path[9:]))
            if path.startswith("/to-https/"):
                return self.redirect("/" + path[10:])
            self.send_text(404, b"not found\n", body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def send_text(self, status, data, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if body:
            self.wfile.write(data)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_file(self, name, body, length_delta, pause_after=None):
        target = os.path.join(self.server.root, os.path.basename(name))
        if not os.path.isfile(target):
            return self.send_text(404, b"not found\n", body)
        with open(target, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json" if name.endswith(".json") else "application/octet-stream")
        if length_delta is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(max(0, len(data) + length_delta)))
        self.end_headers()
        if not body:
            return
        for i in range(0, len(data), 65536):
            self.wfile.write(data[i:i + 65536])
            self.wfile.flush()
            if pause_after is not None and i + 65536 == pause_after:
                time.sleep(2)

    def send_zeros(self, body, length):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if length is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        sent = 0
        while body and (length is None or sent < length):
            self.wfile.write(CHUNK)
            sent += len(CHUNK)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def get_request(self):
        sock, address = super().get_request()
        # The handshake happens in the request's thread, so a client that gives up on the
        # certificate holds nothing up.
        return self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root = args.root
    server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(args.cert, args.key)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_port))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
