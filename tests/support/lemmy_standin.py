#!/usr/bin/env python3
"""A stand-in Lemmy instance for end-to-end runs of feedposter, plus a feed server.

It answers the three API calls the bot makes (login, community list, post
creation) with scripted answers, over HTTPS with a throwaway CA made at start.

Two ways to reach it:
  proxy mode (default): the port is an HTTP forward proxy that accepts
      `CONNECT <host>:443`, answers 200 and runs TLS inside the tunnel, so a
      bot built for https://lemmy.test reaches it through HTTPS_PROXY;
  --direct: the port serves HTTPS itself (for a bot built for
      https://localhost:PORT).

With --feeds DIR a second, plain-HTTP listener serves the files of DIR:
GET /NAME answers the bytes of DIR/NAME, with the Content-Type taken from
DIR/NAME.content-type when that file exists, else application/feed+json.
Files are read at each request, so a test may change them between cycles.

Every request received (CONNECT lines and feed requests included) is appended
to the --log JSONL file as it arrives, flushed, one object per line:
  seq, server ("lemmy" | "feeds"), conn (connection number), tls (TLS
  handshakes completed so far on the lemmy port), method, target, headers
  ([name, value] in order), body_b64 (exact bytes), body (the bytes as
  latin-1 text), watch (the text of the --watch file when the request
  arrived, or null).

Scenario file (JSON, every member optional; every answer may carry a
"delay" in seconds before it is sent):
  login:        {"status": 200, "body": <JSON value> | "raw": "<text>"}
                or {"drop": true} to close the connection without answering
  communities:  a list of answers like login's, used in order, the last one
                repeated; an answer may also be {"views": [...]} to wrap those
                CommunityView objects in a list response, or
                {"names": [[ID, NAME, {CommunitySafe overrides}?], ...]} for
                realistic communities of those ids and names
  posts:        a list of answers ({"status": N} alone gets a realistic body),
                used in order, the last one repeated
  connect_status: N; the proxy refuses every tunnel with this status
  unreachable_after_posts: N; the post request after the Nth is not
                answered: the listener and every open connection close, and
                the instance stays unreachable

When ready it writes {"lemmy": PORT, "feeds": PORT|null, "ca": PATH} to
--ports (atomically) and to the first line of stdout. It stops by itself
after --lifetime seconds and on SIGTERM. It binds 127.0.0.1 only.
Standard library only.
"""

import argparse
import base64
import copy
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

INSTANCE_HOST = "lemmy.test"
PUBLISHED = "2023-06-12T08:15:30.123456"


# ---------------------------------------------------------------- certificates

def make_certificates(workdir):
    """A CA and a leaf for lemmy.test, localhost and 127.0.0.1, made with the openssl CLI."""
    def run(*args):
        subprocess.run(["openssl", *args], cwd=workdir, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    with open(os.path.join(workdir, "ca.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:TRUE\n"
                "keyUsage=critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier=hash\n")
    with open(os.path.join(workdir, "leaf.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectKeyIdentifier=hash\n"
                "authorityKeyIdentifier=keyid,issuer\n"
                "subjectAltName=DNS:lemmy.test,DNS:localhost,IP:127.0.0.1\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-new", *ec, "-subj", "/CN=feedposter test CA", "-keyout", "ca.key", "-out", "ca.csr")
    run("x509", "-req", "-in", "ca.csr", "-signkey", "ca.key", "-days", "3",
        "-extfile", "ca.ext", "-out", "ca.pem")
    run("req", "-new", *ec, "-subj", "/CN=lemmy.test", "-keyout", "leaf.key", "-out", "leaf.csr")
    run("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", "leaf.ext", "-out", "leaf.pem")
    return os.path.join(workdir, "ca.pem"), os.path.join(workdir, "leaf.pem"), os.path.join(workdir, "leaf.key")


# ---------------------------------------------------------------- realistic bodies

def community_view(cid, name, title=None, **overrides):
    """A CommunityView with every member of CommunitySafe and CommunityAggregates."""
    community = {
        "id": cid,
        "name": name,
        "title": title or name,
        "description": f"Release announcements for {name}.",
        "removed": False,
        "published": PUBLISHED,
        "updated": None,
        "deleted": False,
        "nsfw": False,
        "actor_id": f"https://{INSTANCE_HOST}/c/{name}",
        "local": True,
        "icon": f"https://{INSTANCE_HOST}/pictrs/image/{name}-icon.png",
        "banner": None,
        "hidden": False,
        "posting_restricted_to_mods": False,
        "instance_id": 1,
    }
    community.update(overrides)
    counts = {
        "id": cid + 100,
        "community_id": cid,
        "subscribers": 1342,
        "posts": 587,
        "comments": 2311,
        "published": PUBLISHED,
        "users_active_day": 14,
        "users_active_week": 63,
        "users_active_month": 211,
        "users_active_half_year": 498,
        "hot_rank": 1728,
    }
    return {"community": community, "subscribed": "NotSubscribed", "blocked": False, "counts": counts}


DEFAULT_VIEWS = [
    community_view(2, "qivwebnovel", "Web Novels"),
    community_view(3, "qivprepub", "Pre-publication"),
    community_view(4, "qivlightnovel", "Light Novels"),
    community_view(5, "qivmanga", "Manga"),
    community_view(6, "qivanime", "Anime"),
]

next_post_id = [1000]


def post_response(create_post):
    """The response of a successful post creation, shaped after the request."""
    next_post_id[0] += 1
    pid = next_post_id[0]
    cid = create_post.get("community_id", 0) if isinstance(create_post, dict) else 0
    post = {
        "id": pid,
        "name": create_post.get("name") if isinstance(create_post, dict) else None,
        "url": create_post.get("url") if isinstance(create_post, dict) else None,
        "body": create_post.get("body") if isinstance(create_post, dict) else None,
        "creator_id": 7,
        "community_id": cid,
        "removed": False,
        "locked": False,
        "published": time.strftime("%Y-%m-%dT%H:%M:%S.000000", time.gmtime()),
        "updated": None,
        "deleted": False,
        "nsfw": False,
        "embed_title": None,
        "embed_description": None,
        "embed_video_url": None,
        "thumbnail_url": None,
        "ap_id": f"https://{INSTANCE_HOST}/post/{pid}",
        "local": True,
        "language_id": 37,
        "featured_community": False,
        "featured_local": False,
    }
    return {"post_view": {
        "post": post,
        "creator": {"id": 7, "name": "feedbot", "display_name": None, "avatar": None, "banned": False,
                    "published": PUBLISHED, "updated": None, "actor_id": f"https://{INSTANCE_HOST}/u/feedbot",
                    "bio": None, "local": True, "banner": None, "deleted": False, "inbox_url":
                    f"https://{INSTANCE_HOST}/u/feedbot/inbox", "shared_inbox_url":
                    f"https://{INSTANCE_HOST}/inbox", "matrix_user_id": None, "admin": False,
                    "bot_account": True, "ban_expires": None, "instance_id": 1},
        "community": copy.deepcopy(DEFAULT_VIEWS[0]["community"]) | {"id": cid},
        "creator_banned_from_community": False,
        "counts": {"id": pid, "post_id": pid, "comments": 0, "score": 1, "upvotes": 1, "downvotes": 0,
                   "published": post["published"], "newest_comment_time_necro": post["published"],
                   "newest_comment_time": post["published"], "featured_community": False,
                   "featured_local": False, "hot_rank": 1728, "hot_rank_active": 1728},
        "subscribed": "NotSubscribed",
        "saved": False,
        "read": False,
        "creator_blocked": False,
        "my_vote": 1,
        "unread_comments": 0,
    }}


ERROR_BODIES = {400: "bad_request", 401: "not_logged_in", 403: "not_a_mod_or_admin",
                404: "couldnt_find_community", 429: "rate_limit_error", 500: "unknown"}

REASONS = {200: "OK", 201: "Created", 204: "No Content", 400: "Bad Request", 401: "Unauthorized",
           403: "Forbidden", 404: "Not Found", 429: "Too Many Requests", 500: "Internal Server Error",
           502: "Bad Gateway", 503: "Service Unavailable"}


def answer_bytes(answer, default_body):
    """(status, body bytes) of a scripted answer, after its "delay" in seconds."""
    time.sleep(answer.get("delay", 0))
    status = answer.get("status", 200)
    if "raw" in answer:
        return status, answer["raw"].encode("utf-8")
    if "names" in answer:
        views = [community_view(n[0], n[1], None, **(n[2] if len(n) > 2 else {})) for n in answer["names"]]
        return status, json.dumps({"communities": views}).encode()
    if "views" in answer:
        return status, json.dumps({"communities": answer["views"]}).encode()
    if "body" in answer:
        return status, json.dumps(answer["body"]).encode()
    if status != 200:
        return status, json.dumps({"error": ERROR_BODIES.get(status, "unknown")}).encode()
    return status, json.dumps(default_body()).encode()


# ---------------------------------------------------------------- server state

class StandIn:
    def __init__(self, args):
        self.args = args
        self.scenario = {}
        if args.scenario:
            with open(args.scenario) as f:
                self.scenario = json.load(f)
        self.lock = threading.Lock()
        self.seq = 0
        self.conn_count = 0
        self.tls_count = 0
        self.list_calls = 0
        self.post_calls = 0
        self.closed = False
        self.open_socks = set()
        self.log = open(args.log, "a") if args.log else None

    # -- request log
    def record(self, server, conn, method, target, headers, body):
        watch = None
        if self.args.watch:
            try:
                with open(self.args.watch, "rb") as f:
                    watch = f.read().decode("utf-8", "replace")
            except OSError:
                watch = None
        with self.lock:
            self.seq += 1
            entry = {"seq": self.seq, "server": server, "conn": conn, "tls": self.tls_count,
                     "method": method, "target": target, "headers": headers,
                     "body_b64": base64.b64encode(body).decode(), "body": body.decode("latin-1"),
                     "watch": watch, "time": time.time()}
            if self.log:
                self.log.write(json.dumps(entry) + "\n")
                self.log.flush()

    def new_conn(self, sock):
        with self.lock:
            self.conn_count += 1
            self.open_socks.add(sock)
            return self.conn_count

    def forget(self, sock):
        with self.lock:
            self.open_socks.discard(sock)

    # -- the API
    def api_answer(self, method, target, body):
        """(status, body bytes, close) for one API request; status None = drop the connection."""
        path = target.split("?", 1)[0]
        if method == "POST" and path == "/api/v3/user/login":
            answer = self.scenario.get("login", {"status": 200})
            if answer.get("drop"):
                return None, b"", True
            status, data = answer_bytes(answer, lambda: {
                "jwt": "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjcsImlzcyI6ImxlbW15LnRlc3QifQ.c2lnbmF0dXJl",
                "registration_created": False, "verify_email_sent": False})
            return status, data, False
        if method == "GET" and path == "/api/v3/community/list":
            answers = self.scenario.get("communities", [{"status": 200}])
            with self.lock:
                answer = answers[min(self.list_calls, len(answers) - 1)]
                self.list_calls += 1
            if answer.get("drop"):
                return None, b"", True
            status, data = answer_bytes(answer, lambda: {"communities": DEFAULT_VIEWS})
            return status, data, False
        if method == "POST" and path == "/api/v3/post":
            answers = self.scenario.get("posts", [{"status": 200}])
            with self.lock:
                answer = answers[min(self.post_calls, len(answers) - 1)]
                self.post_calls += 1
                n = self.post_calls
            limit = self.scenario.get("unreachable_after_posts")
            if limit is not None and n > limit:
                self.become_unreachable()
                return None, b"", True
            if answer.get("drop"):
                return None, b"", True
            try:
                request = json.loads(body)
            except ValueError:
                request = {}
            status, data = answer_bytes(answer, lambda: post_response(request))
            return status, data, False
        return 404, b"404: FileNotFound", False

    def become_unreachable(self):
        with self.lock:
            self.closed = True
            socks = list(self.open_socks)
        # shutdown() wakes the thread blocked in accept() and stops listening;
        # close() alone would leave the port open while accept() waits.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.listener.close()
        except OSError:
            pass
        for s in socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                s.close()
            except OSError:
                pass


# ---------------------------------------------------------------- HTTP/1.1 plumbing

class Reader:
    """Buffered reads of request heads and bodies from a socket (plain or TLS)."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.buf += data

    def head(self):
        while b"\r\n\r\n" not in self.buf:
            if len(self.buf) > 1 << 20:
                raise EOFError
            self._fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, _version = (lines[0].split(" ", 2) + ["", ""])[:3]
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append([name, value.strip()])
        return method, target, headers

    def body(self, headers):
        length = 0
        chunked = False
        for name, value in headers:
            if name.lower() == "content-length":
                length = int(value)
            if name.lower() == "transfer-encoding" and "chunked" in value.lower():
                chunked = True
        if chunked:
            out = b""
            while True:
                while b"\r\n" not in self.buf:
                    self._fill()
                size_line, self.buf = self.buf.split(b"\r\n", 1)
                size = int(size_line.split(b";")[0], 16)
                while len(self.buf) < size + 2:
                    self._fill()
                out += self.buf[:size]
                self.buf = self.buf[size + 2:]
                if size == 0:
                    return out
        while len(self.buf) < length:
            self._fill()
        data, self.buf = self.buf[:length], self.buf[length:]
        return data


def send_response(sock, status, body, content_type, extra=()):
    head = [f"HTTP/1.1 {status} {REASONS.get(status, 'Status')}",
            f"Content-Type: {content_type}",
            f"Content-Length: {len(body)}",
            "Connection: keep-alive",
            time.strftime("Date: %a, %d %b %Y %H:%M:%S GMT", time.gmtime()),
            *extra]
    sock.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)


def header_value(headers, wanted):
    for name, value in headers:
        if name.lower() == wanted:
            return value
    return None


def serve_api(state, sock, conn, reader):
    """Serves API requests on an established (TLS) connection until it closes."""
    while True:
        method, target, headers = reader.head()
        body = reader.body(headers)
        state.record("lemmy", conn, method, target, headers, body)
        status, data, close = state.api_answer(method, target, body)
        if status is None:
            return
        ctype = "application/json" if data[:1] in (b"{", b"[") else "text/plain; charset=utf-8"
        send_response(sock, status, data, ctype, ["Vary: Origin", "Access-Control-Allow-Origin: *"])
        if close:
            return
        if (header_value(headers, "connection") or "").lower() == "close":
            return


def tls_wrap(state, raw):
    tls = state.tls_context.wrap_socket(raw, server_side=True)
    with state.lock:
        state.tls_count += 1
        state.open_socks.add(tls)
    return tls


def handle_lemmy(state, raw):
    conn = state.new_conn(raw)
    sock = raw
    try:
        raw.settimeout(state.args.idle)
        if state.args.direct:
            sock = tls_wrap(state, raw)
            serve_api(state, sock, conn, Reader(sock))
            return
        reader = Reader(raw)
        method, target, headers = reader.head()
        state.record("lemmy", conn, method, target, headers, b"")
        if method != "CONNECT":
            send_response(raw, 405, b"this proxy only tunnels\n", "text/plain")
            return
        refused = state.scenario.get("connect_status")
        if refused:
            send_response(raw, refused, b"tunnel refused\n", "text/plain", ["Connection: close"])
            return
        raw.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if reader.buf:
            return  # a client must wait for the 200 before TLS
        sock = tls_wrap(state, raw)
        serve_api(state, sock, conn, Reader(sock))
    except (EOFError, OSError, ssl.SSLError, ValueError):
        pass
    finally:
        state.forget(raw)
        state.forget(sock)
        try:
            sock.close()
        except OSError:
            pass


def handle_feed(state, sock):
    conn = state.new_conn(sock)
    try:
        sock.settimeout(state.args.idle)
        reader = Reader(sock)
        while True:
            method, target, headers = reader.head()
            body = reader.body(headers)
            state.record("feeds", conn, method, target, headers, body)
            name = target.split("?", 1)[0].lstrip("/")
            path = os.path.join(state.args.feeds, name)
            if "/" in name or name.startswith(".") or not os.path.isfile(path):
                send_response(sock, 404, b"<html><body><h1>404 Not Found</h1></body></html>",
                              "text/html; charset=utf-8")
                continue
            with open(path, "rb") as f:
                data = f.read()
            ctype = "application/feed+json"
            if os.path.isfile(path + ".content-type"):
                with open(path + ".content-type") as f:
                    ctype = f.read().strip()
            send_response(sock, 200, data, ctype)
    except (EOFError, OSError, ValueError):
        pass
    finally:
        state.forget(sock)
        try:
            sock.close()
        except OSError:
            pass


def accept_loop(state, listener, handler):
    while True:
        try:
            sock, _ = listener.accept()
        except OSError:
            if state.closed or listener.fileno() < 0:
                return
            continue
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=handler, args=(state, sock), daemon=True).start()


def bind(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(64)
    return s


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenario", help="scripted answers (JSON)")
    parser.add_argument("--log", help="JSONL file that receives every request")
    parser.add_argument("--ca", help="where to write the CA certificate (PEM)")
    parser.add_argument("--ports", help="where to write the ports (JSON) when ready")
    parser.add_argument("--feeds", help="serve the files of this folder over plain HTTP")
    parser.add_argument("--watch", help="a file whose text each logged request records")
    parser.add_argument("--direct", action="store_true", help="serve HTTPS directly, no proxy step")
    parser.add_argument("--port", type=int, default=0, help="port of the instance (default: ephemeral)")
    parser.add_argument("--feed-port", type=int, default=0, help="port of the feed server")
    parser.add_argument("--lifetime", type=float, default=300.0, help="seconds until it stops by itself")
    parser.add_argument("--idle", type=float, default=120.0, help="idle time limit of a connection")
    args = parser.parse_args()

    # Stop by itself: after the lifetime and on SIGTERM, whatever the threads do.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    timer = threading.Timer(args.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()

    certdir = tempfile.mkdtemp(prefix="lemmy-standin-")
    ca, leaf, key = make_certificates(certdir)
    if args.ca:
        shutil.copyfile(ca, args.ca + ".tmp")
        os.replace(args.ca + ".tmp", args.ca)
    state = StandIn(args)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(leaf, key)
    state.tls_context = ctx

    state.listener = bind(args.port)
    lemmy_port = state.listener.getsockname()[1]
    threading.Thread(target=accept_loop, args=(state, state.listener, handle_lemmy), daemon=True).start()
    feed_port = None
    if args.feeds:
        feed_listener = bind(args.feed_port)
        feed_port = feed_listener.getsockname()[1]
        threading.Thread(target=accept_loop, args=(state, feed_listener, handle_feed), daemon=True).start()

    ports = json.dumps({"lemmy": lemmy_port, "feeds": feed_port, "ca": args.ca})
    if args.ports:
        with open(args.ports + ".tmp", "w") as f:
            f.write(ports + "\n")
        os.replace(args.ports + ".tmp", args.ports)
    print(ports, flush=True)
    shutil.rmtree(certdir, ignore_errors=True)

    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
