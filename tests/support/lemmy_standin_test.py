#!/usr/bin/env python3
"""Checks of the stand-in instance by itself, with http.client and ssl."""

import base64
import hmac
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
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))


class StandInProcess:
    def __init__(self, scenario, direct=False, options=()):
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
        args += list(options)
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


def call(conn, method, target, body=None, token=None):
    headers = {"Content-Type": "application/json"} if body is not None else {}
    if token is not None:
        headers["Authorization"] = f"Bearer {token}"
    conn.request(method, target, body=body, headers=headers)
    response = conn.getresponse()
    return response.status, response.read()


class StandInTest(unittest.TestCase):
    def start(self, scenario=None, direct=False, options=()):
        s = StandInProcess(scenario or {}, direct, options)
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

    def test_feeds_content_type_by_extension(self):
        s = self.start()
        conn = http.client.HTTPConnection("127.0.0.1", s.feed_port, timeout=10)
        self.addCleanup(conn.close)
        for name, ctype in [("a.rss", "application/rss+xml"), ("a.atom", "application/atom+xml"),
                            ("a.xml", "application/xml"), ("a.rdf", "application/rdf+xml"),
                            ("a.html", "text/html; charset=utf-8"), ("a.feed", "application/feed+json")]:
            with open(os.path.join(s.feeds, name), "wb") as f:
                f.write(b"<x/>")
            conn.request("GET", "/" + name)
            r = conn.getresponse()
            self.assertEqual((r.status, r.getheader("Content-Type"), r.read()), (200, ctype, b"<x/>"), name)


V019 = ["--lemmy-version", "0.19"]
COMMUNITY_MEMBERS = {"id", "name", "title", "description", "removed", "published", "deleted", "nsfw", "actor_id",
                     "local", "icon", "hidden", "posting_restricted_to_mods", "instance_id", "visibility"}


class Lemmy019Test(unittest.TestCase):
    def start(self, scenario=None, options=()):
        s = StandInProcess(scenario or {}, False, [*V019, *options])
        self.addCleanup(s.close)
        conn = s.tunnel()
        self.addCleanup(conn.close)
        return s, conn

    def login(self, conn):
        status, body = call(conn, "POST", "/api/v3/user/login", b'{"username_or_email":"u","password":"p"}')
        self.assertEqual(status, 200, body)
        return json.loads(body)["jwt"]

    def names(self, conn, target, token=None):
        status, body = call(conn, "GET", target, token=token)
        self.assertEqual(status, 200, body)
        return [v["community"]["name"] for v in json.loads(body)["communities"]]

    def test_token_only_from_the_authorization_header(self):
        s, conn = self.start({"directory": [[5, "qivmanga", {"subscribed": "Subscribed"}]]})
        token = self.login(conn)
        self.assertNotEqual(token, self.login(conn))  # a new token per login
        post = json.dumps({"name": "Chapter 12", "community_id": 5, "auth": token}).encode()
        cases = [  # (token header, query auth, expected status, body error or None)
            (None, "", 401, "incorrect_login"),
            ("not-a-token", "", 401, "incorrect_login"),
            (token, "", 200, None),
        ]
        for header, _, status, error in cases:
            with self.subTest(header=header):
                got_status, body = call(conn, "POST", "/api/v3/post", post, token=header)
                self.assertEqual(got_status, status, body)
                if error:
                    self.assertEqual(body, b'{"error":"' + error.encode() + b'"}')
                else:
                    self.assertEqual(json.loads(body)["post_view"]["post"]["community_id"], 5)
        # The list answers an anonymous caller (the auth parameter counts for nothing) and the logged-in one.
        for header, auth, subscribed in [(None, "?auth=" + token, "NotSubscribed"), (token, "", "Subscribed")]:
            with self.subTest(list_header=header):
                status, body = call(conn, "GET", "/api/v3/community/list" + auth, token=header)
                self.assertEqual(json.loads(body)["communities"][0]["subscribed"], subscribed)

    def test_site_gives_the_account_only_for_a_good_token(self):
        s, conn = self.start({"account": {"username": "Bot", "password": "p"},
                              "languages": [[0, "und", "Undetermined"], [32, "de", "Deutsch"]]})
        status, body = call(conn, "POST", "/api/v3/user/login", b'{"username_or_email":"bot","password":"p"}')
        token = json.loads(body)["jwt"]
        for header, person in [(None, None), ("not-a-token", None), (token, {"id": 7, "name": "Bot"})]:
            with self.subTest(header=header):
                status, body = call(conn, "GET", "/api/v3/site", token=header)
                self.assertEqual(status, 200, body)
                site = json.loads(body)
                self.assertEqual([(l["id"], l["code"]) for l in site["all_languages"]], [(0, "und"), (32, "de")])
                got = site.get("my_user", {}).get("local_user_view", {}).get("person")
                self.assertEqual(got and {"id": got["id"], "name": got["name"]}, person)

    def test_list_pages_limits_and_types(self):
        s, conn = self.start({"directory": [[2, "qivwebnovel"], [9, "qivmanga", {"local": False}],
                                            [5, "qivmanga"], [7, "gone", {"deleted": True}],
                                            [8, "adult", {"nsfw": True}], [10, "secret", {"hidden": True}]]},
                             ["--filler-communities", "12"])
        fillers = [f"filler_{i:03d}" for i in range(1, 13)]
        lst = "/api/v3/community/list"
        self.assertEqual(self.names(conn, lst), fillers[:10])
        self.assertEqual(self.names(conn, lst + "?page=2"), fillers[10:] + ["qivwebnovel", "qivmanga", "qivmanga"])
        self.assertEqual(self.names(conn, lst + "?page=2&type_=Local"), fillers[10:] + ["qivwebnovel", "qivmanga"])
        self.assertEqual(self.names(conn, lst + "?limit=50&type_=All")[-3:], ["qivwebnovel", "qivmanga", "qivmanga"])
        self.assertEqual(self.names(conn, lst + "?limit=50&show_nsfw=true")[-1], "adult")
        self.assertEqual(self.names(conn, lst + "?page=3&limit=7"), ["qivmanga"])
        self.assertEqual(self.names(conn, lst + "?page=4&limit=5"), [])
        status, body = call(conn, "GET", lst + "?limit=50&type_=All")
        federated = json.loads(body)["communities"][13]["community"]
        self.assertEqual((federated["id"], federated["local"], federated["actor_id"]),
                         (9, False, "https://elsewhere.example/c/qivmanga"))
        self.assertEqual(set(federated), COMMUNITY_MEMBERS)
        refused = [  # (query, status, body)
            ("?limit=51", 400, b'{"error":"unknown","message":"Fetch limit is > 50"}'),
            ("?limit=0", 400, b'{"error":"unknown","message":"Fetch limit is > 50"}'),
            ("?page=0", 400, b'{"error":"unknown","message":"Page is < 1"}'),
            ("?limit=ten", 400,
             b'{"error":"unknown","message":"Query deserialize error: invalid digit found in string"}'),
        ]
        for query, status, body in refused:
            with self.subTest(query=query):
                self.assertEqual(call(conn, "GET", lst + query), (status, body))
        status, body = call(conn, "GET", lst + "?type_=Everything")
        self.assertEqual(status, 400)
        self.assertTrue(json.loads(body)["message"].startswith("Query deserialize error: unknown variant `Everything`"),
                        body)

    def test_community_by_name(self):
        s, conn = self.start({"directory": [[5, "qivmanga"], [9, "qivanime", {"local": False}],
                                            [7, "gone", {"removed": True}]]})
        status, body = call(conn, "GET", "/api/v3/community?name=qivmanga")
        self.assertEqual(status, 200, body)
        response = json.loads(body)
        self.assertEqual(list(response), ["community_view", "moderators", "discussion_languages"])
        view = response["community_view"]
        self.assertEqual(list(view), ["community", "subscribed", "blocked", "counts", "banned_from_community"])
        self.assertEqual(set(view["community"]), COMMUNITY_MEMBERS)
        self.assertEqual((view["community"]["id"], view["banned_from_community"], view["counts"]["community_id"]),
                         (5, False, 5))
        self.assertEqual(json.loads(call(conn, "GET", "/api/v3/community?name=QivManga")[1])
                         ["community_view"]["community"]["id"], 5)
        self.assertEqual(json.loads(call(conn, "GET", "/api/v3/community?id=5")[1])
                         ["community_view"]["community"]["name"], "qivmanga")
        federated = json.loads(call(conn, "GET", "/api/v3/community?name=qivanime@elsewhere.example")[1])
        self.assertEqual((federated["community_view"]["community"]["id"], federated["site"]["actor_id"]),
                         (9, "https://elsewhere.example/"))
        refused = [  # (query, status, body)
            ("?name=qivanime", 404, b'{"error":"couldnt_find_community"}'),  # federated: needs its host
            ("?name=qivlightnovel", 404, b'{"error":"couldnt_find_community"}'),
            ("?name=gone", 400, b'{"error":"couldnt_find_community"}'),  # removed
            ("?id=404", 404, b'{"error":"couldnt_find_community"}'),
            ("", 400, b'{"error":"no_id_given"}'),
        ]
        for query, status, body in refused:
            with self.subTest(query=query):
                self.assertEqual(call(conn, "GET", "/api/v3/community" + query), (status, body))

    def test_post_rate_limit_refills(self):
        s, conn = self.start(options=["--post-limit", "2", "--post-window", "1.2"])
        token = self.login(conn)
        post = b'{"name":"Chapter 12","community_id":5}'
        statuses = [call(conn, "POST", "/api/v3/post", post, token=token) for _ in range(3)]
        self.assertEqual([st for st, _ in statuses], [200, 200, 400])
        self.assertEqual(statuses[2][1], b'{"error":"rate_limit_error"}')
        # A request without a token takes a token of the bucket as well: the limit comes first.
        self.assertEqual(call(conn, "POST", "/api/v3/post", post), (400, b'{"error":"rate_limit_error"}'))
        time.sleep(0.7)  # one post refilled (2 per 1.2 s)
        self.assertEqual(call(conn, "POST", "/api/v3/post", post, token=token)[0], 200)
        self.assertEqual(call(conn, "POST", "/api/v3/post", post, token=token)[0], 400)

    def test_login_limit_and_default_post_limit(self):
        s, conn = self.start(options=["--login-limit", "3"])
        tokens = [self.login(conn) for _ in range(3)]
        self.assertEqual(call(conn, "POST", "/api/v3/user/login", b"{}"), (400, b'{"error":"rate_limit_error"}'))
        # Tokens handed out before the limit stay good; posts default to 6 per 600 s.
        statuses = [call(conn, "POST", "/api/v3/post", b'{"name":"Chapter 1","community_id":2}', token=tokens[0])[0]
                    for _ in range(7)]
        self.assertEqual(statuses, [200] * 6 + [400])
        self.assertEqual(self.names(conn, "/api/v3/community/list", token=tokens[2]),
                         ["qivwebnovel", "qivprepub", "qivlightnovel", "qivmanga", "qivanime"])

    def test_scripted_answers_after_the_checks(self):
        s, conn = self.start({"login": {"status": 200, "body": {"jwt": "scripted.jwt.token"}},
                              "posts": [{"status": 500}, {"status": 200}]})
        self.assertEqual(self.login(conn), "scripted.jwt.token")
        post = b'{"name":"Chapter 1","community_id":2}'
        self.assertEqual(call(conn, "POST", "/api/v3/post", post)[0], 401)  # refused before the script
        self.assertEqual(call(conn, "POST", "/api/v3/post", post, token="scripted.jwt.token"),
                         (500, b'{"error":"unknown"}'))
        self.assertEqual(call(conn, "POST", "/api/v3/post", post, token="scripted.jwt.token")[0], 200)


def has_null(value):
    if isinstance(value, dict):
        return any(v is None or has_null(v) for v in value.values())
    return isinstance(value, list) and any(v is None or has_null(v) for v in value)


def post_json(name="Chapter 12", community_id=2, **members):
    return json.dumps({"name": name, "community_id": community_id, **members}).encode()


ACCOUNT = {"username": "feedbot", "password": "s3cret pass"}
LOGIN = json.dumps({"username_or_email": "feedbot", "password": "s3cret pass"}).encode()
LONG_URL = "https://x.example/" + "a" * (2000 - len("https://x.example/"))
UNKNOWN = "unknown"  # the code of errors that are not Lemmy's own; their message is checked by its start

# (case, method, target, body, token, 0.19 answer, 1.0 answer or None when it is 0.19's plus "cause").
# An answer is (status, code or None for a success, message prefix or None); token is "good", "bad" or None.
ROWS = [
    ("lookup of an unknown name", "GET", "/api/v3/community?name=nosuch", None, None,
     (404, "couldnt_find_community", None), (404, "not_found", None)),
    ("lookup of an unknown id", "GET", "/api/v3/community?id=99", None, None,
     (404, "couldnt_find_community", None), (404, "not_found", None)),
    ("lookup of a deleted community", "GET", "/api/v3/community?name=gone", None, None,
     (400, "couldnt_find_community", None), None),
    ("lookup without name or id", "GET", "/api/v3/community", None, None, (400, "no_id_given", None), None),
    ("post to community id 0", "POST", "/api/v3/post", post_json(community_id=0), "good",
     (400, "couldnt_find_community", None), (404, "not_found", None)),
    ("post to an unknown community", "POST", "/api/v3/post", post_json(community_id=99), "good",
     (400, "couldnt_find_community", None), (404, "not_found", None)),
    ("post to a deleted community", "POST", "/api/v3/post", post_json(community_id=7), "good",
     (400, "deleted", None), None),
    ("post without a token", "POST", "/api/v3/post", post_json(), None, (401, "incorrect_login", None), None),
    ("post with a token never handed out", "POST", "/api/v3/post", post_json(), "bad",
     (401, "incorrect_login", None), None),
    ("post with the token only as member", "POST", "/api/v3/post", post_json(auth="x"), None,
     (401, "incorrect_login", None), None),
    ("wrong password", "POST", "/api/v3/user/login", b'{"username_or_email":"feedbot","password":"s3cret"}',
     None, (401, "incorrect_login", None), None),
    ("unknown user", "POST", "/api/v3/user/login", b'{"username_or_email":"other","password":"s3cret pass"}',
     None, (401, "incorrect_login", None), None),
    ("user name in other case", "POST", "/api/v3/user/login",
     b'{"username_or_email":"FeedBot","password":"s3cret pass","stay_logged_in":true}', None,
     (200, None, None), None),
    ("login without password", "POST", "/api/v3/user/login", b'{"username_or_email":"feedbot"}', None,
     (400, UNKNOWN, "Json deserialize error: missing field `password`"), None),
    ("title of 2 characters", "POST", "/api/v3/post", post_json("ab"), "good", (400, "invalid_post_title", None),
     None),
    ("title of 2 characters and white space", "POST", "/api/v3/post", post_json("\u3000 ab \t"), "good",
     (400, "invalid_post_title", None), None),
    ("title of 3 characters", "POST", "/api/v3/post", post_json(" abc "), "good", (200, None, None), None),
    ("title with a line break", "POST", "/api/v3/post", post_json("Chapter\n12"), "good",
     (400, "invalid_post_title", None), None),
    ("title of 200 two-byte characters", "POST", "/api/v3/post", post_json("\u00e9" * 200), "good",
     (200, None, None), None),
    ("title of 200 characters beyond the BMP", "POST", "/api/v3/post", post_json("\U0001f600" * 200), "good",
     (200, None, None), None),
    ("title of 201 characters", "POST", "/api/v3/post", post_json("a" * 201), "good",
     (400, "invalid_post_title", None), None),
    # A control character is no white space to str::trim, and 1.0 wants 3 visible characters.
    ("title with a control character", "POST", "/api/v3/post", post_json("\x1fab"), "good",
     (200, None, None), (400, "invalid_post_title", None)),
    ("title with a format character", "POST", "/api/v3/post", post_json("ab\u200b"), "good",
     (200, None, None), (400, "invalid_post_title", None)),
    ("ftp URL", "POST", "/api/v3/post", post_json(url="ftp://x.example/a"), "good", (400, "invalid_url", None),
     None),
    ("URL without a host", "POST", "/api/v3/post", post_json(url="https://"), "good", (400, "invalid_url", None),
     None),
    ("text instead of a URL", "POST", "/api/v3/post", post_json(url="chapter twelve"), "good",
     (400, "invalid_url", None), None),
    ("magnet URL", "POST", "/api/v3/post", post_json(url="magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c"),
     "good", (200, None, None), None),
    ("URL of 2000 characters", "POST", "/api/v3/post", post_json(url=LONG_URL), "good", (200, None, None), None),
    ("URL of 2001 characters", "POST", "/api/v3/post", post_json(url=LONG_URL + "a"), "good",
     (400, "invalid_url", None), None),
    ("body of 50,000 characters", "POST", "/api/v3/post", post_json(body="\u00e9" * 50_000), "good",
     (200, None, None), None),
    ("body of 50,001 characters", "POST", "/api/v3/post", post_json(body="a" * 50_001), "good",
     (400, "invalid_body_field", None), None),
    ("post that is no JSON", "POST", "/api/v3/post", b"{", "good",
     (400, UNKNOWN, "Json deserialize error: "), None),
    ("post without a title", "POST", "/api/v3/post", b'{"community_id":2}', "good",
     (400, UNKNOWN, "Json deserialize error: missing field `name`"), None),
    ("community id as text", "POST", "/api/v3/post", b'{"name":"Chapter 12","community_id":"2"}', "good",
     (400, UNKNOWN, "Json deserialize error: invalid type: string \"2\", expected i32"), None),
    ("list limit that is no number", "GET", "/api/v3/community/list?limit=ten", None, None,
     (400, UNKNOWN, "Query deserialize error: invalid digit found in string"), None),
    ("list limit of 51", "GET", "/api/v3/community/list?limit=51", None, None,
     (400, UNKNOWN, "Fetch limit is > 50"), None),
    ("list type unknown", "GET", "/api/v3/community/list?type_=Everything", None, None,
     (400, UNKNOWN, "Query deserialize error: unknown variant `Everything`"), None),
]


class VersionsBase(unittest.TestCase):
    """The stand-in in a Lemmy mode with the account ACCOUNT, its login, and error answers checked whole."""

    def start(self, version, scenario=None, options=()):
        s = StandInProcess({"account": ACCOUNT, **(scenario or {})}, False, ["--lemmy-version", version, *options])
        self.addCleanup(s.close)
        conn = s.tunnel()
        self.addCleanup(conn.close)
        return s, conn

    def login(self, conn, stay=None):
        body = json.loads(LOGIN) | ({} if stay is None else {"stay_logged_in": stay})
        status, answer = call(conn, "POST", "/api/v3/user/login", json.dumps(body).encode())
        self.assertEqual(status, 200, answer)
        answer = json.loads(answer)
        self.assertEqual(set(answer), {"jwt", "registration_created", "verify_email_sent"})
        self.assertEqual((answer["registration_created"], answer["verify_email_sent"]), (False, False))
        return answer["jwt"]

    def assert_error(self, version, status, body, expected):
        """The error answer matches (status, code, message prefix), with 1.0's cause."""
        want_status, code, message = expected
        self.assertEqual(status, want_status, body)
        answer = json.loads(body)
        members = {"error"} | ({"message"} if message is not None else set()) | ({"cause"} if version == "1.0"
                                                                               else set())
        self.assertEqual(set(answer), members, body)
        self.assertEqual(answer["error"], code)
        if message is not None:
            self.assertTrue(answer["message"].startswith(message), answer["message"])
        if version == "1.0":
            self.assertEqual(answer["cause"], "".join(p.capitalize() for p in code.split("_")))


class LemmyVersionsTest(VersionsBase):
    """What 0.19 and 1.0 answer, each case in both modes."""

    def test_every_case_in_both_versions(self):
        directory = {"directory": [[2, "qivwebnovel"], [5, "qivmanga"], [7, "gone", {"deleted": True}]]}
        for version in ("0.19", "1.0"):
            s, conn = self.start(version, directory, ["--post-limit", "0", "--login-limit", "0"])
            good = self.login(conn)
            for case, method, target, body, token, answer_019, answer_10 in ROWS:
                expected = answer_10 if version == "1.0" and answer_10 is not None else answer_019
                with self.subTest(version=version, case=case):
                    status, answer = call(conn, method, target, body, token={"good": good, "bad": "x.y.z"}.get(token))
                    if expected[1] is None:
                        self.assertEqual(status, expected[0], answer[:300])
                        self.assertFalse(has_null(json.loads(answer)), answer[:300])
                    else:
                        self.assert_error(version, status, answer, expected)
            with self.subTest(version=version, case="unknown route"):
                self.assertEqual(call(conn, "GET", "/api/v3/nothing"), (404, b""))

    def test_tokens_expire_only_in_1_0_and_not_when_staying_logged_in(self):
        directory = {"directory": [[5, "qivmanga", {"subscribed": "Subscribed"}]]}
        post = post_json(community_id=5)
        for version, expired in (("0.19", (200, "Subscribed")), ("1.0", (401, "NotSubscribed"))):
            with self.subTest(version=version):
                s, conn = self.start(version, directory, ["--token-lifetime", "1", "--post-limit", "0"])
                plain, stay, stay_false = self.login(conn), self.login(conn, True), self.login(conn, False)
                for token in (plain, stay, stay_false):
                    self.assertEqual(call(conn, "POST", "/api/v3/post", post, token=token)[0], 200)
                time.sleep(1.3)
                for token, (status, subscribed) in ((plain, expired), (stay_false, expired),
                                                    (stay, (200, "Subscribed"))):
                    got, body = call(conn, "POST", "/api/v3/post", post, token=token)
                    self.assertEqual(got, status, body)
                    listed = json.loads(call(conn, "GET", "/api/v3/community/list", token=token)[1])
                    self.assertEqual(listed["communities"][0]["subscribed"], subscribed)
                if version == "1.0":
                    self.assert_error(version, *call(conn, "POST", "/api/v3/post", post, token=plain),
                                      (401, "incorrect_login", None))

    def test_communities_that_allow_some_languages(self):
        directory = {"directory": [[5, "qivmanga"], [7, "qivmanga_de", {"discussion_languages": [32]}]]}
        for version in ("0.19", "1.0"):
            with self.subTest(version=version):
                s, conn = self.start(version, directory, ["--post-limit", "0"])
                token = self.login(conn)
                self.assert_error(version, *call(conn, "POST", "/api/v3/post",
                                                 post_json(community_id=7, language_id=37), token=token),
                                  (400, "language_not_allowed", None))
                for community, members, language in ((7, {"language_id": 32}, 32), (5, {"language_id": 37}, 37),
                                                     (5, {}, 0), (7, {}, 32 if version == "0.19" else 0)):
                    status, body = call(conn, "POST", "/api/v3/post", post_json(community_id=community, **members),
                                        token=token)
                    self.assertEqual(status, 200, body)
                    self.assertEqual(json.loads(body)["post_view"]["post"]["language_id"], language, (community, members))
                lookup = json.loads(call(conn, "GET", "/api/v3/community?name=qivmanga_de")[1])
                self.assertEqual(lookup["discussion_languages"], [32])
                self.assertNotIn("discussion_languages", lookup["community_view"]["community"])

    def test_login_limit_of_ten_counts_refused_logins(self):
        for version, refusal in (("0.19", (400, "rate_limit_error", None)), ("1.0", (429, "too_many_requests", None))):
            with self.subTest(version=version):
                s, conn = self.start(version)
                wrong = b'{"username_or_email":"feedbot","password":"guess"}'
                self.assertEqual([call(conn, "POST", "/api/v3/user/login", wrong)[0] for _ in range(3)], [401] * 3)
                tokens = [self.login(conn) for _ in range(7)]
                self.assert_error(version, *call(conn, "POST", "/api/v3/user/login", LOGIN), refusal)
                self.assertEqual(call(conn, "POST", "/api/v3/post", post_json(), token=tokens[-1])[0], 200)

    def test_1_0_rate_limits_answer_429(self):
        s, conn = self.start("1.0", options=["--post-limit", "1", "--message-limit", "5"])
        token = self.login(conn)  # call 1 of 5
        self.assertEqual(call(conn, "POST", "/api/v3/post", post_json(), token=token)[0], 200)
        too_many = (429, "too_many_requests", None)
        self.assert_error("1.0", *call(conn, "POST", "/api/v3/post", post_json(), token=token), too_many)
        self.assertEqual(call(conn, "GET", "/api/v3/community/list")[0], 200)
        self.assertEqual(call(conn, "GET", "/api/v3/community?name=qivmanga")[0], 200)
        # Six calls in all: the message bucket refuses even a call with no limit of its own.
        self.assert_error("1.0", *call(conn, "GET", "/api/v3/community/list"), too_many)

    def test_1_0_list_answers_twenty_and_only_the_first_page(self):
        s, conn = self.start("1.0", options=["--filler-communities", "30"])
        fillers = [f"filler_{i:03d}" for i in range(1, 31)]

        def names(query):
            status, body = call(conn, "GET", "/api/v3/community/list" + query)
            self.assertEqual(status, 200, body)
            return [v["community"]["name"] for v in json.loads(body)["communities"]]

        self.assertEqual(names(""), fillers[:20])
        self.assertEqual(names("?page=2"), fillers[:20])
        self.assertEqual(names("?page=3&limit=7"), fillers[:7])
        self.assertEqual(names("?limit=50")[28:], fillers[28:] + ["qivwebnovel", "qivprepub", "qivlightnovel",
                                                                 "qivmanga", "qivanime"])


# What 1.0 answers on API v4, each case a row like those above: (case, method, target, body, token, answer).
V4_ROWS = [
    ("v4 lookup of an unknown name", "GET", "/api/v4/community?name=nosuch", None, None, (404, "not_found", None)),
    ("v4 lookup without name or id", "GET", "/api/v4/community", None, None, (400, "no_id_given", None)),
    ("v4 post to community id 0", "POST", "/api/v4/post", post_json(community_id=0), "good",
     (404, "not_found", None)),
    ("v4 post without a token", "POST", "/api/v4/post", post_json(), None, (401, "incorrect_login", None)),
    ("v4 post with the token only as member", "POST", "/api/v4/post", post_json(auth="x"), None,
     (401, "incorrect_login", None)),
    ("v4 title of 201 characters", "POST", "/api/v4/post", post_json("a" * 201), "good",
     (400, "invalid_post_title", None)),
    ("v4 wrong password", "POST", "/api/v4/account/auth/login",
     b'{"username_or_email":"feedbot","password":"s3cret"}', None, (401, "incorrect_login", None)),
    ("v4 list limit of 51", "GET", "/api/v4/community/list?limit=51", None, None,
     (400, "invalid_fetch_limit", None)),
    ("v4 list limit of 0", "GET", "/api/v4/community/list?limit=0", None, None, (400, "invalid_fetch_limit", None)),
    ("v4 list cursor not made here", "GET", "/api/v4/community/list?page_cursor=x%21", None, None,
     (400, "couldnt_parse_pagination_token", None)),
    ("v4 list cursor of an unknown community", "GET", "/api/v4/community/list?page_cursor=Yj1mYWxzZSZpPTEyMw",
     None, None, (404, "not_found", None)),
]


class LemmyV4Test(VersionsBase):
    """API v4 of the 1.0 mode: the four calls, their shapes, their refusals, the cursor of the list."""

    def test_v4_rows_and_routes(self):
        s, conn = self.start("1.0", {"directory": [[2, "qivwebnovel"], [5, "qivmanga"]]},
                             ["--post-limit", "0", "--login-limit", "0"])
        good = self.login(conn)
        for case, method, target, body, token, expected in V4_ROWS:
            with self.subTest(case=case):
                status, answer = call(conn, method, target, body, token={"good": good}.get(token))
                self.assert_error("1.0", status, answer, expected)
        status, body = call(conn, "POST", "/api/v4/account/auth/login", LOGIN)
        self.assertEqual(set(json.loads(body)), {"jwt", "registration_created", "verify_email_sent"})
        token = json.loads(body)["jwt"]
        status, body = call(conn, "GET", "/api/v4/community?name=qivmanga", token=token)
        self.assertEqual(status, 200, body)
        view = json.loads(body)["community_view"]
        self.assertEqual(set(view), {"community", "can_mod", "post_tags"})
        self.assertEqual((view["community"]["id"], view["community"]["ap_id"], view["community"]["subscribers"]),
                         (5, "https://lemmy.test/c/qivmanga", 1342))
        self.assertIn("published_at", view["community"])
        status, body = call(conn, "POST", "/api/v4/post", post_json(community_id=5), token=token)
        self.assertEqual(status, 200, body)
        answer = json.loads(body)
        self.assertEqual(list(answer), ["post_view"])
        self.assertNotIn("counts", answer["post_view"])
        self.assertEqual(answer["post_view"]["post"]["community_id"], 5)
        for route in ("/api/v4/site", "/api/v4/user/login"):
            with self.subTest(route=route):
                self.assertEqual(call(conn, "GET", route), (404, b""))
        s, conn = self.start("0.19")
        with self.subTest(version="0.19"):
            self.assertEqual(call(conn, "POST", "/api/v4/account/auth/login", LOGIN), (404, b""))

    def test_v4_list_pages_by_cursor(self):
        s, conn = self.start("1.0", options=["--filler-communities", "30", "--message-limit", "0"])
        everything = [f"filler_{i:03d}" for i in range(1, 31)] + ["qivwebnovel", "qivprepub", "qivlightnovel",
                                                                   "qivmanga", "qivanime"]

        def pages(limit):
            names, query, answers = [], "" if limit is None else f"?limit={limit}", []
            for _ in range(10):
                status, body = call(conn, "GET", "/api/v4/community/list" + query)
                self.assertEqual(status, 200, body)
                answer = json.loads(body)
                answers.append(answer)
                names += [v["community"]["name"] for v in answer["items"]]
                if "next_page" not in answer:
                    return names, answers
                cursor = urllib.parse.quote(answer["next_page"], safe="")
                query = f"?page_cursor={cursor}" + ("" if limit is None else f"&limit={limit}")
            self.fail("the list never ended")

        names, answers = pages(None)  # 20, then 15
        self.assertEqual(names, everything)
        self.assertEqual([len(a["items"]) for a in answers], [20, 15])
        self.assertEqual(base64.urlsafe_b64decode(answers[0]["next_page"] + "=="), b"b=false&i=1020")
        names, answers = pages(7)  # five full pages, then an empty one
        self.assertEqual(names, everything)
        self.assertEqual([len(a["items"]) for a in answers], [7, 7, 7, 7, 7, 0])
        self.assertEqual(answers[-1], {"items": []})
        # A cursor going back gives the page before the community it names.
        status, body = call(conn, "GET", "/api/v4/community/list?limit=3&page_cursor=" + answers[1]["prev_page"])
        self.assertEqual([v["community"]["name"] for v in json.loads(body)["items"]], everything[4:7])

    def test_v4_rate_limits_answer_429_and_count_their_own_buckets(self):
        s, conn = self.start("1.0", options=["--post-limit", "1", "--message-limit", "2", "--login-limit", "2"])
        token = self.login(conn)  # v3: the message bucket and the login bucket
        status, body = call(conn, "POST", "/api/v4/account/auth/login", LOGIN)
        self.assertEqual(status, 200, body)
        too_many = (429, "too_many_requests", None)
        self.assert_error("1.0", *call(conn, "POST", "/api/v4/account/auth/login", LOGIN), too_many)
        self.assertEqual(call(conn, "POST", "/api/v4/post", post_json(), token=token)[0], 200)
        self.assert_error("1.0", *call(conn, "POST", "/api/v4/post", post_json(), token=token), too_many)
        self.assertEqual(call(conn, "GET", "/api/v4/community/list")[0], 200)  # message call 2 of 2
        self.assert_error("1.0", *call(conn, "GET", "/api/v4/community?name=qivmanga"), too_many)


TOTP_SECRET = "1234567890abcdef1234567890abcdef12345678"  # as Lemmy makes them: 40 hex digits


def code_at(step):
    """The code of a step, worked out here as RFC 6238 says (not with the stand-in's function)."""
    digest = hmac.new(TOTP_SECRET.encode(), step.to_bytes(8, "big"), "sha1").digest()
    offset = digest[19] & 15
    return str((int.from_bytes(digest[offset:offset + 4], "big") & 0x7FFFFFFF) % 10**6).zfill(6)


class TwoFactorTest(VersionsBase):
    def test_two_factor_account_wants_the_code_of_this_step_or_one_either_way(self):
        for version in ("0.19", "1.0"):
            s, conn = self.start(version, {"account": {**ACCOUNT, "totp_secret": TOTP_SECRET, "totp_refusals": 1}},
                                 ["--login-limit", "0"])

            def login(code, password="s3cret pass"):
                body = {"username_or_email": "feedbot", "password": password}
                if code is not None:
                    body["totp_2fa_token"] = code
                return call(conn, "POST", "/api/v3/user/login", json.dumps(body).encode())

            step = int(time.time()) // 30
            with self.subTest(version=version, case="the first code is refused whatever it is"):
                self.assert_error(version, *login(code_at(step)), (400, "incorrect_totp_token", None))
            with self.subTest(version=version, case="the password comes first"):
                self.assert_error(version, *login(None, "guess"), (401, "incorrect_login", None))
            with self.subTest(version=version, case="no code"):
                self.assert_error(version, *login(None), (400, "missing_totp_token", None))
            for delta, status in ((-1, 200), (0, 200), (1, 200), (-3, 400), (3, 400)):
                with self.subTest(version=version, delta=delta):
                    if 30 - time.time() % 30 < 1:  # clear of a step's end, so the stand-in sees the same step
                        time.sleep(1.1)
                    got, body = login(code_at(int(time.time()) // 30 + delta))
                    self.assertEqual(got, status, body)
            with self.subTest(version=version, case="not a code"):
                self.assert_error(version, *login("12345"), (400, "incorrect_totp_token", None))
        # Without a secret of the account a code counts for nothing.
        s, conn = self.start("0.19")
        self.assertEqual(call(conn, "POST", "/api/v3/user/login",
                              json.dumps({**json.loads(LOGIN), "totp_2fa_token": "000000"}).encode())[0], 200)


class PostsMadeTest(unittest.TestCase):
    """The posts the instance holds: a cut answer, the look-ups of 0.19 and 1.0, 1.0's Idempotency-Key."""

    def start(self, version, scenario=None, options=()):
        s = StandInProcess({"account": ACCOUNT, **(scenario or {})}, False,
                           ["--lemmy-version", version, "--post-limit", "0", *options])
        self.addCleanup(s.close)
        return s

    def connect(self, s):
        conn = s.tunnel()
        self.addCleanup(conn.close)
        return conn

    def login(self, conn):
        status, answer = call(conn, "POST", "/api/v3/user/login", LOGIN)
        self.assertEqual(status, 200, answer)
        return json.loads(answer)["jwt"]

    @staticmethod
    def look(conn, version, url, community_id=5, creator_id=7):
        """The ids the version's look-up finds for that URL."""
        if version == "1.0":
            query = urllib.parse.urlencode({"community_id": community_id, "creator_id": creator_id,
                                            "search_term": url, "search_url_only": "true"})
            status, body = call(conn, "GET", "/api/v4/post/list?" + query)
            return status, [v["post"]["id"] for v in json.loads(body)["items"]] if status == 200 else body
        query = urllib.parse.urlencode({"type_": "Url", "q": url, "community_id": community_id,
                                        "creator_id": creator_id})
        status, body = call(conn, "GET", "/api/v3/search?" + query)
        return status, [v["post"]["id"] for v in json.loads(body)["posts"]] if status == 200 else body

    def test_a_cut_post_is_stored_and_found_by_the_version_s_look_up(self):
        url = "https://e.example/ch-1?id=3&utm_source=rss"
        for version in ("0.19", "1.0"):
            with self.subTest(version=version):
                store = tempfile.NamedTemporaryFile(suffix=".jsonl", delete=False).name
                self.addCleanup(os.unlink, store)
                s = self.start(version, {"posts": [{"cut": True}, {"cut": True, "hidden": 1.5}]},
                               ["--store", store])
                conn = self.connect(s)
                token = self.login(conn)
                with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
                    call(conn, "POST", "/api/v3/post", post_json(community_id=5, url=url), token=token)
                conn = self.connect(s)
                with open(store) as f:
                    made = [json.loads(line) for line in f]
                self.assertEqual([(p["url"], p["community_id"], p["creator_id"]) for p in made],
                                 [("https://e.example/ch-1?id=3&", 5, 7)])
                ids = [made[0]["id"]]
                if version == "1.0":
                    self.assertEqual(self.look(conn, version, url), (200, ids))
                    status, body = call(conn, "GET", "/api/v3/search?type_=Url&q=x")
                    self.assertEqual((status, json.loads(body)["error"]), (400, "unknown"))
                else:
                    self.assertEqual(self.look(conn, version, url), (200, []))  # not the stored form
                    self.assertEqual(self.look(conn, version, "https://e.example/ch-1?id=3&"), (200, ids))
                    self.assertEqual(call(conn, "GET", "/api/v4/post/list")[0], 404)
                stored = "https://e.example/ch-1?id=3&" if version == "0.19" else url
                self.assertEqual(self.look(conn, version, stored, community_id=6), (200, []))
                self.assertEqual(self.look(conn, version, stored, creator_id=8), (200, []))
                # A post still being written is out of the look-ups for a while.
                with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
                    call(conn, "POST", "/api/v3/post", post_json(community_id=5, url=url + "&x=2"), token=token)
                conn = self.connect(s)
                later = "https://e.example/ch-1?id=3&x=2" if version == "0.19" else url + "&x=2"
                self.assertEqual(self.look(conn, version, later), (200, []))
                time.sleep(1.6)
                self.assertEqual(len(self.look(conn, version, later)[1]), 1)

    def test_1_0_answers_a_key_it_has_seen_with_422_and_makes_nothing(self):
        for version in ("0.19", "1.0"):
            with self.subTest(version=version):
                store = tempfile.NamedTemporaryFile(suffix=".jsonl", delete=False).name
                self.addCleanup(os.unlink, store)
                s = self.start(version, {}, ["--store", store, "--idempotency-ttl", "1.5", "--post-limit", "2",
                                             "--post-window", "600"])
                conn = self.connect(s)
                token = self.login(conn)

                def post(key):
                    conn.request("POST", "/api/v3/post", body=post_json(community_id=5),
                                 headers={"Content-Type": "application/json", "Authorization": f"Bearer {token}",
                                          "Idempotency-Key": key})
                    response = conn.getresponse()
                    return response.status, response.read()

                first = post("k1")
                self.assertEqual(first[0], 200)
                if version == "0.19":
                    self.assertEqual(post("k1")[0], 200)  # ignored
                    continue
                self.assertEqual(post("k1"), (422, b""))
                self.assertEqual(post("k2")[0], 200)
                # Over the rate limit: refused, and the key is kept all the same.
                self.assertEqual(post("k3")[0], 429)
                self.assertEqual(post("k3"), (422, b""))
                time.sleep(1.6)
                self.assertEqual(post("k1")[0], 429)  # forgotten: handled again (and rate limited)
                with open(store) as f:
                    self.assertEqual(len(f.readlines()), 2)


if __name__ == "__main__":
    unittest.main()
