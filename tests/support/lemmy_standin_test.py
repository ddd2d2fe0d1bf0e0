#!/usr/bin/env python3
"""Checks of the stand-in instance by itself, with http.client and ssl."""

import base64
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class StandInProcess:
    def __init__(self, scenario, direct=False):
        self.dir = tempfile.TemporaryDirectory(prefix="standin-test-")
        d = self.dir.name
        os.mkdir(os.path.join(d, "feeds"))
        with open(os.path.join(d, "scenario.json"), "w") as f:
            json.dump(scenario, f)
        self.log = os.path.join(d, "log.jsonl")
        ports = os.path.join(d, "ports.json")
        args = [sys.executable, os.path.join(HERE, "lemmy_standin.py"), "--scenario", os.path.join(d, "scenario.json"),
                "--log", self.log, "--ca", os.path.join(d, "ca.pem"), "--ports", ports,
                "--feeds", os.path.join(d, "feeds"), "--lifetime", "60"]
        if direct:
            args.append("--direct")
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 30
        while not os.path.exists(ports):
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("stand-in did not start")
            time.sleep(0.05)
        with open(ports) as f:
            info = json.load(f)
        self.port, self.feed_port = info["lemmy"], info["feeds"]
        self.ctx = ssl.create_default_context(cafile=os.path.join(d, "ca.pem"))
        self.feeds = os.path.join(d, "feeds")

    def tunnel(self, host="lemmy.test"):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.ctx, timeout=10)
        conn.set_tunnel(host, 443)
        return conn

    def requests(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stderr.close()
        self.dir.cleanup()


def call(conn, method, target, body=None):
    headers = {"Content-Type": "application/json"} if body is not None else {}
    conn.request(method, target, body=body, headers=headers)
    response = conn.getresponse()
    return response.status, response.read()


class StandInTest(unittest.TestCase):
    def start(self, scenario=None, direct=False):
        s = StandInProcess(scenario or {}, direct)
        self.addCleanup(s.close)
        return s

    def test_default_answers_through_one_tunnel(self):
        s = self.start()
        conn = s.tunnel()
        self.addCleanup(conn.close)
        status, body = call(conn, "POST", "/api/v3/user/login", b'{"username_or_email":"u","password":"p"}')
        self.assertEqual(status, 200)
        self.assertIsInstance(json.loads(body)["jwt"], str)
        status, body = call(conn, "GET", "/api/v3/community/list?auth=a+b%2Fc")
        views = json.loads(body)["communities"]
        self.assertEqual([v["community"]["name"] for v in views],
                         ["qivwebnovel", "qivprepub", "qivlightnovel", "qivmanga", "qivanime"])
        self.assertEqual(len(views[0]["community"]), 16)
        self.assertEqual(len(views[0]["counts"]), 11)
        self.assertEqual(views[3]["community"]["actor_id"], "https://lemmy.test/c/qivmanga")
        status, body = call(conn, "POST", "/api/v3/post", '{"name":"T\u00e9","community_id":5}'.encode())
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["post_view"]["post"]["community_id"], 5)

        log = s.requests()
        self.assertEqual([(r["method"], r["target"]) for r in log],
                         [("CONNECT", "lemmy.test:443"), ("POST", "/api/v3/user/login"),
                          ("GET", "/api/v3/community/list?auth=a+b%2Fc"), ("POST", "/api/v3/post")])
        self.assertEqual({r["conn"] for r in log}, {1})
        self.assertEqual(log[3]["tls"], 1)
        self.assertEqual(base64.b64decode(log[3]["body_b64"]), '{"name":"T\u00e9","community_id":5}'.encode())
        self.assertIn(["Content-Type", "application/json"], log[1]["headers"])

    def test_scripted_answers_in_order_last_repeated(self):
        s = self.start({
            "login": {"status": 401},
            "communities": [{"names": [[5, "qivmanga"], [9, "qivmanga", {"local": False}]]},
                            {"status": 400, "body": {"error": "not_logged_in"}}],
            "posts": [{"status": 404}, {"status": 200}],
        })
        conn = s.tunnel()
        self.addCleanup(conn.close)
        self.assertEqual(call(conn, "POST", "/api/v3/user/login", b"{}")[0], 401)
        first = json.loads(call(conn, "GET", "/api/v3/community/list?auth=x")[1])
        self.assertEqual([(v["community"]["id"], v["community"]["local"]) for v in first["communities"]],
                         [(5, True), (9, False)])
        for _ in range(2):
            self.assertEqual(call(conn, "GET", "/api/v3/community/list?auth=x"),
                             (400, b'{"error": "not_logged_in"}'))
        self.assertEqual([call(conn, "POST", "/api/v3/post", b"{}")[0] for _ in range(3)], [404, 200, 200])

    def test_refusals(self):
        s = self.start({"connect_status": 403})
        with self.assertRaises(OSError):
            call(s.tunnel(), "POST", "/api/v3/user/login", b"{}")
        s = self.start({"login": {"drop": True}})
        with self.assertRaises(http.client.RemoteDisconnected):
            call(s.tunnel(), "POST", "/api/v3/user/login", b"{}")

    def test_unreachable_after_posts(self):
        s = self.start({"unreachable_after_posts": 1})
        conn = s.tunnel()
        self.addCleanup(conn.close)
        self.assertEqual(call(conn, "POST", "/api/v3/post", b"{}")[0], 200)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            call(conn, "POST", "/api/v3/post", b"{}")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", s.port), timeout=5)

    def test_direct_mode_serves_https_for_localhost(self):
        s = self.start(direct=True)
        conn = http.client.HTTPSConnection("localhost", s.port, context=s.ctx, timeout=10)
        self.addCleanup(conn.close)
        self.assertEqual(call(conn, "POST", "/api/v3/user/login", b"{}")[0], 200)

    def test_feeds_with_content_type_sidecar(self):
        s = self.start()
        with open(os.path.join(s.feeds, "f.json"), "wb") as f:
            f.write(b'{"title":"\xe9"}')
        conn = http.client.HTTPConnection("127.0.0.1", s.feed_port, timeout=10)
        self.addCleanup(conn.close)
        conn.request("GET", "/f.json")
        r = conn.getresponse()
        self.assertEqual((r.status, r.getheader("Content-Type"), r.read()),
                         (200, "application/feed+json", b'{"title":"\xe9"}'))
        with open(os.path.join(s.feeds, "f.json.content-type"), "w") as f:
            f.write("application/json; charset=ISO-8859-1\n")
        conn.request("GET", "/f.json")
        r = conn.getresponse()
        self.assertEqual((r.status, r.getheader("Content-Type")), (200, "application/json; charset=ISO-8859-1"))
        r.read()
        conn.request("GET", "/missing.json")
        r = conn.getresponse()
        self.assertEqual((r.status, r.getheader("Content-Type")), (404, "text/html; charset=utf-8"))
        r.read()
        self.assertEqual([(r["server"], r["target"]) for r in s.requests()],
                         [("feeds", "/f.json"), ("feeds", "/f.json"), ("feeds", "/missing.json")])


if __name__ == "__main__":
    unittest.main()
