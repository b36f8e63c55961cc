#!/usr/bin/python3
"""tls_front.py CERTIFICATE KEY BACKEND_PORT

Takes TLS connections on an ephemeral port of 127.0.0.1, prints that port on a line of
its own, and relays each connection's bytes in the clear to 127.0.0.1:BACKEND_PORT and
back, so that a plain test server answers for an https address. Ends when descriptor 3,
the read end of a pipe the test holds, reaches its end.
"""
import os
import socket
import ssl
import sys
import threading


def pump(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                return
            target.sendall(data)
    except OSError:
        return


def relay(context, connection, backend_port):
    try:
        secure = context.wrap_socket(connection, server_side=True)
    except (ssl.SSLError, OSError):
        connection.close()
        return
    try:
        backend = socket.create_connection(("127.0.0.1", backend_port))
    except OSError:
        secure.close()
        return
    threading.Thread(target=pump, args=(secure, backend), daemon=True).start()
    pump(backend, secure)
    # The backend's answer is over: so is the connection (its end tells a cut answer).
    for end in (secure, backend):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        end.close()


def main():
    certificate, key, backend_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)

    def end_with_the_test():
        while os.read(3, 4096):
            pass
        os._exit(0)

    threading.Thread(target=end_with_the_test, daemon=True).start()
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=relay, args=(context, connection, backend_port), daemon=True).start()


main()
