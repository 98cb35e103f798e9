#!/usr/bin/env python3
"""A loopback HTTPS server for the download tests.

Usage: https_server.py CERT KEY PACKAGE PORT_FILE
Serves PACKAGE at /p/bin-utils/linux-x64/untrunc and a few broken answers:
  /missing     404
  /short       Content-Length larger than the body, then the connection closes
  /nolength    the body without a Content-Length
  /empty       Content-Length 0
  /redirect    302 to the package
  /redirect-http  302 to the package on a plain-http listener (whose port goes to PORT_FILE.http)
Writes the port it listens on to PORT_FILE; stops by itself after 120 seconds.
"""
import http.server
import ssl
import sys
import threading

cert, key, package, port_file = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(package, "rb") as f:
            body = f.read()
        if self.path == "/p/bin-utils/linux-x64/untrunc":
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/p/bin-utils/linux-x64/untrunc")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/redirect-http":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/p/bin-utils/linux-x64/untrunc" % plain.server_address[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", str(len(body) + 5000))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
        elif self.path == "/nolength":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
        elif self.path == "/empty":
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


# The same package over plain http, which the download must never take.
plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=plain.serve_forever, daemon=True).start()
with open(port_file + ".http", "w") as f:
    f.write(str(plain.server_address[1]))

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_file + ".part", port_file)
threading.Timer(120, server.shutdown).start()
server.serve_forever()
