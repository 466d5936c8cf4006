"""The listening side shared by the test proxies: one upstream connection per client, the
bytes of each direction pumped on a thread of their own."""
import socket
import threading


def close_pair(pair):
    for s in pair:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(listen_port, upstream_port, from_server, from_client):
    """Accepts clients for ever; from_server(src, dst, pair) and from_client(src, dst, pair)
    pump one direction each (pair is the client and upstream sockets)."""
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", listen_port))
    srv.listen(5)
    print("ready", flush=True)
    while True:
        client, _ = srv.accept()
        upstream = socket.create_connection(("127.0.0.1", upstream_port))
        pair = (client, upstream)
        threading.Thread(target=from_server, args=(upstream, client, pair), daemon=True).start()
        threading.Thread(target=from_client, args=(client, upstream, pair), daemon=True).start()
