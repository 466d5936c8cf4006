"""Command scripts of the base protocol, run in turn against Dovecot and our server. Each
script is a list of steps: a command text, or (command text, [literals]). Messages are
appended by the scripts themselves, so both servers hold the same bytes."""


def crlf(text):
    return text.replace("\n", "\r\n").encode("latin-1")


SIMPLE = crlf("""Date: Mon, 7 Feb 1994 21:52:25 -0800 (PST)
From: Fred Foobar <foobar@Blurdybloop.COM>
Subject: afternoon meeting
To: mooch@owatagu.siam.edu
Message-Id: <B27397-0100000@Blurdybloop.COM>
MIME-Version: 1.0
Content-Type: TEXT/PLAIN; CHARSET=US-ASCII

Hello Joe, do you think we can meet at 3:30 tomorrow?
""")

ENVELOPE = crlf("""Date: Tue, 8 Feb 1994 10:00:00 +0100
From: "Doe, John \\"JD\\"" <john@example.com>, =?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>
Sender: secretary@example.com
Reply-To: Replies: a@example.com, "B b" <b@example.com>;, c@example.com
To: undisclosed-recipients:;
Cc: Team: ann@example.org;
Bcc: hidden@example.net
Subject: =?UTF-8?B?0J/RgNC40LLQtdGC?= and a Tail
In-Reply-To: <prev@example.com>
Message-ID: <env@example.com>
X-Project: Alpha Beta

Short body about Widgets.
""")

NO_HEADERS = crlf("""X-Only: this

body without the usual fields
""")

MIXED = crlf("""Date: Wed, 9 Feb 1994 08:00:00 +0000
From: ann@example.org
To: bob@example.org
Subject: nested
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="outer"; x-extra="Kept Value"
Content-Language: en

preamble
--outer
Content-Type: text/plain; charset=us-ascii; format=flowed

First part text.
--outer
Content-Type: message/rfc822
Content-Description: forwarded

From: inner@example.org
To: bob@example.org
Subject: inner message
Date: Thu, 10 Feb 1994 09:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="inner"

--inner
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

Inner plain =3D text.
--inner
Content-Type: text/html; charset=utf-8

<p>Inner html</p>
--inner--
--outer
Content-Type: application/octet-stream; name="data.bin"
Content-Transfer-Encoding: base64
Content-ID: <part3@example.org>
Content-MD5: Q2hlY2sgSW50ZWdyaXR5IQ==
Content-Disposition: attachment; filename="data.bin"; size=6
Content-Language: en, ru
Content-Location: http://example.org/data.bin

AAECAwQF
--outer--
epilogue
""")

DATES = ['"07-Feb-1994 21:52:25 -0800"', '"08-Feb-1994 10:00:00 +0100"',
         '"01-Jan-2001 00:00:00 +0000"', '"09-Feb-1994 08:00:00 +0000"']


def append_all(box):
    return [
        ("APPEND %s (\\Seen) %s {%d}" % (box, DATES[0], len(SIMPLE)), [SIMPLE]),
        ("APPEND %s (\\Flagged \\Answered) %s {%d}" % (box, DATES[1], len(ENVELOPE)), [ENVELOPE]),
        ("APPEND %s () %s {%d}" % (box, DATES[2], len(NO_HEADERS)), [NO_HEADERS]),
        ("APPEND %s %s {%d}" % (box, DATES[3], len(MIXED)), [MIXED]),
    ]


STATE_PROBES = [
    "NOOP",
    "CAPABILITY",
    "FETCH 1 FLAGS",
    "STORE 1 FLAGS (\\Seen)",
    "SEARCH ALL",
    "EXPUNGE",
    "CLOSE",
    "COPY 1 INBOX",
    "UID FETCH 1 FLAGS",
    "CHECK",
    "NOSUCHCOMMAND",
    "UID NOSUCH 1",
    "LIST",
    "SELECT",
    "LOGIN",
]

SCRIPTS = {
    "append_select_examine": [
        "CREATE box",
        "SELECT box",
        "FETCH 1:* FLAGS",
        "FETCH * FLAGS",
        "FETCH 1 FLAGS",
        "UID FETCH 1:* FLAGS",
        "SEARCH 1:*",
        "STORE 1:* +FLAGS (\\Seen)",
        "COPY 1:* INBOX",
        *append_all("box"),
        ("APPEND box (\\Draft) {%d}" % len(SIMPLE), [SIMPLE]),
        ("APPEND nosuch {5}", [b"abcde"]),
        "STATUS box (MESSAGES RECENT UIDNEXT UNSEEN)",
        "EXAMINE box",
        "FETCH 1:* (FLAGS INTERNALDATE RFC822.SIZE)",
        "CLOSE",
        "STORE 1 +FLAGS (\\Seen)",
        "SELECT box",
        "FETCH 1:* (UID FLAGS)",
        "SELECT nosuch",
        "FETCH 1 FLAGS",
        "SELECT box",
        "STATUS box (MESSAGES RECENT UIDNEXT UNSEEN UIDVALIDITY)",
        "CLOSE",
    ],
    "fetch": [
        "CREATE f",
        *append_all("f"),
        "SELECT f",
        "FETCH 1:4 ENVELOPE",
        "FETCH 1:4 BODYSTRUCTURE",
        "FETCH 1:4 BODY",
        "FETCH 1:4 (RFC822.SIZE INTERNALDATE)",
        "FETCH 1 (BODY.PEEK[HEADER] BODY.PEEK[TEXT])",
        "FETCH 2 (BODY.PEEK[HEADER.FIELDS (From Subject X-Project)])",
        "FETCH 2 (BODY.PEEK[HEADER.FIELDS.NOT (From Subject To Cc Bcc)])",
        "FETCH 4 (BODY.PEEK[1] BODY.PEEK[1.MIME] BODY.PEEK[2.MIME] BODY.PEEK[3.MIME])",
        "FETCH 4 (BODY.PEEK[2] BODY.PEEK[2.HEADER] BODY.PEEK[2.TEXT])",
        "FETCH 4 (BODY.PEEK[2.1] BODY.PEEK[2.2] BODY.PEEK[2.1.MIME])",
        "FETCH 4 (BODY.PEEK[2.HEADER.FIELDS (Subject)] BODY.PEEK[3])",
        "FETCH 4 (BODY.PEEK[]<0.20> BODY.PEEK[TEXT]<5.10> BODY.PEEK[1]<100.5>)",
        "FETCH 1 (BODY.PEEK[1] BODY.PEEK[1.MIME])",
        "FETCH 3 (BODY.PEEK[HEADER.FIELDS (Subject)])",
        "FETCH 1 (RFC822.HEADER RFC822.SIZE)",
        "FETCH 3 FLAGS",
        "FETCH 3 RFC822.TEXT",
        "FETCH 3 FLAGS",
        "FETCH 2 BODY[HEADER.FIELDS (Subject)]",
        "FETCH 2 FLAGS",
        "FETCH 4 BODY[1]",
        "FETCH 4 FLAGS",
        "FETCH 1:* FAST",
        "FETCH 1:* ALL",
        "FETCH 1 FULL",
        "FETCH 1 RFC822",
        "FETCH 5 FLAGS",
        "FETCH 0 FLAGS",
        "FETCH 1 (FLAGS",
        "FETCH 1 BODY[HEADER.FIELDS ()]",
        "FETCH 1 NONSENSE",
    ],
    "search": [
        "CREATE s",
        *append_all("s"),
        "SELECT s",
        "STORE 3 +FLAGS (\\Deleted)",
        "SEARCH ALL",
        "SEARCH ANSWERED", "SEARCH UNANSWERED", "SEARCH DELETED", "SEARCH UNDELETED",
        "SEARCH DRAFT", "SEARCH UNDRAFT", "SEARCH FLAGGED", "SEARCH UNFLAGGED",
        "SEARCH SEEN", "SEARCH UNSEEN", "SEARCH NEW", "SEARCH OLD", "SEARCH RECENT",
        "SEARCH BCC hidden", "SEARCH CC ANN", "SEARCH FROM foobar", "SEARCH FROM keld",
        "SEARCH TO MOOCH", "SEARCH SUBJECT meeting", "SEARCH SUBJECT \"AND A tail\"",
        "SEARCH BODY widgets", "SEARCH BODY tomorrow", "SEARCH TEXT blurdybloop",
        "SEARCH TEXT \"inner html\"", "SEARCH HEADER X-Project beta", "SEARCH HEADER X-Only \"\"",
        "SEARCH BEFORE 8-Feb-1994", "SEARCH ON 8-feb-1994", "SEARCH SINCE 9-FEB-1994",
        "SEARCH SENTBEFORE 8-Feb-1994", "SEARCH SENTON 08-Feb-1994", "SEARCH SENTSINCE 9-Feb-1994",
        "SEARCH LARGER 500", "SEARCH SMALLER 500",
        "SEARCH KEYWORD nosuch", "SEARCH UNKEYWORD nosuch", "SEARCH KEYWORD $Junk",
        "SEARCH NOT SEEN", "SEARCH NOT NOT SEEN", "SEARCH OR SEEN FLAGGED",
        "SEARCH OR (SEEN FROM fred) (DELETED)", "SEARCH (OR SEEN DELETED) NOT FLAGGED",
        "SEARCH 2:3", "SEARCH 3:2", "SEARCH *", "SEARCH 2:*", "SEARCH *:3", "SEARCH 1,3:*",
        "SEARCH UID 2:3", "SEARCH UID 1:*", "SEARCH UID 100:*", "SEARCH UID 4,1",
        "UID SEARCH ALL", "UID SEARCH 2:3", "UID SEARCH UID 1:2 SEEN",
        "SEARCH CHARSET UTF-8 SUBJECT tail", "SEARCH CHARSET US-ASCII ALL",
        "SEARCH CHARSET X-NOSUCH SUBJECT x",
        "SEARCH BEFORE 32-Feb-1994", "SEARCH NOSUCHKEY", "SEARCH", "SEARCH LARGER x",
        ("SEARCH SUBJECT {4}", [b"TAIL"]),
        "SEARCH SUBJECT \"a \\\\ b \\\" c\"", "SEARCH HEADER X-Project \"alpha BETA\"",
        "SEARCH ALL ALL",
    ],
    "store_copy_expunge": [
        "CREATE st",
        *append_all("st"),
        *append_all("st"),
        "SELECT st",
        "STORE 1 FLAGS (\\Deleted)",
        "STORE 2:3 +FLAGS (\\Seen \\Draft)",
        "STORE 2 -FLAGS (\\Draft)",
        "STORE 4 +FLAGS.SILENT (\\Flagged)",
        "STORE 4 -FLAGS.SILENT (\\Answered)",
        "STORE 4 FLAGS.SILENT (\\Seen)",
        "FETCH 1:* FLAGS",
        "UID STORE 5 +FLAGS (\\Deleted)",
        "UID STORE 100 +FLAGS (\\Deleted)",
        "UID FETCH 100:200 FLAGS",
        "UID FETCH 7:* FLAGS",
        "UID FETCH * FLAGS",
        "STORE 1 FLAGS (\\Recent)",
        "STORE 1 FLAGS (\\Nosuch)",
        "STORE 1 BADITEM (\\Seen)",
        "STORE 9 FLAGS (\\Seen)",
        "COPY 2:3 nosuch",
        "UID COPY 2 nosuch",
        "COPY 2:3 INBOX",
        "UID COPY 1:4 INBOX",
        "COPY 99 INBOX",
        "STATUS INBOX (MESSAGES RECENT UNSEEN)",
        "STORE 7:8 +FLAGS.SILENT (\\Deleted)",
        "EXPUNGE",
        "FETCH 1:* (UID FLAGS)",
        "STORE 1:4 +FLAGS.SILENT (\\Deleted)",
        "UID EXPUNGE 999",
        "UID EXPUNGE x",
        "UID EXPUNGE",
        "UID EXPUNGE 1:4,8",
        "FETCH 1:* (UID FLAGS)",
        "STORE 1 +FLAGS.SILENT (\\Deleted)",
        "CLOSE",
        "FETCH 1 FLAGS",
        "EXAMINE st",
        "FETCH 1:* UID",
        "STORE 1 +FLAGS (\\Deleted)",
        "EXPUNGE",
        "CLOSE",
        "SELECT st",
        "UID FETCH 1:* FLAGS",
    ],
    "mailboxes": [
        "CREATE top/mid/leaf",
        "CREATE top2/",
        "CREATE other",
        "CREATE other",
        "CREATE inbox",
        "LIST \"\" \"\"",
        "LIST \"\" %",
        "LIST \"\" *",
        "LIST \"\" top/%",
        "LIST top/ %",
        "LIST \"\" t*",
        "LIST \"\" inbox",
        "LIST \"\" InBoX",
        "LIST \"\" nosuch",
        "STATUS inbox (MESSAGES)",
        "SUBSCRIBE top/mid",
        "SUBSCRIBE other",
        "LSUB \"\" *",
        "LSUB \"\" %",
        "UNSUBSCRIBE other",
        "LSUB \"\" *",
        "RENAME top renamed",
        "LIST \"\" renamed/*",
        "LIST \"\" top*",
        "RENAME other renamed/mid",
        "RENAME nosuch x",
        "RENAME other renamed",
        "DELETE renamed/mid/leaf",
        "DELETE renamed/mid",
        "LIST \"\" renamed*",
        "DELETE renamed",
        "LIST \"\" renamed*",
        "DELETE nosuch",
        "DELETE INBOX",
        ("APPEND INBOX {%d}" % len(SIMPLE), [SIMPLE]),
        "RENAME INBOX old-inbox",
        "STATUS old-inbox (MESSAGES)",
        "STATUS INBOX (MESSAGES)",
        "LIST \"\" old-inbox",
        "CREATE \"with \\\"quote\\\" and \\\\ slash\"",
        "LIST \"\" with*",
        ("CREATE {7}", [b"literal"]),
        "LIST \"\" literal",
        "STATUS other (MESSAGES RECENT UIDNEXT UNSEEN)",
        "STATUS nosuch (MESSAGES)",
        "STATUS other (NOSUCH)",
        "CHECK",
        "SELECT other",
        "CHECK",
        "NOOP",
    ],
    "states": [
        "NOOP",
        "FETCH 1 FLAGS",
        "SELECT INBOX",
        "@login",
        *STATE_PROBES,
        "SELECT INBOX",
        "CREATE " + "x" * 70000,
        "NOOP",
        "LOGIN alice@test.local s3cret",
        "LOGOUT",
        "NOOP",
    ],
}
