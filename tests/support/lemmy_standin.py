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
DIR/NAME.content-type when that file exists, else by the name's extension as
web servers give it (.xml application/xml, .rss application/rss+xml, .atom
application/atom+xml, .rdf application/rdf+xml, .html text/html), else
application/feed+json.
Files are read at each request, so a test may change them between cycles.
DIR/NAME.content-encoding, when it exists, is sent as the Content-Encoding of
the bytes of DIR/NAME, which are sent as they are (a gzip bomb, say). With
--feed-validators, every other file answers like a web server that keeps
validators: "ETag" (a hash of the bytes) and "Last-Modified" (the file's
time), 304 Not Modified without a body to a request whose If-None-Match is
that ETag (or, without If-None-Match, whose If-Modified-Since is that time),
and a gzip body (Content-Encoding: gzip) when the request accepts gzip.

Every request received (CONNECT lines and feed requests included) is appended
to the --log JSONL file as it arrives, flushed, one object per line:
  seq, server ("lemmy" | "feeds"), conn (connection number), tls (TLS
  handshakes completed so far on the lemmy port), method, target, headers
  ([name, value] in order), body_b64 (exact bytes), body (the bytes as
  latin-1 text), watch (the text of the --watch file when the request
  arrived, or null).

Scenario file (JSON, every member optional; every answer may carry a
"delay" in seconds before it is sent; in the 0.19 and 1.0 modes a scripted
answer may carry "truncate": N, and only the first N bytes of its body go
out before the connection closes):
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
  redirects:    {"METHOD /path": "LOCATION", ...}; such a request is answered
                307 Temporary Redirect to LOCATION (in either mode)
  unreachable_after_posts: N; the post request after the Nth is not
                answered: the listener and every open connection close, and
                the instance stays unreachable

A `posts` answer may also be {"cut": true}: the post is stored, then the
connection closes without an answer (an instance that restarts, a proxy that
times out); with "hidden": S the stored post stays out of the look-ups below
for S seconds (a post still being written). {"cut_rate": P, "delay_max": D}
makes each post a cut with probability P, else a 200, each after a random
delay of up to D seconds (the scenario's "seed" seeds the draws). Every post the instance makes
(status 200, or cut) is stored before any "delay", with its URL as Lemmy 0.19
stores it (the query cut after each '&', the parts that start with
utm_source=, utm_medium=, utm_campaign=, utm_term=, utm_content=, gclid=,
gclsrc=, dclid= or fbclid= left out; 1.0's ClearURLs rules remove more, the
stand-in this list), and appended to the --store JSONL file (id, name, url,
community_id, creator_id). In every mode:
  GET /api/v3/search?type_=Url&q=URL&community_id=ID&creator_id=ME lists the
      stored posts whose URL equals q exactly, as 0.19's search does:
      {"type_":"Url","comments":[],"posts":[PostView...],"communities":[],
      "users":[]}; 0.19 counts it against --search-limit per --search-window
      (60 per 600 s). 1.0 has no such search: type_=Url gets 400 "unknown".
  GET /api/v3/site (0.18 too; see below).
Lemmy 1.0 only:
  GET /api/v4/post/list?community_id=ID&creator_id=ME&search_term=URL&
      search_url_only=true cleans search_term as a new post's URL and lists
      the stored posts whose URL equals it: {"items":[PostView...]}.
  Idempotency-Key on a POST with a good token: a key seen within
      --idempotency-ttl seconds (default 180; Lemmy keeps them 2 to 4
      minutes) gets 422 with an empty body and nothing is made; a new key is
      stored before the request is handled, whatever its answer (rate limits
      included).

Lemmy 0.19 mode (--lemmy-version 0.19; the default, 0.18, is the behaviour
described above): the instance answers like Lemmy 0.19 does.
  - Every answer is compact JSON; members whose value is null are left out;
    times end in "Z". An unknown route gets 404 with an empty body.
  - Errors are {"error": CODE} with a "message" for codes that carry one. A
    bad query parameter gets 400 {"error":"unknown","message":"Query
    deserialize error: ..."}, a request body that is no JSON or lacks a
    required member (or has one of the wrong type) 400 {"error":"unknown",
    "message":"Json deserialize error: ..."}.
  - The token counts only in an "Authorization: Bearer TOKEN" header, and only
    a token that a login of this run handed out; the `auth` query parameter
    and the `auth` member of a post are ignored, and a token that is not
    good makes the request anonymous. The community list and lookup answer
    an anonymous user as such (every community "NotSubscribed").
  - POST /api/v3/user/login wants "username_or_email" and "password"
    (strings). With the scenario member "account": {"username": U,
    "password": P} only that pair logs in (the name in any case), any other
    gets 401 {"error":"incorrect_login"}; without it any pair does. The
    answer is {"jwt": ..., "registration_created": false, "verify_email_sent":
    false}, with a new token at every login. An account with "totp_secret"
    (Lemmy's own: 40 hex digits, keyed as their ASCII bytes; the otpauth URL
    carries base32 of those bytes) has two-factor login: after the password,
    a login without "totp_2fa_token" gets 400 {"error":"missing_totp_token"},
    one whose code is not that of the current 30 s step or of one step either
    way 400 {"error":"incorrect_totp_token"}; "totp_refusals": N refuses the
    first N codes so, whatever they are.
  - POST /api/v3/post is checked in Lemmy's order: the rate limit, the JSON
    ("name" and "community_id" required), the token (none or not good: 401
    {"error":"incorrect_login"}), the title (its length with surrounding white
    space trimmed, in Unicode scalar values, 3 to 200, and no "\n"; else 400
    {"error":"invalid_post_title"}), the body (at most 50,000 characters;
    else 400 {"error":"invalid_body_field"}), the URL (an http, https or
    magnet URL of at most 2000 characters; else 400 {"error":"invalid_url"}),
    then the community: one not in the directory (id 0 included) gets 400
    {"error":"couldnt_find_community"}, a deleted or removed one 400
    {"error":"deleted"}, then the language: a post without "language_id"
    gets (in 0.19) the one language the community allows, when it allows
    one, else 0 (undetermined); a "language_id" the community does not allow
    gets 400 {"error":"language_not_allowed"}. Scripted `posts` answers,
    when given, apply only to the posts that pass all of these.
  - GET /api/v3/community/list is computed from the directory (below), in the
    directory's order: `type_` Local | All | Subscribed | ModeratorView (absent:
    All, federated communities included), `page` (from 1) and `limit`
    (default 10, 1 to 50), `show_nsfw` (nsfw communities only when "true").
    Deleted, removed and hidden communities are not listed. A limit outside
    1..50 gets 400 {"error":"unknown","message":"Fetch limit is > 50"}, a page
    below 1 400 {"error":"unknown","message":"Page is < 1"}. Scripted
    `communities` answers, when given, are used instead.
  - GET /api/v3/community?name=NAME (case-insensitive among the local
    communities; NAME@HOST for a federated one) or ?id=ID answers a
    GetCommunityResponse {"community_view": {...}, "site": {...} (federated
    communities only), "moderators": [], "discussion_languages": [the ids the
    community allows]}; an
    unknown community gets 404 {"error":"couldnt_find_community"}, a deleted
    or removed one 400 {"error":"couldnt_find_community"}, neither parameter
    400 {"error":"no_id_given"}. Scenario member "lookups": {NAME: answer
    like login's}; the lookup of that name gets the scripted answer instead.
  - GET /api/v3/site answers {"site_view": {...}, "admins": [], "version",
    "all_languages", "discussion_languages"}, with "my_user" (its
    "local_user_view" holding "person" {"id": 7, "name": the account's name})
    when the token is good. The languages are the scenario member
    "languages", a list of [ID, CODE, NAME], default [[0, "und",
    "Undetermined"], [32, "de", "Deutsch"], [37, "en", "English"]] (Lemmy's
    ids for them).
  - Rate limits per client address, token buckets like Lemmy's: posts
    --post-limit (default 6) per --post-window seconds (default 600), logins
    --login-limit (default 10) per --login-window seconds (default 3600);
    a limit of 0 means none. A call over its limit gets 400
    {"error":"rate_limit_error"}; the limit is checked before anything else,
    as Lemmy's middleware does, so refused calls count too.
  - A scripted answer that gives only an error status gets the code Lemmy
    uses for it (401 incorrect_login, 404 couldnt_find_community, 429
    rate_limit_error; in 1.0 404 not_found, 429 too_many_requests).
  - The directory: the scenario member "directory", a list of
    [ID, NAME, {overrides}?] (override members of the community, plus
    "subscribed" for the logged-in view and "discussion_languages", the
    language ids the community allows, default all; {"local": false} makes a
    federated community of elsewhere.example), default the five qiv* communities of ids
    2 to 6; --filler-communities N puts N local communities ("filler_001"...,
    ids from 1001) ahead of it, so that N >= 10 pushes the rest off the first
    page.

Lemmy 1.0 mode (--lemmy-version 1.0): the 0.19 mode with what 1.0 does
differently on API v3.
  - Every error body also carries "cause", the code in upper camel case:
    {"error":"incorrect_login","cause":"IncorrectLogin"}.
  - A rate limit gets 429 {"error":"too_many_requests","cause":
    "TooManyRequests"}. Besides the post and login limits, every API call
    counts against --message-limit (default 180) per --message-window
    seconds (default 60).
  - An unknown community gets 404 {"error":"not_found"}: in the lookup and
    as the community of a post (id 0 included).
  - Tokens expire --token-lifetime seconds (default one week) after the
    login, unless its body had "stay_logged_in": true; an expired token makes
    the request anonymous. 0.19 ignores stay_logged_in: its tokens never
    expire.
  - A post title also needs 3 visible characters (not white space, not
    control or format characters).
  - The community list answers 20 communities by default (at most 50) and
    ignores `page`: it always answers the first page.
  - API v4 beside v3: POST /api/v4/account/auth/login (v3's login),
    GET /api/v4/community?name= (v3's lookup), GET /api/v4/community/list and
    POST /api/v4/post. Their communities are 1.0's CommunityView ({community
    with its counts inside, `published_at`, `ap_id`; can_mod, post_tags}).
    The list answers {"items", "next_page"?, "prev_page"?}: `limit` 1 to 50
    (default 20; else 400 {"error":"invalid_fetch_limit"}), `page_cursor` a
    cursor of an earlier answer (one this instance did not make: 400
    couldnt_parse_pagination_token); an answer of `limit` items has a
    `next_page`, so a list that fills its last page ends with an empty one.
    The scripted `communities` answers are v3's only. A post answers
    {"post_view"} without counts. Logins and posts of v4 count against their
    own limits only, the list and the lookup against the message bucket too.
    0.19 answers every /api/v4 route with 404 and an empty body.

When ready it writes {"lemmy": PORT, "feeds": PORT|null, "ca": PATH} to
--ports (atomically) and to the first line of stdout. It stops by itself
after --lifetime seconds and on SIGTERM. It binds 127.0.0.1 only.
Standard library only.
"""

import argparse
import base64
import copy
import gzip
import hashlib
import hmac
import json
import os
import random
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
import urllib.parse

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


# ---------------------------------------------------------------- Lemmy 0.19

PUBLISHED_019 = "2023-06-12T08:15:30.123456Z"
FEDERATED_HOST = "elsewhere.example"


def compact(value):
    return json.dumps(value, separators=(",", ":")).encode()


def without_nulls(value):
    """The value with every object member whose value is null left out, at any depth."""
    if isinstance(value, dict):
        return {k: without_nulls(v) for k, v in value.items() if v is not None}
    if isinstance(value, list):
        return [without_nulls(v) for v in value]
    return value


def cause_of(code):
    """The upper-camel name that 1.0 sends as "cause": incorrect_login -> IncorrectLogin."""
    return "".join(part[:1].upper() + part[1:] for part in code.split("_"))


# Rust's char::is_whitespace (Unicode White_Space), which str::trim uses.
RUST_WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007" \
                   "\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"
TITLE_LENGTH = (3, 200)
URL_MAX_LENGTH = 2000
URL_SCHEMES = ("http", "https", "magnet")
POST_BODY_MAX_LENGTH = 50_000


class Refusal(Exception):
    """An error answer of the API: status, Lemmy's error code and its optional message."""

    def __init__(self, status, code, message=None):
        super().__init__(code)
        self.status, self.code, self.message = status, code, message


def json_type(value):
    """How serde names the JSON type of a value in its errors."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return f"boolean `{str(value).lower()}`"
    if isinstance(value, (int, float)):
        return f"integer `{value}`" if isinstance(value, int) else f"floating point `{value}`"
    if isinstance(value, str):
        return f"string {json.dumps(value)}"
    return "a sequence" if isinstance(value, list) else "a map"


def has_surrogate(value):
    return isinstance(value, str) and any(0xD800 <= ord(ch) <= 0xDFFF for ch in value)


def read_body(body, fields):
    """The JSON object of a request body, checked as serde reads it into a struct.

    fields: {name: (kind, required)} with kind "string", "i32" or "bool"; members
    not named are skipped, null counts as absent. A body that does not fit is a
    Refusal "unknown" with a "Json deserialize error: ..." message."""
    def refuse(text):
        return Refusal(400, "unknown", f"Json deserialize error: {text}")

    try:
        value = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise refuse("expected value at line 1 column 1") from None
    if not isinstance(value, dict):
        raise refuse(f"invalid type: {json_type(value)}, expected a struct")
    for name, (kind, required) in fields.items():
        member = value.get(name)
        if member is None:
            if required:
                raise refuse(f"missing field `{name}`")
            continue
        if kind == "string" and (not isinstance(member, str) or has_surrogate(member)):
            raise refuse(f"invalid type: {json_type(member)}, expected a string" if not isinstance(member, str)
                         else "lone surrogate in hex escape")
        if kind == "i32" and (isinstance(member, bool) or not isinstance(member, int)
                              or not -2**31 <= member < 2**31):
            raise refuse(f"invalid type: {json_type(member)}, expected i32")
        if kind == "bool" and not isinstance(member, bool):
            raise refuse(f"invalid type: {json_type(member)}, expected a boolean")
    return value


def valid_url(url):
    """Whether Lemmy takes this post URL: it parses, its scheme is allowed, it is short enough."""
    scheme, colon, _ = url.partition(":")
    if not colon or len(url) > URL_MAX_LENGTH or scheme.lower() not in URL_SCHEMES:
        return False
    try:
        return scheme.lower() == "magnet" or bool(urllib.parse.urlsplit(url).hostname)
    except ValueError:
        return False


def community_019(cid, name, overrides=None):
    """A 0.19 CommunityView (community, subscribed, blocked, counts, banned_from_community)."""
    overrides = dict(overrides or {})
    subscribed = overrides.pop("subscribed", "NotSubscribed")
    overrides.pop("discussion_languages", None)  # the community's languages: kept by the StandIn
    local = overrides.get("local", True)
    host = INSTANCE_HOST if local else FEDERATED_HOST
    community = {
        "id": cid,
        "name": name,
        "title": name,
        "description": f"Release announcements for {name}.",
        "removed": False,
        "published": PUBLISHED_019,
        "deleted": False,
        "nsfw": False,
        "actor_id": f"https://{host}/c/{name}",
        "local": local,
        "icon": f"https://{host}/pictrs/image/{name}-icon.png",
        "hidden": False,
        "posting_restricted_to_mods": False,
        "instance_id": 1 if local else 2,
        "visibility": "Public",
    }
    community.update(overrides)
    community = {k: v for k, v in community.items() if v is not None}
    counts = {
        "community_id": cid,
        "subscribers": 1342,
        "posts": 587,
        "comments": 2311,
        "published": PUBLISHED_019,
        "users_active_day": 14,
        "users_active_week": 63,
        "users_active_month": 211,
        "users_active_half_year": 498,
        "subscribers_local": 1201,
    }
    return {"community": community, "subscribed": subscribed, "blocked": False, "counts": counts,
            "banned_from_community": False}


# The person id of the bot's account, as the site answer and the posts give it.
PERSON_ID = 7
DEFAULT_LANGUAGES = [[0, "und", "Undetermined"], [32, "de", "Deutsch"], [37, "en", "English"]]

DEFAULT_DIRECTORY = [[2, "qivwebnovel", {"title": "Web Novels"}], [3, "qivprepub", {"title": "Pre-publication"}],
                     [4, "qivlightnovel", {"title": "Light Novels"}], [5, "qivmanga", {"title": "Manga"}],
                     [6, "qivanime", {"title": "Anime"}]]

FEDERATED_SITE = {
    "id": 2,
    "name": "Elsewhere",
    "sidebar": "A federated instance.",
    "published": PUBLISHED_019,
    "actor_id": f"https://{FEDERATED_HOST}/",
    "last_refreshed_at": PUBLISHED_019,
    "inbox_url": f"https://{FEDERATED_HOST}/site_inbox",
    "public_key": "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC KEY-----\n",
    "instance_id": 2,
    "content_warning": None,
}


def post_response_019(create_post, community):
    """A 0.19 PostResponse shaped after the request, in `community` (a 0.19 Community)."""
    next_post_id[0] += 1
    pid = next_post_id[0]
    request = create_post if isinstance(create_post, dict) else {}
    now = time.strftime("%Y-%m-%dT%H:%M:%S.000000Z", time.gmtime())
    post = {"id": pid, "name": request.get("name"), "url": request.get("url"), "body": request.get("body"),
            "creator_id": 7, "community_id": request.get("community_id", 0), "removed": False, "locked": False,
            "published": now, "deleted": False, "nsfw": bool(request.get("nsfw")),
            "ap_id": f"https://{INSTANCE_HOST}/post/{pid}", "local": True,
            "language_id": request.get("language_id") or 0, "thumbnail_url": request.get("custom_thumbnail"),
            "featured_community": False, "featured_local": False}
    creator = {"id": 7, "name": "feedbot", "banned": False, "published": PUBLISHED_019,
               "actor_id": f"https://{INSTANCE_HOST}/u/feedbot", "local": True, "deleted": False,
               "bot_account": True, "instance_id": 1}
    view = {"post": {k: v for k, v in post.items() if v is not None}, "creator": creator, "community": community,
            "image_details": None, "creator_banned_from_community": False, "banned_from_community": False,
            "creator_is_moderator": False, "creator_is_admin": False,
            "counts": {"post_id": pid, "comments": 0, "score": 1, "upvotes": 1, "downvotes": 0, "published": now,
                       "newest_comment_time": now},
            "subscribed": "NotSubscribed", "saved": False, "read": True, "hidden": False, "creator_blocked": False,
            "my_vote": 1, "unread_comments": 0}
    return {"post_view": {k: v for k, v in view.items() if v is not None}}


# ---------------------------------------------------------------- Lemmy 1.0's API v4

V4_ROUTES = {"/api/v4/account/auth/login": "/api/v3/user/login", "/api/v4/community": "/api/v3/community",
             "/api/v4/community/list": "/api/v3/community/list", "/api/v4/post": "/api/v3/post",
             "/api/v4/post/list": "/api/v4/post/list"}


def community_view_v4(view):
    """A 1.0 CommunityView made of a 0.19 one: the counts inside the community, which names its times
    `published_at` and `updated_at` and its id URL `ap_id`; `can_mod` and `post_tags` beside it."""
    community = {{"published": "published_at", "updated": "updated_at", "actor_id": "ap_id"}.get(k, k): v
                 for k, v in view["community"].items()}
    community.update({k: v for k, v in view["counts"].items() if k != "community_id"})
    answer = {"community": community, "can_mod": False, "post_tags": []}
    if view["subscribed"] != "NotSubscribed":
        answer["community_actions"] = {"follow_state": "Accepted" if view["subscribed"] == "Subscribed"
                                       else "Pending"}
    return answer


def make_cursor(back, cid):
    """1.0's page cursor: base64url without padding of the form-encoded {b, i}."""
    text = f"b={'true' if back else 'false'}&i={cid}"
    return base64.urlsafe_b64encode(text.encode()).decode().rstrip("=")


def read_cursor(cursor):
    """(back, id) of a page cursor, or a Refusal for one this instance did not make."""
    try:
        fields = urllib.parse.parse_qs(base64.urlsafe_b64decode(cursor + "=" * (-len(cursor) % 4)).decode(),
                                       strict_parsing=True)
        return fields["b"][0] == "true", int(fields["i"][0])
    except (ValueError, KeyError, UnicodeDecodeError):
        raise Refusal(400, "couldnt_parse_pagination_token") from None


def post_response_v4(create_post, community):
    """A 1.0 answer to a post of API v4: {post_view}, whose PostView has no counts."""
    view = post_response_019(create_post, community)["post_view"]
    del view["counts"]
    return {"post_view": view}


def totp_code(secret, step):
    """The 6-digit TOTP code of a step, keyed as Lemmy keys it: the ASCII bytes of its hex secret."""
    digest = hmac.new(secret.encode("ascii"), struct.pack(">Q", step), hashlib.sha1).digest()
    offset = digest[-1] & 0x0F
    value = int.from_bytes(digest[offset:offset + 4], "big") & 0x7FFFFFFF
    return f"{value % 1_000_000:06d}"


def totp_valid(secret, code, now):
    """Whether `code` is the code of the current step or of one step either way (no replay check)."""
    step = int(now) // 30
    return isinstance(code, str) and any(code == totp_code(secret, step + d) for d in (-1, 0, 1))


TRACKING_PARAMETERS = ("utm_source", "utm_medium", "utm_campaign", "utm_term", "utm_content", "gclid", "gclsrc",
                       "dclid", "fbclid")


def stored_url(url):
    """A post URL as Lemmy 0.19 stores it: the query's parts (cut after each '&') that start with a tracking
    parameter and '=' left out, the rest byte for byte; a '?' stays when nothing is left."""
    if url is None:
        return None
    head, hash_mark, fragment = url.partition("#")
    base, question, query = head.partition("?")
    if not question:
        return url
    parts, rest = [], query
    while rest:
        at = rest.find("&")
        part, rest = (rest, "") if at < 0 else (rest[:at + 1], rest[at + 1:])
        if not any(part.startswith(name + "=") for name in TRACKING_PARAMETERS):
            parts.append(part)
    return base + "?" + "".join(parts) + hash_mark + fragment


class TokenBuckets:
    """Lemmy's rate limiter: per client a bucket of `capacity` tokens that
    refills at capacity/period per second; a request takes one token or is
    refused without taking any."""

    def __init__(self, capacity, period):
        self.capacity = capacity
        self.period = period
        self.buckets = {}  # client -> (tokens, last update)
        self.lock = threading.Lock()

    def take(self, client):
        if self.capacity <= 0:
            return True
        now = time.monotonic()
        with self.lock:
            tokens, last = self.buckets.get(client, (float(self.capacity), now))
            if self.period > 0:
                tokens = min(float(self.capacity), tokens + (now - last) * self.capacity / self.period)
            if tokens < 1:
                self.buckets[client] = (tokens, now)
                return False
            self.buckets[client] = (tokens - 1, now)
            return True


ERROR_BODIES = {400: "bad_request", 401: "not_logged_in", 403: "not_a_mod_or_admin",
                404: "couldnt_find_community", 429: "rate_limit_error", 500: "unknown"}

REASONS = {200: "OK", 201: "Created", 204: "No Content", 304: "Not Modified", 400: "Bad Request", 401: "Unauthorized",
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
        self.accepted_posts = 0
        self.closed = False
        self.open_socks = set()
        self.log = open(args.log, "a") if args.log else None
        # Lemmy 0.19 and 1.0 modes
        self.v1 = args.lemmy_version == "1.0"
        self.tokens = {}  # token -> monotonic time it expires at, or None
        self.logins = 0
        self.post_buckets = TokenBuckets(args.post_limit, args.post_window)
        self.login_buckets = TokenBuckets(args.login_limit, args.login_window)
        self.message_buckets = TokenBuckets(args.message_limit if self.v1 else 0, args.message_window)
        self.search_buckets = TokenBuckets(0 if self.v1 else args.search_limit, args.search_window)
        self.stored = []  # the posts made: dicts with id, name, url, community_id, creator_id, visible_at
        self.keys = {}  # Idempotency-Key -> monotonic time it was stored (1.0)
        self.store_log = open(args.store, "a") if args.store else None
        self.random = random.Random(self.scenario.get("seed", 0))
        self.account = self.scenario.get("account")
        self.totp_refusals = (self.account or {}).get("totp_refusals", 0)
        entries = [[1000 + i, f"filler_{i:03d}"] for i in range(1, args.filler_communities + 1)]
        entries += self.scenario.get("directory", DEFAULT_DIRECTORY)
        self.directory = [community_019(e[0], e[1], e[2] if len(e) > 2 else None) for e in entries]
        # The language ids each community allows ([]: every language).
        self.community_languages = {e[0]: list(e[2].get("discussion_languages", [])) for e in entries if len(e) > 2}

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

    # -- the posts the instance holds
    def store(self, pid, request, hidden=0):
        """Stores a post the instance made (before its answer goes out), with its URL cleaned as Lemmy does."""
        request = request if isinstance(request, dict) else {}
        post = {"id": pid, "name": request.get("name"), "url": stored_url(request.get("url")),
                "community_id": request.get("community_id", 0), "creator_id": PERSON_ID}
        with self.lock:
            self.stored.append(dict(post, visible_at=time.monotonic() + hidden))
            if self.store_log:
                self.store_log.write(json.dumps(post) + "\n")
                self.store_log.flush()

    def visible_posts(self, url, community_id, creator_id):
        """The stored posts of that URL, community and creator that a look-up sees now."""
        now = time.monotonic()
        with self.lock:
            return [p for p in self.stored if p["url"] == url and p["visible_at"] <= now
                    and (community_id is None or p["community_id"] == community_id)
                    and (creator_id is None or p["creator_id"] == creator_id)]

    def found_view(self, post):
        """A post view of a stored post, as the look-ups answer it (API v4's has no counts)."""
        community = next((v["community"] for v in self.directory if v["community"]["id"] == post["community_id"]),
                         {"id": post["community_id"]})
        view = {"post": {"id": post["id"], "name": post["name"], "url": post["url"], "creator_id": post["creator_id"],
                         "community_id": post["community_id"], "removed": False, "locked": False,
                         "published": PUBLISHED_019, "deleted": False, "nsfw": False,
                         "ap_id": f"https://{INSTANCE_HOST}/post/{post['id']}", "local": True, "language_id": 37},
                "creator": {"id": post["creator_id"], "name": "feedbot", "local": True, "bot_account": True},
                "community": community, "subscribed": "NotSubscribed", "saved": False, "read": True}
        if not self.v1:
            view["counts"] = {"post_id": post["id"], "comments": 0, "score": 1, "upvotes": 1, "downvotes": 0,
                              "published": PUBLISHED_019}
        return without_nulls(view)

    def search(self, params):
        """GET /api/v3/search: type_=Url matches the stored URL exactly (0.18, 0.19); 1.0 has no URL search."""
        def last(name):
            return params[name][-1] if name in params else None

        kind = last("type_") or "All"
        if self.v1 and kind == "Url":
            raise self.query_error("unknown variant `Url`, expected one of `All`, `Comments`, `Posts`, "
                                   "`Communities`, `Users`, `MultiCommunities`")
        numbers = {}
        for name in ("community_id", "creator_id"):
            text = last(name)
            if text is not None and not text.lstrip("-").isdigit():
                raise self.query_error(f"{name}: invalid digit found in string")
            numbers[name] = None if text is None else int(text)
        posts = []
        if kind == "Url" and last("q") is not None:
            posts = [self.found_view(p) for p in self.visible_posts(last("q"), numbers["community_id"],
                                                                    numbers["creator_id"])]
        return 200, compact({"type_": kind, "comments": [], "posts": posts, "communities": [], "users": []})

    def post_list_v4(self, params):
        """GET /api/v4/post/list with search_url_only: the search term cleaned as a post's URL, matched exactly."""
        def last(name):
            return params[name][-1] if name in params else None

        numbers = {}
        for name in ("community_id", "creator_id"):
            text = last(name)
            if text is not None and not text.lstrip("-").isdigit():
                raise self.query_error(f"{name}: invalid digit found in string")
            numbers[name] = None if text is None else int(text)
        term = last("search_term")
        items = []
        if term is not None and last("search_url_only") == "true":
            if not valid_url(term):
                raise Refusal(400, "invalid_url")
            items = [self.found_view(p) for p in self.visible_posts(stored_url(term), numbers["community_id"],
                                                                    numbers["creator_id"])]
        return 200, compact({"items": items})

    def idempotency_refusal(self, method, headers):
        """1.0's middleware: a POST by a logged-in user with a key seen within its lifetime gets 422 with an
        empty body; an unseen key is stored, whatever the request then gets."""
        key = header_value(headers, "idempotency-key")
        if not self.v1 or method != "POST" or key is None or self.user_token(headers) is None:
            return None
        now = time.monotonic()
        with self.lock:
            seen = self.keys.get(key)
            if seen is not None and now - seen < self.args.idempotency_ttl:
                return 422, b"", False
            self.keys[key] = now
        return None

    # -- the API
    def api_answer(self, method, target, body, headers=(), client=None):
        """(status, body bytes, close) for one API request; status None = drop the connection."""
        if self.args.lemmy_version != "0.18":
            try:
                return self.api_answer_019(method, target, body, headers, client)
            except Refusal as refusal:
                return (*self.error(refusal.status, refusal.code, refusal.message), False)
        path, _, query = target.partition("?")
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
            answer = self.drawn(answer)
            if answer.get("drop"):
                return None, b"", True
            try:
                request = json.loads(body)
            except ValueError:
                request = {}
            made = post_response(request)
            if answer.get("cut") or answer.get("status", 200) == 200:
                self.store(made["post_view"]["post"]["id"], request, answer.get("hidden", 0))
            if answer.get("cut"):
                time.sleep(answer.get("delay", 0))
                return None, b"", True
            status, data = answer_bytes(answer, lambda: made)
            return status, data, False
        if method == "GET" and path in ("/api/v3/site", "/api/v3/search"):
            params = urllib.parse.parse_qs(query, keep_blank_values=True)
            try:
                if path == "/api/v3/site":
                    return (*self.site("auth" in params), False)
                return (*self.search(params), False)
            except Refusal as refusal:
                return (*self.error(refusal.status, refusal.code, refusal.message), False)
        return 404, b"404: FileNotFound", False

    def drawn(self, answer):
        """A random answer ({"cut_rate", "delay_max"}) drawn as a cut or a 200 with its delay."""
        if "cut_rate" not in answer:
            return answer
        with self.lock:
            cut = self.random.random() < answer["cut_rate"]
            delay = self.random.uniform(0, answer.get("delay_max", 0))
        return {"cut": True, "delay": delay} if cut else {"status": 200, "delay": delay}

    def scripted(self, member, counter, default):
        """The next scripted answer of `member` (the last one repeated), or `default`."""
        answers = self.scenario.get(member)
        if not answers:
            return default
        with self.lock:
            n = getattr(self, counter)
            setattr(self, counter, n + 1)
        return answers[min(n, len(answers) - 1)]

    def user_token(self, headers):
        """The token of the Authorization header when this run issued it and it has not expired, else None."""
        value = header_value(headers, "authorization") or ""
        if not value.startswith("Bearer "):
            return None
        token = value[len("Bearer "):].strip()
        with self.lock:
            if token not in self.tokens:
                return None
            expires = self.tokens[token]
        return token if expires is None or time.monotonic() < expires else None

    def issue(self, token, stay_logged_in):
        """Makes the token good: for ever in 0.19, for --token-lifetime seconds in 1.0 unless stay_logged_in."""
        lifetime = None if not self.v1 or stay_logged_in else self.args.token_lifetime
        with self.lock:
            self.tokens[token] = None if lifetime is None else time.monotonic() + lifetime
        return lifetime

    # -- the answers of 0.19 and 1.0
    def error(self, status, code, message=None):
        """(status, body) of an error answer: {"error", "message"?}, and 1.0's "cause"."""
        body = {"error": code}
        if message is not None:
            body["message"] = message
        if self.v1:
            body["cause"] = cause_of(code)
        return status, compact(body)

    def default_error(self, status):
        """The error code of a scripted answer that gives only its status."""
        codes = {401: "incorrect_login", 404: "not_found" if self.v1 else "couldnt_find_community",
                 429: "too_many_requests" if self.v1 else "rate_limit_error"}
        return codes.get(status) or ERROR_BODIES.get(status, "unknown")

    def rate_limited(self):
        return Refusal(429, "too_many_requests") if self.v1 else Refusal(400, "rate_limit_error")

    def no_such_community(self, status_019):
        """An unknown community: 1.0 answers 404 not_found, 0.19 couldnt_find_community with its own status."""
        return Refusal(404, "not_found") if self.v1 else Refusal(status_019, "couldnt_find_community")

    def query_error(self, text):
        return Refusal(400, "unknown", f"Query deserialize error: {text}")

    def take(self, client, route_buckets=None, message=True):
        """Takes a token of 1.0's message bucket (every v3 call, and v4's list and lookup) and of the route's
        own bucket, or refuses the call."""
        if (message and not self.message_buckets.take(client)) or \
                (route_buckets is not None and not route_buckets.take(client)):
            raise self.rate_limited()

    def scripted_answer(self, answer, default):
        """(status, body, close) of a scripted answer; a plain 200 gets the body `default()` makes. With
        "truncate": N only the first N bytes of the body go out (its Content-Length is the whole), then the
        connection closes."""
        if answer.get("drop"):
            return None, b"", True
        time.sleep(answer.get("delay", 0))
        status = answer.get("status", 200)
        if "raw" in answer:
            data = answer["raw"].encode("utf-8")
        elif "body" in answer:
            data = compact(answer["body"])
        elif status != 200:
            status, data = self.error(status, self.default_error(status))
        else:
            data = default()
        if "truncate" in answer:
            return status, TruncatedBody(data, answer["truncate"]), True
        return status, data, False

    def api_answer_019(self, method, target, body, headers, client):
        path, _, query = target.partition("?")
        params = urllib.parse.parse_qs(query, keep_blank_values=True)
        refused = self.idempotency_refusal(method, headers)
        if refused is not None:
            return refused
        # API v4 (1.0 only): the same four calls on their own routes, in their own shapes.
        v4 = path.startswith("/api/v4/")
        if v4:
            if not self.v1 or path not in V4_ROUTES:
                return 404, b"", False
            path = V4_ROUTES[path]
        if method == "POST" and path == "/api/v3/user/login":
            self.take(client, self.login_buckets, message=not v4)
            return self.login(body)
        if method == "GET" and path == "/api/v3/community/list":
            self.take(client)
            user = self.user_token(headers)
            if v4:
                return (*self.community_list_v4(params, user is not None), False)
            answer = self.scripted("communities", "list_calls", None)
            if answer is not None:
                if ("names" in answer or "views" in answer) and not answer.get("drop"):
                    return (*answer_bytes(answer, None), False)
                return self.scripted_answer(answer, lambda: json.dumps({"communities": DEFAULT_VIEWS}).encode())
            return (*self.community_list(params, user is not None), False)
        if method == "GET" and path == "/api/v3/community":
            self.take(client)
            scripted = self.scenario.get("lookups", {}).get(params.get("name", [""])[-1])
            if scripted is not None:
                return self.scripted_answer(scripted, lambda: b"{}")
            return (*self.community_lookup(params, self.user_token(headers) is not None, v4), False)
        if method == "GET" and path == "/api/v3/site":
            self.take(client)
            return (*self.site(self.user_token(headers) is not None), False)
        if method == "GET" and path == "/api/v3/search":
            self.take(client, self.search_buckets)
            return (*self.search(params), False)
        if method == "GET" and path == "/api/v4/post/list" and self.v1:
            self.take(client)
            return (*self.post_list_v4(params), False)
        if method == "POST" and path == "/api/v3/post":
            with self.lock:
                self.post_calls += 1
                n = self.post_calls
            limit = self.scenario.get("unreachable_after_posts")
            if limit is not None and n > limit:
                self.become_unreachable()
                return None, b"", True
            self.take(client, self.post_buckets, message=not v4)
            return self.create_post(body, headers, v4)
        return 404, b"", False

    def login(self, body):
        """A login as 0.19 and 1.0 answer it, after the rate limit; a scripted token is good like a made one."""
        answer = self.scenario.get("login", {"status": 200})
        jwt = answer["body"].get("jwt") if isinstance(answer.get("body"), dict) else None
        if "raw" not in answer and not answer.get("drop") and answer.get("status", 200) == 200 and \
                isinstance(jwt, str):
            try:
                request = json.loads(body)
            except ValueError:
                request = None
            self.issue(jwt, isinstance(request, dict) and request.get("stay_logged_in") is True)
        return self.scripted_answer(answer, lambda: self.new_login(body))

    def new_login(self, body):
        """The body of a login the stand-in answers itself: the account's password is checked when the
        scenario names one."""
        request = read_body(body, {"username_or_email": ("string", True), "password": ("string", True),
                                   "totp_2fa_token": ("string", False), "stay_logged_in": ("bool", False)})
        if self.account is not None and (
                request["username_or_email"].lower() != str(self.account.get("username", "")).lower()
                or request["password"] != self.account.get("password")):
            raise Refusal(401, "incorrect_login")
        secret = (self.account or {}).get("totp_secret")
        if secret is not None:
            code = request.get("totp_2fa_token")
            if code is None:
                raise Refusal(400, "missing_totp_token")
            with self.lock:
                refused = self.totp_refusals > 0
                self.totp_refusals -= 1 if refused else 0
            if refused or not totp_valid(secret, code, time.time()):
                raise Refusal(400, "incorrect_totp_token")
        with self.lock:
            self.logins += 1
            claims = {"sub": PERSON_ID, "iss": INSTANCE_HOST, "iat": int(time.time()), "n": self.logins}
        token = base64.urlsafe_b64encode(json.dumps(claims).encode()).decode().rstrip("=")
        token = f"eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.{token}.c2lnbmF0dXJl"
        self.issue(token, request.get("stay_logged_in") is True)
        return compact({"jwt": token, "registration_created": False, "verify_email_sent": False})

    def create_post(self, body, headers, v4=False):
        """A post as 0.19 and 1.0 answer it, after the rate limit: its JSON, the token, its members, the
        community, then the scripted `posts` answers. API v4 answers {post_view} without counts."""
        request = read_body(body, {"name": ("string", True), "community_id": ("i32", True), "url": ("string", False),
                                   "body": ("string", False), "alt_text": ("string", False),
                                   "honeypot": ("string", False), "nsfw": ("bool", False),
                                   "language_id": ("i32", False), "custom_thumbnail": ("string", False)})
        if self.user_token(headers) is None:
            raise Refusal(401, "incorrect_login")
        title = request["name"]
        length = len(title.strip(RUST_WHITE_SPACE))
        visible = sum(1 for ch in title if ch not in RUST_WHITE_SPACE and unicodedata.category(ch) not in ("Cc", "Cf"))
        if not TITLE_LENGTH[0] <= length <= TITLE_LENGTH[1] or "\n" in title or (self.v1 and visible < 3):
            raise Refusal(400, "invalid_post_title")
        if request.get("body") is not None and len(request["body"]) > POST_BODY_MAX_LENGTH:
            raise Refusal(400, "invalid_body_field")
        if request.get("url") is not None and not valid_url(request["url"]):
            raise Refusal(400, "invalid_url")
        found = next((v["community"] for v in self.directory if v["community"]["id"] == request["community_id"]),
                     None)
        if found is None:
            raise self.no_such_community(400)
        if found["deleted"] or found["removed"]:
            raise Refusal(400, "deleted")
        allowed = self.community_languages.get(found["id"], [])
        if request.get("language_id") is None and not self.v1:
            # 0.19 fills in the one language the account (which speaks all) and the community share.
            request["language_id"] = allowed[0] if len(allowed) == 1 else 0
        if request.get("language_id") is not None and allowed and request["language_id"] not in allowed:
            raise Refusal(400, "language_not_allowed")
        answers = self.scenario.get("posts", [{"status": 200}])
        with self.lock:
            answer = answers[min(self.accepted_posts, len(answers) - 1)]
            self.accepted_posts += 1
        answer = self.drawn(answer)
        if answer.get("drop"):
            return None, b"", True
        made = without_nulls(post_response_v4(request, found) if v4 else post_response_019(request, found))
        if answer.get("cut") or (answer.get("status", 200) == 200 and "raw" not in answer and "body" not in answer):
            self.store(made["post_view"]["post"]["id"], request, answer.get("hidden", 0))
        if answer.get("cut"):
            time.sleep(answer.get("delay", 0))
            return None, b"", True
        return self.scripted_answer(answer, lambda: compact(made))

    def community_list(self, params, logged_in):
        def last(name):
            return params[name][-1] if name in params else None

        listing = last("type_")
        if listing is not None and listing not in ("All", "Local", "Subscribed", "ModeratorView"):
            raise self.query_error(f"unknown variant `{listing}`, expected one of `All`, `Local`, `Subscribed`, "
                                   "`ModeratorView`")
        numbers = {}
        for name, default in (("page", 1), ("limit", 20 if self.v1 else 10)):
            text = last(name)
            if text is None:
                numbers[name] = default
            elif text.lstrip("-").isdigit():
                numbers[name] = int(text)
            else:
                raise self.query_error("invalid digit found in string")
        page, limit = (1 if self.v1 else numbers["page"]), numbers["limit"]  # 1.0's v3 list ignores `page`
        if page < 1:
            raise Refusal(400, "unknown", "Page is < 1")
        if not 1 <= limit <= 50:
            raise Refusal(400, "unknown", "Fetch limit is > 50")
        show_nsfw = last("show_nsfw") == "true"
        views = []
        for view in self.directory:
            c = view["community"]
            subscribed = logged_in and view["subscribed"] != "NotSubscribed"
            if c["deleted"] or c["removed"] or (c["nsfw"] and not show_nsfw) or (c["hidden"] and not subscribed):
                continue
            if listing == "Local" and not c["local"]:
                continue
            if listing == "Subscribed" and not subscribed:
                continue
            if listing == "ModeratorView":
                continue
            views.append(self.as_seen(view, logged_in))
        return 200, compact(without_nulls({"communities": views[(page - 1) * limit:page * limit]}))

    def community_lookup(self, params, logged_in, v4=False):
        found = None
        if "id" in params:
            text = params["id"][-1]
            if not text.lstrip("-").isdigit():
                raise self.query_error("invalid digit found in string")
            found = next((v for v in self.directory if v["community"]["id"] == int(text)), None)
        elif "name" in params:
            name, _, host = params["name"][-1].lower().partition("@")
            for view in self.directory:
                c = view["community"]
                here = c["local"] if host in ("", INSTANCE_HOST) else (not c["local"] and host == FEDERATED_HOST)
                if here and c["name"].lower() == name:
                    found = view
                    break
        else:
            raise Refusal(400, "no_id_given")
        if found is None:
            raise self.no_such_community(404)
        if found["community"]["deleted"] or found["community"]["removed"]:
            raise Refusal(400, "couldnt_find_community")
        seen = self.as_seen(found, logged_in)
        response = {"community_view": community_view_v4(seen) if v4 else seen}
        if not found["community"]["local"]:
            response["site"] = FEDERATED_SITE
        response["moderators"] = []
        response["discussion_languages"] = self.community_languages.get(found["community"]["id"], [])
        return 200, compact(without_nulls(response))

    def site(self, logged_in):
        """The site answer: the instance, its languages and, for a good token, the account."""
        languages = [{"id": i, "code": code, "name": name}
                     for i, code, name in self.scenario.get("languages", DEFAULT_LANGUAGES)]
        response = {"site_view": {"site": {"id": 1, "name": "Lemmy Test", "published": PUBLISHED + "Z",
                                           "actor_id": f"https://{INSTANCE_HOST}/", "instance_id": 1}},
                    "admins": [], "version": {"1.0": "1.0.0", "0.19": "0.19.20"}.get(self.args.lemmy_version,
                                                                                        "0.18.5")}
        if logged_in:
            name = str((self.account or {}).get("username", "bot"))
            response["my_user"] = {"local_user_view": {"person": {"id": PERSON_ID, "name": name,
                                                                  "local": True, "bot_account": True}},
                                   "follows": [], "moderates": [], "community_blocks": [],
                                   "person_blocks": [], "discussion_languages": []}
        response["all_languages"] = languages
        response["discussion_languages"] = [language["id"] for language in languages]
        return 200, compact(response)

    def community_list_v4(self, params, logged_in):
        """API v4's list: `type_` and `show_nsfw` as in v3, `limit` 1 to 50 (default 20), and pages after the
        community that `page_cursor` names (base64url of "b=false&i=ID", as 1.0 makes it). An answer of
        `limit` items has the cursor of its last as `next_page`; one with items that of its first (going back)
        as `prev_page`."""
        def last(name):
            return params[name][-1] if name in params else None

        listing = last("type_")
        if listing is not None and listing not in ("All", "Local", "Subscribed", "ModeratorView"):
            raise self.query_error(f"unknown variant `{listing}`, expected one of `All`, `Local`, `Subscribed`, "
                                   "`ModeratorView`")
        text = last("limit")
        if text is not None and not text.lstrip("-").isdigit():
            raise self.query_error("invalid digit found in string")
        limit = 20 if text is None else int(text)
        if not 1 <= limit <= 50:
            raise Refusal(400, "invalid_fetch_limit")
        show_nsfw = last("show_nsfw") == "true"
        views = []
        for view in self.directory:
            c = view["community"]
            subscribed = logged_in and view["subscribed"] != "NotSubscribed"
            if c["deleted"] or c["removed"] or (c["nsfw"] and not show_nsfw) or (c["hidden"] and not subscribed):
                continue
            if (listing == "Local" and not c["local"]) or (listing == "Subscribed" and not subscribed) or \
                    listing == "ModeratorView":
                continue
            views.append(view)
        start, end = 0, len(views)
        cursor = last("page_cursor")
        if cursor is not None:
            back, cid = read_cursor(cursor)
            at = next((i for i, v in enumerate(views) if v["community"]["id"] == cid), None)
            if at is None:
                raise Refusal(404, "not_found")
            start, end = (max(0, at - limit), at) if back else (at + 1, len(views))
        page = views[start:end][:limit]
        answer = {"items": [community_view_v4(self.as_seen(v, logged_in)) for v in page]}
        if len(page) == limit:
            answer["next_page"] = make_cursor(False, page[-1]["community"]["id"])
        if page:
            answer["prev_page"] = make_cursor(True, page[0]["community"]["id"])
        return 200, compact(without_nulls(answer))

    @staticmethod
    def as_seen(view, logged_in):
        """The view as the caller sees it: an anonymous one is subscribed to nothing."""
        seen = copy.deepcopy(view)
        if not logged_in:
            seen["subscribed"] = "NotSubscribed"
        return seen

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


class TruncatedBody(bytes):
    """A body of which only the first `cut_at` bytes are sent, though its Content-Length is the whole."""

    def __new__(cls, data, cut_at):
        body = super().__new__(cls, data)
        body.cut_at = cut_at
        return body


def send_response(sock, status, body, content_type, extra=()):
    head = [f"HTTP/1.1 {status} {REASONS.get(status, 'Status')}",
            f"Content-Type: {content_type}",
            f"Content-Length: {len(body)}",
            "Connection: keep-alive",
            time.strftime("Date: %a, %d %b %Y %H:%M:%S GMT", time.gmtime()),
            *extra]
    sent = body[:body.cut_at] if isinstance(body, TruncatedBody) else body
    sock.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + bytes(sent))


def send_head(sock, status, extra=()):
    """An answer without a body (304 Not Modified)."""
    head = [f"HTTP/1.1 {status} {REASONS.get(status, 'Status')}", "Connection: keep-alive",
            time.strftime("Date: %a, %d %b %Y %H:%M:%S GMT", time.gmtime()), *extra]
    sock.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))


def header_value(headers, wanted):
    for name, value in headers:
        if name.lower() == wanted:
            return value
    return None


def serve_api(state, sock, conn, reader):
    """Serves API requests on an established (TLS) connection until it closes."""
    client = sock.getpeername()[0]
    while True:
        method, target, headers = reader.head()
        body = reader.body(headers)
        state.record("lemmy", conn, method, target, headers, body)
        location = state.scenario.get("redirects", {}).get(f"{method} {target.split('?', 1)[0]}")
        if location is not None:
            send_response(sock, 307, b"", "text/plain; charset=utf-8", [f"Location: {location}"])
            continue
        status, data, close = state.api_answer(method, target, body, headers, client)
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


# The Content-Type of a feed file by its extension, as web servers send it.
FEED_TYPES = {".xml": "application/xml", ".rss": "application/rss+xml", ".atom": "application/atom+xml",
              ".rdf": "application/rdf+xml", ".html": "text/html; charset=utf-8"}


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
            ctype = FEED_TYPES.get(os.path.splitext(name)[1], "application/feed+json")
            if os.path.isfile(path + ".content-type"):
                with open(path + ".content-type") as f:
                    ctype = f.read().strip()
            extra = []
            if os.path.isfile(path + ".content-encoding"):
                with open(path + ".content-encoding") as f:
                    extra.append(f"Content-Encoding: {f.read().strip()}")
            elif state.args.feed_validators:
                etag = '"' + hashlib.sha1(data).hexdigest()[:16] + '"'
                modified = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(os.path.getmtime(path)))
                validators = [f"ETag: {etag}", f"Last-Modified: {modified}"]
                asked = header_value(headers, "if-none-match")
                since = header_value(headers, "if-modified-since")
                if asked == etag or (asked is None and since == modified):
                    send_head(sock, 304, validators)
                    continue
                extra += validators
                if "gzip" in (header_value(headers, "accept-encoding") or ""):
                    data = gzip.compress(data, mtime=0)
                    extra += ["Content-Encoding: gzip", "Vary: Accept-Encoding"]
            send_response(sock, 200, data, ctype, extra)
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
    parser.add_argument("--feed-validators", action="store_true",
                        help="feeds answer with ETag and Last-Modified, 304 to a matching conditional "
                             "request, and gzip when asked for")
    parser.add_argument("--watch", help="a file whose text each logged request records")
    parser.add_argument("--direct", action="store_true", help="serve HTTPS directly, no proxy step")
    parser.add_argument("--port", type=int, default=0, help="port of the instance (default: ephemeral)")
    parser.add_argument("--feed-port", type=int, default=0, help="port of the feed server")
    parser.add_argument("--lifetime", type=float, default=300.0, help="seconds until it stops by itself")
    parser.add_argument("--idle", type=float, default=120.0, help="idle time limit of a connection")
    parser.add_argument("--lemmy-version", choices=["0.18", "0.19", "1.0"], default="0.18",
                        help="answer like this Lemmy version (default 0.18: token as the auth parameter/member)")
    parser.add_argument("--post-limit", type=int, default=6, help="0.19/1.0: posts per window and client (0: none)")
    parser.add_argument("--post-window", type=float, default=600.0, help="0.19/1.0: seconds of the post limit")
    parser.add_argument("--login-limit", type=int, default=10,
                        help="0.19/1.0: logins per window and client (default 10, as Lemmy 0.19.11 on; 0: none)")
    parser.add_argument("--login-window", type=float, default=3600.0, help="0.19/1.0: seconds of the login limit")
    parser.add_argument("--message-limit", type=int, default=180,
                        help="1.0: API calls of any kind per window and client (0: none)")
    parser.add_argument("--message-window", type=float, default=60.0, help="1.0: seconds of the message limit")
    parser.add_argument("--token-lifetime", type=float, default=7 * 24 * 3600.0,
                        help="1.0: seconds a token is good unless the login asked to stay logged in")
    parser.add_argument("--search-limit", type=int, default=60, help="0.19: searches per window and client (0: none)")
    parser.add_argument("--search-window", type=float, default=600.0, help="0.19: seconds of the search limit")
    parser.add_argument("--idempotency-ttl", type=float, default=180.0,
                        help="1.0: seconds an Idempotency-Key is remembered")
    parser.add_argument("--store", help="JSONL file that receives every post the instance makes")
    parser.add_argument("--filler-communities", type=int, default=0,
                        help="0.19/1.0: this many local communities ahead of the directory")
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
