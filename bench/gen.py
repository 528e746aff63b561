#!/usr/bin/env python3
"""Writes a synthetic mailbox for the postvane benchmark.

usage: gen.py FOLDER COUNT SHARED_PERCENT BODY_BYTES [LARGE_BYTES [SEED]]

FOLDER gets COUNT files msg-000001.eml ... with the headers of exported mail:
display names, several recipients, a Cc, and a Date with weekday and zone
comment, lines ended by CR LF. SHARED_PERCENT of the messages, spread evenly
through the listing, come from one sender and have no Date line, so all their
sender-side copies share one stamp ("NotFound") in one folder: the case that
exercises the copy numbering. The other messages have distinct times and come
from a pool of senders. Every body is BODY_BYTES long (give or take one line).
With LARGE_BYTES, the middle message carries a body of that size instead
(an attachment, say), so that peak memory can be compared with the largest
message. The same arguments always give the same bytes.
"""

import os
import random
import sys
from datetime import datetime, timedelta

FIRST = ["Anna", "Bo", "Cleo", "David", "Eva", "Farid", "Greta", "Hugo", "Ines",
         "Jonas", "Karin", "Lars", "Maja", "Nils", "Olga", "Per", "Rosa", "Sven",
         "Tove", "Ulf", "Vera", "Wilhelm", "Yara", "Zoran"]
LAST = ["Berg", "Lind", "Holm", "Ek", "Strand", "Dahl", "Nyberg", "Sjoberg",
        "Falk", "Lund", "Moberg", "Wikstrom", "Norberg", "Alm", "Hed", "Kvist"]
DOMAINS = ["example.com", "example.org", "example.net", "mail.example.se",
           "lists.example.edu"]
WORDS = ("the of and to in is that for it as with was on be at by this had not are "
         "but from or have an they which one you were her all she there would "
         "their we him been has when who will more no if out so said what up its "
         "about into than them can only other new some could time these two may "
         "then do first any my now such like our over man me even most made after "
         "also did many before must through back years where much your way well "
         "down should because each just those people meeting invoice attached "
         "report quarter budget schedule review draft please regards thanks").split()
ZONES = [("+0100", "CET"), ("+0200", "CEST"), ("-0500", "EST"), ("+0000", "GMT"),
         ("-0800", "PST"), ("+0900", "JST")]
SHARED_SENDER = "Newsletter Robot <robot@bulk.example.com>"


class Mailbox:
    def __init__(self, rng):
        self.rng = rng
        self.people = [self.person(i) for i in range(600)]
        self.clock = datetime(2010, 1, 4, 8, 0, 0)
        self.bodies = {}

    def person(self, i):
        first = self.rng.choice(FIRST)
        last = self.rng.choice(LAST)
        domain = self.rng.choice(DOMAINS)
        return f'"{first} {last}" <{first.lower()}.{last.lower()}{i}@{domain}>'

    def date_line(self):
        # Stepping by a prime number of seconds keeps every stamp distinct.
        self.clock += timedelta(seconds=3607)
        offset, name = self.rng.choice(ZONES)
        return self.clock.strftime(f"Date: %a, %-d %b %Y %H:%M:%S {offset} ({name})\r\n")

    def body(self, size):
        # A few hundred distinct bodies are plenty: postvane never looks past
        # the headers, and making a fresh one per message would dominate the
        # time it takes to write 100,000 messages.
        pool = self.bodies.setdefault(size, [])
        if len(pool) < 256:
            pool.append(self.fresh_body(size))
            return pool[-1]
        return self.rng.choice(pool)

    def fresh_body(self, size):
        lines, length = [], 0
        while length < size:
            words = self.rng.choices(WORDS, k=self.rng.randint(6, 14))
            line = " ".join(words).capitalize() + ".\r\n"
            lines.append(line)
            length += len(line)
        return "".join(lines)[:size]

    def message(self, number, shared, body_bytes):
        rng = self.rng
        recipients = rng.sample(self.people, rng.randint(1, 4))
        sender = SHARED_SENDER if shared else rng.choice(self.people)
        head = [
            f"Return-Path: <{sender.split('<')[1]}\r\n",
            "Received: from mx.example.com (mx.example.com [192.0.2.25])\r\n"
            f"\tby mail.example.se with ESMTPS id {number:08x}; relayed\r\n",
            f"Message-ID: <{number}.{rng.getrandbits(40):010x}@example.com>\r\n",
            f"From: {sender}\r\n",
            "To: " + rng.choice([", ", ",\r\n\t"]).join(recipients) + "\r\n",
            f"Cc: {rng.choice(self.people)}\r\n",
            f"Subject: {rng.choice(WORDS).capitalize()} {rng.choice(WORDS)} #{number}\r\n",
        ]
        if not shared:
            head.append(self.date_line())
        head += ["MIME-Version: 1.0\r\n",
                 "Content-Type: text/plain; charset=utf-8\r\n",
                 "Content-Transfer-Encoding: 8bit\r\n", "\r\n"]
        return ("".join(head) + self.body(body_bytes)).encode()


def main(argv):
    if not 5 <= len(argv) <= 7:
        sys.exit(__doc__)
    folder, count, shared_percent, body_bytes = argv[1], int(argv[2]), int(argv[3]), int(argv[4])
    large_bytes = int(argv[5]) if len(argv) >= 6 else 0
    box = Mailbox(random.Random(int(argv[6]) if len(argv) == 7 else 1))
    os.makedirs(folder, exist_ok=True)
    for number in range(1, count + 1):
        # Bresenham-style spread: exactly shared_percent of every 100 in a row.
        shared = number * shared_percent // 100 != (number - 1) * shared_percent // 100
        size = large_bytes if large_bytes and number == (count + 1) // 2 else body_bytes
        with open(os.path.join(folder, f"msg-{number:06d}.eml"), "wb") as out:
            out.write(box.message(number, shared, size))


if __name__ == "__main__":
    main(sys.argv)
