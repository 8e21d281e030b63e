#!/usr/bin/env python3
"""Builds the starter card catalogue that ships with Vorel (assets/catalogue) from the portraits in
art.py and the texts in characters_en.py and characters_zh.py.

One catalogue per interface language, each in the catalogue format the Discovery tab reads:
  <lang>/cards.json        the index
  <lang>/cards/<id>.png    the card: its portrait with the character card in a "chara" text chunk
  <lang>/stories/...       the story offered with a card (the story file format)
  <lang>/events/...        the event book offered with a card (the event book file format)

Needs python3 and rsvg-convert (Debian: librsvg2-bin). Run it again after changing a text or a
portrait; the output is committed, so building Vorel does not need either.
"""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import art  # noqa: E402
import characters_en  # noqa: E402
import characters_zh  # noqa: E402

OUT = os.path.normpath(os.path.join(HERE, "..", "..", "assets", "catalogue"))
UPLOADED = "2025-11-21T08:00:00Z"
NAMESPACE = uuid.UUID("6f1d3c2a-9b7e-4f0a-8c55-2a1e5d7b9c40")


def render(svg_text, width, height, view_box=None):
    if view_box:
        svg_text = svg_text.replace(f'viewBox="0 0 {art.W} {art.H}"', f'viewBox="{view_box}"', 1)
        svg_text = svg_text.replace(f'width="{art.W}" height="{art.H}"', f'width="{width}" height="{height}"', 1)
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.svg"), os.path.join(tmp, "out.png")
        with open(src, "w", encoding="utf-8") as f:
            f.write(svg_text)
        subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), src, "-o", dst], check=True)
        with open(dst, "rb") as f:
            return f.read()


def text_chunk(keyword, text):
    data = keyword.encode("latin-1") + b"\0" + text.encode("latin-1")
    return struct.pack(">I", len(data)) + b"tEXt" + data + struct.pack(">I", zlib.crc32(b"tEXt" + data) & 0xFFFFFFFF)


def with_card(png, card):
    """The picture with the card's JSON, base64-encoded, in a "chara" chunk right before IEND."""
    encoded = base64.b64encode(json.dumps(card, ensure_ascii=False, separators=(",", ":")).encode("utf-8")).decode()
    iend = png.rfind(b"IEND") - 4
    return png[:iend] + text_chunk("chara", encoded) + png[iend:]


def card_of(c):
    data = {
        "name": c["name"],
        "description": c["description"],
        "personality": c["personality"],
        "scenario": c["scenario"],
        "first_mes": c["first_mes"],
        "mes_example": c["mes_example"],
        "creator_notes": c["creator_notes"],
        "system_prompt": "",
        "post_history_instructions": "",
        "alternate_greetings": c["alternate_greetings"],
        "tags": c["tags"],
        "creator": "Vorel",
        "character_version": "1.0",
        "extensions": {},
    }
    book = c.get("world_book")
    if book:
        data["character_book"] = {
            "name": book["name"],
            "entries": [
                {"id": i + 1, "keys": keys, "content": content, "enabled": True, "insertion_order": i + 1,
                 "case_sensitive": False, "extensions": {}}
                for i, (keys, content) in enumerate(book["entries"])
            ],
            "extensions": {},
        }
    return {"spec": "chara_card_v2", "spec_version": "2.0", "data": data}


def data_url(png):
    return "data:image/png;base64," + base64.b64encode(png).decode()


def monogram(letter, colour):
    # A Chinese character fills its square, so it is drawn smaller than a Latin capital to stay inside the circle.
    wide = not letter.isascii()
    size, baseline = (120, 327) if wide else (180, 345)
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{art.W}" height="{art.H}" viewBox="0 0 {art.W} {art.H}">'
           f'<rect width="{art.W}" height="{art.H}" fill="{colour}"/>'
           f'<text x="240" y="{baseline}" font-family="DejaVu Sans, WenQuanYi Micro Hei, sans-serif" '
           f'font-size="{size}" font-weight="bold" fill="#fff" text-anchor="middle">{letter}</text></svg>')
    return render(svg, 128, 128, view_box="120 160 240 240")


def story_file(lang, story, portraits):
    roles = []
    for key, name, main, desp, personality in story["roles"]:
        if key in portraits:
            avatar = render(portraits[key], 128, 128, view_box="120 200 240 240")
        else:
            # A Chinese name's first character reads as its monogram; "Mr Ostrander" goes by his surname.
            letter = name[0] if lang == "zh" else {"moth": "M", "client": "O"}.get(key, name[0])
            avatar = monogram(letter, {"moth": "#6d597a", "client": "#355070"}.get(key, "#555"))
        roles.append({"id": f"starter-{key}", "name": name, "base64": data_url(avatar), "ismain": main, "isstar": None,
                      "desp": desp, "personality": personality})
    talks = [
        {"id": f"starter-{story['card']}-{i + 1}", "type": kind,
         "role_id": role if role == "narrator" else f"starter-{role}", "text": text}
        for i, (kind, role, text) in enumerate(story["talks"])
    ]
    story_id = f"starter-{story['card']}-story-{lang}"
    return {
        "meta": {"title": story["title"], "author": story["author"], "description": story["detail"],
                 "name": story["title"], "detail": story["detail"], "id": story_id},
        "roles": roles,
        "talks": talks,
        "system_prompt": story["system_prompt"],
        "created_at": "2025-11-21T08:00:00",
        "last_read_index": 0,
    }


def event_book_file(lang, book):
    ids = {e["key"]: str(uuid.uuid5(NAMESPACE, f"{book['id']}/{e['key']}")) for e in book["events"]}
    events = []
    previous = None
    for e in book["events"]:
        events.append({
            "id": ids[e["key"]],
            "number": e["number"],
            "title": e["title"],
            "desp": e["desp"],
            "processPrompt": e["processPrompt"],
            "unlockType": "events" if previous else "none",
            "unlockCondition": json.dumps([ids[previous]], separators=(",", ":")) if previous else "",
            "completeType": "prompt",
            "compeletCondition": e["complete"],
            "backgroundImage": "",
            "knowledgeBook": "",
        })
        previous = e["key"]
    return {
        "id": f"{book['id']}-{lang}",
        "meta": {"name": book["name"], "author": "Vorel", "author_link": "", "desp": book["desp"]},
        "events": events,
    }


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode, **({} if mode == "wb" else {"encoding": "utf-8"})) as f:
        f.write(data)


def build(lang, module, portraits, pictures):
    root = os.path.join(OUT, lang)
    cards = []
    for c in module.CHARACTERS:
        key = c["id"]
        write(os.path.join(root, "cards", f"{key}.png"), with_card(pictures[key], card_of(c)))
        entry = {
            "id": f"starter-{key}",
            "name": c["name"],
            "fileName": f"{key}.png",
            "filePath": f"cards/{key}.png",
            "coverPath": "",
            "fileType": "png",
            "uploadTime": UPLOADED,
            "gender": c["gender"],
            "intro": c["intro"],
            "description": c["description"].replace("{{char}}", c["name"]),
            "personality": c["personality"],
        }
        if module.STORY["card"] == key:
            entry["stories"] = [{"name": module.STORY["resource"], "path": f"stories/{module.STORY['file']}"}]
        if module.EVENT_BOOK["card"] == key:
            entry["eventBooks"] = [{"name": module.EVENT_BOOK["resource"], "path": f"events/{module.EVENT_BOOK['file']}"}]
        cards.append(entry)
    write(os.path.join(root, "stories", module.STORY["file"]),
          json.dumps(story_file(lang, module.STORY, portraits), ensure_ascii=False, indent=2))
    write(os.path.join(root, "events", module.EVENT_BOOK["file"]),
          json.dumps(event_book_file(lang, module.EVENT_BOOK), ensure_ascii=False, separators=(",", ":")))
    write(os.path.join(root, "cards.json"),
          json.dumps({"version": "1.0", "build": 1, "cards": cards}, ensure_ascii=False, indent=2) + "\n")


def main():
    portraits = {key: draw() for key, draw in art.PORTRAITS.items()}
    pictures = {key: render(svg, art.W, art.H) for key, svg in portraits.items()}
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    build("en", characters_en, portraits, pictures)
    build("zh", characters_zh, portraits, pictures)
    print(f"starter catalogue written to {OUT}")


if __name__ == "__main__":
    main()
