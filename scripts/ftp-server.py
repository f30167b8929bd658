#!/usr/bin/python3
"""A throw-away FTP server for tests and the demo: one user, one root folder, loopback only.

With --tls-cert/--tls-key it offers explicit FTPS (AUTH TLS) but does not require it.
"""
import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--log")
    args = ap.parse_args()

    handler = FTPHandler
    if args.tls_cert:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class HandshakeFirstDTPHandler(TLS_DTPHandler):
            # curl starts the TLS handshake of a passive data connection before it sends the
            # transfer command; pyftpdlib would take the handshake bytes for a disconnect.
            def readable(self):
                return self._ssl_accepting or super().readable()

        handler = TLS_FTPHandler
        handler.dtp_handler = HandshakeFirstDTPHandler
        handler.certfile = args.tls_cert
        handler.keyfile = args.tls_key
        handler.tls_control_required = False
        handler.tls_data_required = False
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    handler.authorizer = authorizer
    handler.passive_ports = None
    handler.permit_foreign_addresses = False
    logging.basicConfig(filename=args.log, level=logging.INFO if args.log else logging.WARNING)
    server = FTPServer((args.host, args.port), handler)
    server.max_cons = 64
    server.serve_forever()


if __name__ == "__main__":
    main()
