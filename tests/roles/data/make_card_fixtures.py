#!/usr/bin/env python3
"""Character-card fixtures for the card import and export tests, written from scratch with the
standard library only: PNG pictures with tEXt, zTXt and eXIf chunks, and JSON card files.

    make_card_fixtures.py OUT_DIR              writes every fixture into OUT_DIR
    make_card_fixtures.py extract PNG KEYWORD  prints the base64-decoded text of the first tEXt
                                               chunk keyed KEYWORD (a chunk reader independent
                                               of the application's)
    make_card_fixtures.py compare CARD EXPORT  checks that every field of CARD's data is in the
                                               exported card (a PNG's "chara" and "ccv3" cards,
                                               or a JSON card) with the same value; prints each
                                               difference and exits with 1 when there is one
"""

import base64
import json
import os
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def text_chunk(keyword, text):
    return chunk(b"tEXt", keyword.encode("latin-1") + b"\0" + text)


def ztxt_chunk(keyword, text):
    return chunk(b"zTXt", keyword.encode("latin-1") + b"\0\0" + zlib.compress(text))


def ihdr(width, height):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))


def idat(width, height, colour=(40, 90, 160)):
    row = b"\0" + bytes(colour) * width
    return chunk(b"IDAT", zlib.compress(row * height))


def png(extra_before_idat=(), extra_after_idat=(), width=8, height=8, end=True):
    parts = [SIGNATURE, ihdr(width, height), *extra_before_idat, idat(width, height), *extra_after_idat]
    if end:
        parts.append(chunk(b"IEND", b""))
    return b"".join(parts)


def b64(card):
    return base64.b64encode(json.dumps(card, ensure_ascii=False, separators=(",", ":")).encode("utf-8"))


def v2(name, **fields):
    data = {"name": name, "description": f"{name} description"}
    data.update(fields)
    return {"spec": "chara_card_v2", "spec_version": "2.0", "data": data}


def v3(name, **fields):
    data = {"name": name, "description": f"{name} v3 description"}
    data.update(fields)
    return {"spec": "chara_card_v3", "spec_version": "3.0", "name": name, "data": data}


def exif_block(description):
    """A big-endian TIFF block with one IFD0 entry: ImageDescription (ASCII)."""
    value = description + b"\0"
    header = b"MM\0*" + struct.pack(">I", 8)
    ifd = struct.pack(">H", 1) + struct.pack(">HHII", 0x010E, 2, len(value), 8 + 2 + 12 + 4) + struct.pack(">I", 0)
    return header + ifd + value


def exif_card():
    """A card whose base64 holds "chara": the EXIF stage takes only values that name a card. The
    UTF-8 bytes F0 9C 85 AA (U+1C16A) followed by a two-byte letter of the U+0680 block, placed at
    the right offset, encode to "...chara..."."""
    for pad in range(3):
        for cp in range(0x0680, 0x06C0):
            # A long description, near the 64 KiB the EXIF reader takes (the size of a JPEG segment).
            card = v2("Exif Eve", description="long " * 8000, creator_notes="x" * pad + "\U0001C16A" + chr(cp))
            encoded = b64(card)
            if b"chara" in encoded:
                return card, encoded
    raise SystemExit("no alignment gives chara")


MIRA_BOOK = {
    "name": "Castle Lore",
    "entries": [
        {"enabled": True, "keys": ["castle", "moat"], "content": "{{char}} guards the castle by the moat."},
        {"enabled": False, "keys": ["secret"], "content": "never written"},
        {"enabled": "true", "keys": ["text flag"], "content": "a text flag is not the boolean"},
    ],
}


# A card as another program writes it: a version 3 card with every field a peer may fill,
# extensions of names no one knows, a world book whose entries carry fields of their own, and a
# single greeting that spans lines and ends in spaces.
PEER_CARD = {
    "spec": "chara_card_v3",
    "spec_version": "3.0",
    "data": {
        "name": "Wren",
        "description": "A cartographer who draws every map by hand.",
        "personality": "curious, patient",
        "scenario": "A map room above a harbour.",
        "first_mes": "Oh! A visitor. Mind the ink.",
        "mes_example": "<START>\n{{user}}: Hello\n{{char}}: Hello yourself.",
        "creator_notes": "Written for the round trip.",
        "system_prompt": "Stay in character.",
        "post_history_instructions": "Answer briefly.",
        "alternate_greetings": ["Dear traveller,\nthe maps are drawn\nby hand here.  "],
        "character_book": {
            "name": "Wren's Atlas",
            "description": "Places Wren has drawn.",
            "scan_depth": 4,
            "token_budget": 512,
            "recursive_scanning": False,
            "extensions": {"peer/book": {"weight": 3}},
            "entries": [
                {
                    "keys": ["atlas", "map"],
                    "content": "{{char}} keeps an atlas of the coast.",
                    "extensions": {"depth": 4, "peer_weight": 10},
                    "enabled": True,
                    "insertion_order": 100,
                    "case_sensitive": False,
                    "name": "atlas",
                    "priority": 10,
                    "id": 1,
                    "comment": "the main entry",
                    "selective": True,
                    "secondary_keys": ["ink"],
                    "constant": False,
                    "position": "before_char",
                    "use_regex": False,
                },
                {
                    "keys": ["north"],
                    "content": "The north is not mapped yet.",
                    "extensions": {},
                    "enabled": False,
                    "insertion_order": 101,
                    "use_regex": False,
                },
                {
                    "keys": ["ink"],
                    "content": "Ink from oak galls.\nIt fades slowly.",
                    "extensions": {"peer_weight": 2},
                    "enabled": True,
                    "insertion_order": 102,
                    "use_regex": False,
                },
            ],
        },
        "tags": ["explorer", "maps"],
        "creator": "peer-writer",
        "character_version": "1.2",
        "extensions": {
            "talkativeness": "0.5",
            "fav": False,
            "depth_prompt": {"prompt": "{{char}} smells of ink.", "depth": 4, "role": "system"},
            "x_unknown_app": {"nested": [1, {"a": None}], "flag": True},
        },
        "group_only_greetings": ["Hello, everyone."],
        "nickname": "Wr",
        "creator_notes_multilingual": {"fr": "Écrit pour l'aller-retour."},
        "source": ["https://example.org/wren"],
        "creation_date": 1700000000,
        "modification_date": 1700000500,
        "assets": [{"type": "icon", "uri": "ccdefault:", "name": "main", "ext": "png"}],
    },
}


def fixtures():
    greetings = ["Hello, traveller.", "你好，旅人。"]
    chinese = v2(
        "林月",
        description="一位来自北方的剑客。",
        personality="冷静",
        scenario="雪夜客栈",
        first_mes="你来了。",
        mes_example="<START>",
        system_prompt="保持角色",
        post_history_instructions="简短回答",
        creator_notes="测试用",
        alternate_greetings=greetings,
    )
    out = {}
    out["v1_no_description.json"] = json.dumps({"name": "Old Timer", "personality": "grumpy", "first_mes": "Hi"}).encode()
    out["v1_full.json"] = json.dumps(
        {"name": "Flat Fred", "description": "flat card", "first_mes": "Howdy", "alternate_greetings": ["a", "b"]}
    ).encode()
    out["v2_chinese.json"] = json.dumps(chinese, ensure_ascii=False).encode("utf-8")
    out["v2_bom.json"] = b"\xef\xbb\xbf" + json.dumps(v2("Bom Bob")).encode()
    out["v2_chara.png"] = png([text_chunk("chara", b64(chinese))])
    out["v2_then_v3.png"] = png([text_chunk("chara", b64(v2("Two"))), text_chunk("ccv3", b64(v3("Three")))])
    out["v3_then_v2.png"] = png([text_chunk("ccv3", b64(v3("Three"))), text_chunk("chara", b64(v2("Two")))])
    out["v3_under_chara.png"] = png([text_chunk("chara", b64(v3("Vera", creator_notes="by me")))])
    exif, encoded = exif_card()
    out["exif_card.png"] = png([chunk(b"eXIf", exif_block(encoded)), text_chunk("chara", b64(v2("Text Tom")))])
    out["keyword_without_zero.png"] = png(
        [chunk(b"tEXt", b"chara"), chunk(b"tEXt", b"ccv3\0"), text_chunk("chara", b64(v2("After")))]
    )

    mira = v2("Mira", character_book=MIRA_BOOK)
    out["mira_book.json"] = json.dumps(mira).encode()
    out["mira_book.png"] = png([text_chunk("chara", b64(mira))], width=64, height=64)
    out["empty_book.json"] = json.dumps(v2("Empty", character_book={"name": "Nothing", "entries": []})).encode()
    out["unsafe_names.json"] = json.dumps(v2("../../x", character_book=dict(MIRA_BOOK, name="a/b"))).encode()

    # Hostile input: each must end in a clear message and change nothing.
    out["not_png.png"] = b"this is not a picture at all\n"
    out["no_card.png"] = png([text_chunk("Comment", b"made by hand")])
    huge = struct.pack(">I", 0xFFFFFFF0) + b"tEXt" + b"chara\0"
    out["chunk_length.png"] = SIGNATURE + ihdr(8, 8) + huge + idat(8, 8) + chunk(b"IEND", b"")
    # A text chunk declaring 2 GiB in a file of under a hundred bytes: a decoder that trusts the
    # length waits for (and allocates) all of it.
    declared = struct.pack(">I", 0x7FFFFFFF) + b"tEXt" + b"Comment\0x"
    out["declared_text_length.png"] = SIGNATURE + ihdr(1, 1) + declared + idat(1, 1) + chunk(b"IEND", b"")
    whole = png([text_chunk("chara", b64(v2("Cut")))])
    out["truncated.png"] = whole[: len(whole) // 2]
    out["bad_base64.png"] = png([text_chunk("chara", b"!!not*base64!!")])
    out["base64_array.png"] = png([text_chunk("chara", base64.b64encode(b"[1,2,3]"))])
    out["name_number.json"] = json.dumps({"spec": "chara_card_v2", "data": {"name": 42}}).encode()
    out["name_number.png"] = png([text_chunk("chara", base64.b64encode(b'{"spec":"chara_card_v2","data":{"name":42}}'))])
    out["data_text.json"] = json.dumps({"spec": "chara_card_v2", "data": "just text"}).encode()
    depth = 100000
    out["deep_greetings.json"] = (
        b'{"name":"Deep","description":"d","alternate_greetings":' + b"[" * depth + b"]" * depth + b"}"
    )
    bomb_card = text_chunk("chara", b64(v2("Bomb")))
    out["bomb.png"] = SIGNATURE + ihdr(50000, 50000) + bomb_card + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(
        b"IEND", b""
    )

    # The export's source picture: old card chunks to drop, chunks with other keywords to keep.
    out["export_source.png"] = png(
        [
            text_chunk("chara", b64(v2("Old"))),
            text_chunk("Chara", b"kept: the keyword differs in case"),
            ztxt_chunk("chara", b"kept: compressed text"),
            text_chunk("chara-ext-asset_:icon", base64.b64encode(b"\0" * 32)),
            text_chunk("Comment", b"kept"),
        ],
        [text_chunk("ccv3", b64(v2("Older")))],
        width=32,
        height=48,
    )
    out["no_iend.png"] = png(end=False)
    out["peer_card.json"] = json.dumps(PEER_CARD, ensure_ascii=False, indent=2).encode("utf-8")
    out["peer_card.png"] = png([text_chunk("ccv3", b64(PEER_CARD))], width=48, height=64)
    return out


def text_chunks(path):
    """The text of the first tEXt chunk of each keyword, in file order."""
    data = open(path, "rb").read()
    assert data[:8] == SIGNATURE, "not a PNG"
    chunks = {}
    pos = 8
    while pos + 8 <= len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        body = data[pos + 8 : pos + 8 + length]
        if kind == b"tEXt" and b"\0" in body:
            key, text = body.split(b"\0", 1)
            chunks.setdefault(key.decode("latin-1"), text)
        pos += 12 + length
    return chunks


def compare(original_path, exported_path):
    """Every field of the original card's data is in the exported card's data, equal to it; for a
    picture, in both cards it carries ("chara" and "ccv3")."""
    original = json.load(open(original_path, encoding="utf-8"))["data"]
    if exported_path.endswith(".png"):
        chunks = text_chunks(exported_path)
        cards = {k: json.loads(base64.b64decode(chunks[k], validate=True)) for k in ("chara", "ccv3") if k in chunks}
        if set(cards) != {"chara", "ccv3"}:
            print("missing card chunks, found:", sorted(chunks))
            return 1
    else:
        cards = {"json": json.load(open(exported_path, encoding="utf-8"))}
    failures = 0
    for where, card in cards.items():
        data = card.get("data", {})
        for key, value in original.items():
            if data.get(key, "<missing>") != value:
                failures += 1
                print(f"{where}: {key}: expected {json.dumps(value, ensure_ascii=False)}, "
                      f"found {json.dumps(data.get(key, '<missing>'), ensure_ascii=False)}")
    return 1 if failures else 0


def extract(path, keyword):
    chunks = text_chunks(path)
    if keyword not in chunks:
        return 1
    sys.stdout.buffer.write(base64.b64decode(chunks[keyword], validate=True))
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "extract":
        return extract(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "compare":
        return compare(argv[2], argv[3])
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    os.makedirs(argv[1], exist_ok=True)
    for name, content in fixtures().items():
        with open(os.path.join(argv[1], name), "wb") as f:
            f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
