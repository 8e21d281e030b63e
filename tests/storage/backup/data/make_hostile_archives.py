#!/usr/bin/env python3
"""Writes the hostile backup archives the restore must refuse, one file each, into a folder.

    make_hostile_archives.py <folder>

Each archive is otherwise a plausible backup: an index.json and record files, with one thing
wrong. The names of the files are the case names the tests expect.
"""
import json
import os
import sqlite3
import stat
import sys
import tempfile
import warnings
import zipfile
import zlib

warnings.simplefilter("ignore")  # the duplicate entry is meant
out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def index(files=(), prefs=None):
    return json.dumps({"shared_preferences": prefs or {}, "files": list(files), "memories": []})


def archive(name, entries, index_files=(), with_index=True):
    """entries: (ZipInfo-or-name, bytes) pairs written after index.json."""
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        if with_index:
            z.writestr("index.json", index(index_files))
        for info, data in entries:
            z.writestr(info, data)


def info(name, mode=0o100644):
    i = zipfile.ZipInfo(name)
    i.create_system = 3
    i.external_attr = mode << 16
    i.compress_type = zipfile.ZIP_DEFLATED
    return i


def database(schema_and_rows):
    fd, path = tempfile.mkstemp(suffix=".db")
    os.close(fd)
    os.remove(path)
    db = sqlite3.connect(path)
    db.executescript(schema_and_rows)
    db.commit()
    db.close()
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


SCHEMA = """
CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);
CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, content TEXT,
  timestamp TEXT, sender TEXT, sender_avatar TEXT, uuid TEXT, is_deleted INTEGER DEFAULT 0,
  is_synced INTEGER DEFAULT 0);
"""

chat = json.dumps({"id": "c9", "title": "t", "messages": []})

archive("dotdot.zip", [(info("../x"), b"x")])
archive("absolute.zip", [(info("/etc/x"), b"x")])
archive("backslash.zip", [(info("..\\x"), b"x")])
archive("symlink.zip", [(info("chats/link", 0o120777), b"/etc/passwd")])
archive("duplicate.zip", [(info("chats/a.json"), chat.encode()), (info("chats/a.json"), chat.encode())])
archive("notzip.zip", [], with_index=False)
with open(os.path.join(out, "notzip.zip"), "wb") as f:
    f.write(b"this is not a zip archive\n" * 20)
archive("noindex.zip", [(info("chats/a.json"), chat.encode())], with_index=False)
archive("indexpath.zip", [(info("chats/a.json"), chat.encode())], index_files=["chats/../../x"])
archive("eventbook.zip",
        [(info("eventbooks/evil.json"), json.dumps({"id": "../x", "meta": {"name": "e"}, "events": []}).encode())],
        index_files=["eventbooks/evil.json"])
archive("chatid.zip",
        [(info("database/vorel_chat.db"),
          database(SCHEMA + "INSERT INTO chats VALUES ('a/b', 't', 'c', 'u', '{}');"))],
        index_files=["database/vorel_chat.db"])
archive("trigger.zip",
        [(info("database/vorel_chat.db"),
          database("CREATE TABLE real_chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);"
                   "CREATE VIEW chats AS SELECT * FROM real_chats;"
                   "CREATE TABLE messages (id INTEGER PRIMARY KEY, chat_id TEXT, content TEXT);"
                   "CREATE TRIGGER t AFTER INSERT ON messages BEGIN DELETE FROM real_chats; END;"
                   "INSERT INTO real_chats VALUES ('c1', 't', 'c', 'u', '{}');"))],
        index_files=["database/vorel_chat.db"])

# A database whose pages are damaged (its entry's checksum is right: the damage was archived), one
# b-tree at a time: the messages' table, which a restore of new chats reads whole and one of no
# new chat does not read at all; their index, which it reads only where the chosen chats are; the
# chats' table. The tests' world holds a chat "c1" already.
def damaged_database(btree, chat_id):
    data = bytearray(database(SCHEMA + f"""
        CREATE INDEX idx_messages_chat_id ON messages (chat_id);
        INSERT INTO chats VALUES ('{chat_id}', 't', 'c', 'u', '{{}}');
        INSERT INTO messages (chat_id, role, content, timestamp) VALUES
          ('{chat_id}', 'user', 'one', '1'), ('{chat_id}', 'assistant', 'two', '2'),
          ('{chat_id}', 'user', 'three', '3');"""))
    page_size = int.from_bytes(data[16:18], "big")
    fd, path = tempfile.mkstemp(suffix=".db")
    os.write(fd, bytes(data))
    os.close(fd)
    db = sqlite3.connect(path)
    (root,) = db.execute("SELECT rootpage FROM sqlite_master WHERE name = ?", (btree,)).fetchone()
    db.close()
    os.remove(path)
    # The page's type byte names no kind of b-tree page.
    data[(root - 1) * page_size + (100 if root == 1 else 0)] = 0x01
    return bytes(data)


for case, btree, chat_id in [("damagedmessages.zip", "messages", "c7"), ("damagedoldmessages.zip", "messages", "c1"),
                             ("damagedindex.zip", "idx_messages_chat_id", "c7"), ("damagedchats.zip", "chats", "c7")]:
    archive(case, [(info("database/vorel_chat.db"), damaged_database(btree, chat_id))],
            index_files=["database/vorel_chat.db"])

# A NUL inside a name: zipfile cuts names at NUL, so the name is patched in afterwards.
archive("nul.zip", [(info("chats/aXb.json"), chat.encode())], index_files=["chats/aXb.json"])
path = os.path.join(out, "nul.zip")
with open(path, "rb") as f:
    data = f.read()
with open(path, "wb") as f:
    f.write(data.replace(b"chats/aXb.json", b"chats/a\x00b.json"))

# A header that understates its entry's size, in the local header and the central directory.
body = json.dumps({"id": "c9", "title": "t" * 2000}).encode()
archive("understated.zip", [(info("chats/big.json"), body)], index_files=["chats/big.json"])
path = os.path.join(out, "understated.zip")
with open(path, "rb") as f:
    data = bytearray(f.read())
real = len(body).to_bytes(4, "little")
small = (10).to_bytes(4, "little")
name = b"chats/big.json"
at = data.find(name)
local = data.rfind(b"PK\x03\x04", 0, at)
assert data[local + 22:local + 26] == real
data[local + 22:local + 26] = small
central = data.find(b"PK\x01\x02", at)
at = data.find(name, central)
central = data.rfind(b"PK\x01\x02", 0, at)
assert data[central + 24:central + 28] == real
data[central + 24:central + 28] = small
with open(path, "wb") as f:
    f.write(bytes(data))

# One gigabyte of zeros: a few megabytes packed, far more than any ratio allows.
with zipfile.ZipFile(os.path.join(out, "zeros.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("index.json", index(["vectorBook/zeros.txt"]))
    zi = zipfile.ZipInfo("vectorBook/zeros.txt")
    zi.compress_type = zipfile.ZIP_DEFLATED
    chunk = bytes(1 << 20)
    with z.open(zi, "w", force_zip64=True) as w:
        for _ in range(1024):
            w.write(chunk)
