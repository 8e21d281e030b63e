"""The portraits of the starter characters, drawn as SVG (480 x 640, the card's 3:4 picture).

Each portrait is a scene behind a bust: a sky or a room in gradients, the figure in flat shapes,
and a few things that say who the character is (a lamp, a telescope, a wok, a visor...).
"""

W, H = 480, 640


def grad(gid, stops, x1=0, y1=0, x2=0, y2=1):
    s = "".join(f'<stop offset="{o}" stop-color="{c}"/>' for o, c in stops)
    return f'<linearGradient id="{gid}" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}">{s}</linearGradient>'


def radial(gid, stops, cx=0.5, cy=0.5, r=0.5):
    s = "".join(f'<stop offset="{o}" stop-color="{c}" stop-opacity="{a}"/>' for o, c, a in stops)
    return f'<radialGradient id="{gid}" cx="{cx}" cy="{cy}" r="{r}">{s}</radialGradient>'


def bust(skin, shirt, collar=None, neck_shade=None, shoulders_y=520, width=300, head_y=330, head_r=(78, 94)):
    """Shoulders, neck and head (no hair, no face)."""
    cx = W / 2
    rx, ry = head_r
    neck_shade = neck_shade or skin
    sw = width / 2
    parts = [
        # shoulders and chest
        f'<path d="M{cx - sw},{H} C{cx - sw},{shoulders_y - 10} {cx - sw + 40},{shoulders_y - 40} {cx - 60},{shoulders_y - 52} '
        f'L{cx + 60},{shoulders_y - 52} C{cx + sw - 40},{shoulders_y - 40} {cx + sw},{shoulders_y - 10} {cx + sw},{H} Z" fill="{shirt}"/>',
        # neck
        f'<path d="M{cx - 30},{head_y + ry - 20} L{cx - 32},{shoulders_y - 40} Q{cx},{shoulders_y - 20} {cx + 32},{shoulders_y - 40} '
        f'L{cx + 30},{head_y + ry - 20} Z" fill="{neck_shade}"/>',
        # head
        f'<ellipse cx="{cx}" cy="{head_y}" rx="{rx}" ry="{ry}" fill="{skin}"/>',
        # ears
        f'<ellipse cx="{cx - rx + 4}" cy="{head_y + 10}" rx="12" ry="18" fill="{skin}"/>',
        f'<ellipse cx="{cx + rx - 4}" cy="{head_y + 10}" rx="12" ry="18" fill="{skin}"/>',
    ]
    if collar:
        parts.append(
            f'<path d="M{cx - 60},{shoulders_y - 52} L{cx},{shoulders_y + 10} L{cx + 60},{shoulders_y - 52} '
            f'L{cx + 40},{shoulders_y - 58} L{cx},{shoulders_y - 20} L{cx - 40},{shoulders_y - 58} Z" fill="{collar}"/>')
    return "".join(parts)


def face(head_y=330, eye="#2b2118", brow="#3a2a1e", mouth="#8a3b3b", cheek="#e88a7a", smile=True, eye_dy=0,
         closed=False, glasses=None, spread=34):
    cx = W / 2
    ey = head_y + 4 + eye_dy
    out = []
    if closed:
        for dx in (-spread, spread):
            out.append(f'<path d="M{cx + dx - 12},{ey} Q{cx + dx},{ey + 9} {cx + dx + 12},{ey}" stroke="{eye}" '
                       f'stroke-width="4" fill="none" stroke-linecap="round"/>')
    else:
        for dx in (-spread, spread):
            out.append(f'<ellipse cx="{cx + dx}" cy="{ey}" rx="8" ry="10" fill="{eye}"/>')
            out.append(f'<circle cx="{cx + dx + 3}" cy="{ey - 4}" r="3" fill="#fff" opacity="0.85"/>')
    for dx in (-spread, spread):
        out.append(f'<path d="M{cx + dx - 16},{ey - 22} Q{cx + dx},{ey - 30} {cx + dx + 16},{ey - 22}" stroke="{brow}" '
                   f'stroke-width="5" fill="none" stroke-linecap="round"/>')
    out.append(f'<ellipse cx="{cx - spread - 14}" cy="{ey + 26}" rx="14" ry="8" fill="{cheek}" opacity="0.35"/>')
    out.append(f'<ellipse cx="{cx + spread + 14}" cy="{ey + 26}" rx="14" ry="8" fill="{cheek}" opacity="0.35"/>')
    out.append(f'<path d="M{cx - 4},{ey + 14} Q{cx - 8},{ey + 30} {cx + 2},{ey + 32}" stroke="{brow}" stroke-width="3" '
               f'fill="none" opacity="0.45" stroke-linecap="round"/>')
    if smile:
        out.append(f'<path d="M{cx - 20},{ey + 46} Q{cx},{ey + 62} {cx + 20},{ey + 46}" stroke="{mouth}" stroke-width="5" '
                   f'fill="none" stroke-linecap="round"/>')
    else:
        out.append(f'<path d="M{cx - 16},{ey + 50} L{cx + 16},{ey + 50}" stroke="{mouth}" stroke-width="5" '
                   f'stroke-linecap="round"/>')
    if glasses:
        for dx in (-spread, spread):
            out.append(f'<circle cx="{cx + dx}" cy="{ey}" r="20" stroke="{glasses}" stroke-width="4" fill="#ffffff" '
                       f'fill-opacity="0.08"/>')
        out.append(f'<path d="M{cx - spread + 20},{ey} Q{cx},{ey - 8} {cx + spread - 20},{ey}" stroke="{glasses}" '
                   f'stroke-width="4" fill="none"/>')
    return "".join(out)


def stars(seed, n, y_max, colour="#fff"):
    import random
    rnd = random.Random(seed)
    out = []
    for _ in range(n):
        x, y = rnd.uniform(0, W), rnd.uniform(0, y_max)
        r = rnd.choice([1, 1, 1.5, 2, 2.5])
        out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r}" fill="{colour}" opacity="{rnd.uniform(0.4, 1):.2f}"/>')
    return "".join(out)


def svg(defs, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">'
            f'<defs>{defs}</defs>{body}</svg>')


def mira():
    defs = grad("sky", [(0, "#1d2b4a"), (0.55, "#e07a5f"), (1, "#f2cc8f")]) + grad(
        "sea", [(0, "#28536b"), (1, "#0d1b2a")]) + radial("beam", [(0, "#fff6c2", 0.9), (1, "#fff6c2", 0)], 0.5, 0.5, 0.5)
    body = [
        f'<rect width="{W}" height="{H}" fill="url(#sky)"/>',
        stars(1, 25, 160),
        # the light's beam sweeping across the dusk
        '<path d="M372,170 L480,120 L480,230 Z" fill="#fff6c2" opacity="0.35"/>',
        '<path d="M372,170 L0,60 L0,130 Z" fill="#fff6c2" opacity="0.18"/>',
        # the lighthouse on its rock
        '<path d="M352,330 L362,180 L382,180 L392,330 Z" fill="#f4f1de"/>',
        '<path d="M356,280 L388,280 L390,300 L354,300 Z" fill="#c1121f"/>',
        '<path d="M359,220 L385,220 L386,240 L358,240 Z" fill="#c1121f"/>',
        '<rect x="360" y="160" width="24" height="20" fill="#ffd166"/>',
        '<path d="M356,160 L372,142 L388,160 Z" fill="#3d405b"/>',
        '<circle cx="372" cy="170" r="34" fill="url(#beam)"/>',
        '<path d="M300,340 Q372,300 440,340 L440,360 L300,360 Z" fill="#3d405b"/>',
        f'<rect y="340" width="{W}" height="{H - 340}" fill="url(#sea)"/>',
        '<path d="M0,370 Q60,360 120,372 T240,370 T360,372 T480,366" stroke="#8ecae6" stroke-width="3" fill="none" opacity="0.5"/>',
        # hair behind (tied back, wind-blown)
        '<path d="M150,300 Q150,210 240,206 Q334,210 330,300 Q350,360 300,420 L180,420 Q130,360 150,300 Z" fill="#7b3f1d"/>',
        '<path d="M320,290 Q400,300 430,250 Q400,320 330,330 Z" fill="#7b3f1d"/>',
        bust("#f1c7a3", "#2a4d69", collar="#f4f1de"),
        # a heavy knit jumper with a rope pattern
        '<path d="M190,560 L190,640 M240,560 L240,640 M290,560 L290,640" stroke="#1f3a52" stroke-width="6" stroke-dasharray="10 8"/>',
        # fringe
        '<path d="M162,300 Q170,228 240,224 Q312,228 318,300 Q290,256 240,262 Q196,258 162,300 Z" fill="#8c4a24"/>',
        face(eye="#2d3a3a", brow="#6b3416"),
        # a wool cap
        '<path d="M158,262 Q170,196 240,192 Q312,196 322,262 Q240,236 158,262 Z" fill="#c1121f"/>',
        '<rect x="156" y="254" width="168" height="18" rx="9" fill="#9d0e18"/>',
        '<circle cx="240" cy="190" r="14" fill="#f4f1de"/>',
    ]
    return svg(defs, "".join(body))


def tobias():
    defs = grad("night", [(0, "#0b132b"), (0.7, "#1c2541"), (1, "#3a506b")]) + radial(
        "moon", [(0, "#fdf0d5", 1), (0.7, "#fdf0d5", 1), (1, "#fdf0d5", 0)])
    body = [
        f'<rect width="{W}" height="{H}" fill="url(#night)"/>',
        stars(2, 90, 420),
        # the band of the galaxy
        '<path d="M-20,120 Q240,40 500,190" stroke="#ffffff" stroke-width="60" opacity="0.06" fill="none"/>',
        '<circle cx="96" cy="110" r="40" fill="url(#moon)"/>',
        '<circle cx="84" cy="100" r="8" fill="#e9d8a6" opacity="0.7"/>',
        # a brass telescope on its tripod
        '<path d="M330,300 L440,210" stroke="#b08d57" stroke-width="22" stroke-linecap="round"/>',
        '<path d="M420,222 L452,196" stroke="#d4af37" stroke-width="30" stroke-linecap="round"/>',
        '<path d="M372,268 L340,420 M372,268 L404,420 M372,268 L372,420" stroke="#6b4f2a" stroke-width="6"/>',
        # silver hair
        '<path d="M152,310 Q146,232 240,222 Q336,232 328,310 Q318,262 240,262 Q162,262 152,310 Z" fill="#d9d9d9"/>',
        '<ellipse cx="160" cy="300" rx="22" ry="40" fill="#e5e5e5"/>',
        '<ellipse cx="320" cy="300" rx="22" ry="40" fill="#e5e5e5"/>',
        bust("#e0ac8a", "#5c4033", collar="#f0e6d2", head_r=(80, 96)),
        # a waistcoat and a bow tie
        '<path d="M180,470 L240,560 L300,470 L330,640 L150,640 Z" fill="#3e2c23"/>',
        '<path d="M218,474 L240,486 L262,474 L262,498 L240,488 L218,498 Z" fill="#8d2b2b"/>',
        face(eye="#2b2118", brow="#bdbdbd", glasses="#b08d57", smile=True),
        # a neat white beard
        '<path d="M186,372 Q240,450 294,372 Q288,410 240,420 Q192,410 186,372 Z" fill="#e8e8e8"/>',
        '<path d="M210,376 Q240,366 270,376" stroke="#cfcfcf" stroke-width="8" fill="none" stroke-linecap="round"/>',
    ]
    return svg(defs, "".join(body))


def juno():
    defs = grad("dusk", [(0, "#240046"), (0.6, "#5a189a"), (1, "#ff6d00")]) + radial(
        "lantern", [(0, "#ffd166", 1), (0.5, "#ff9e00", 0.9), (1, "#ff6d00", 0)])
    lanterns = "".join(
        f'<line x1="{x}" y1="0" x2="{x}" y2="{y - 20}" stroke="#3c096c" stroke-width="2"/>'
        f'<circle cx="{x}" cy="{y}" r="34" fill="url(#lantern)"/><ellipse cx="{x}" cy="{y}" rx="16" ry="20" fill="#ff7b00"/>'
        for x, y in ((60, 90), (170, 60), (300, 80), (420, 110)))
    body = [
        f'<rect width="{W}" height="{H}" fill="url(#dusk)"/>',
        lanterns,
        # stalls of the night market
        '<path d="M0,300 L0,250 L120,230 L120,300 Z" fill="#3c096c"/>',
        '<path d="M360,300 L360,236 L480,256 L480,300 Z" fill="#3c096c"/>',
        '<rect y="300" width="480" height="340" fill="#10002b"/>',
        # steam rising from the wok
        '<path d="M380,420 Q360,380 384,350 Q408,320 386,290" stroke="#fff" stroke-width="8" fill="none" opacity="0.25" stroke-linecap="round"/>',
        '<path d="M416,420 Q396,384 420,356 Q442,328 424,300" stroke="#fff" stroke-width="6" fill="none" opacity="0.2" stroke-linecap="round"/>',
        # hair: a high puff of curls
        '<circle cx="240" cy="206" r="70" fill="#1b0f0a"/>',
        '<circle cx="190" cy="230" r="44" fill="#1b0f0a"/><circle cx="292" cy="230" r="44" fill="#1b0f0a"/>',
        bust("#8d5524", "#f77f00", collar="#fcbf49"),
        # an apron
        '<path d="M176,500 Q240,480 304,500 L316,640 L164,640 Z" fill="#eae2b7"/>',
        '<path d="M176,500 L150,470 M304,500 L330,470" stroke="#eae2b7" stroke-width="8"/>',
        '<path d="M164,296 Q172,240 240,236 Q308,240 316,296 Q280,262 240,266 Q200,262 164,296 Z" fill="#1b0f0a"/>',
        # a bright headscarf
        '<path d="M160,268 Q240,214 320,268 L318,252 Q240,196 162,252 Z" fill="#06d6a0"/>',
        face(eye="#1b0f0a", brow="#1b0f0a", mouth="#6a040f", cheek="#d62828"),
        # the wok held up at the side
        '<ellipse cx="400" cy="450" rx="70" ry="22" fill="#2b2d42"/>',
        '<path d="M330,450 Q400,520 470,450" fill="#2b2d42"/>',
        '<path d="M470,450 L480,440" stroke="#6c584c" stroke-width="10"/>',
        '<circle cx="380" cy="446" r="8" fill="#ffb703"/><circle cx="404" cy="440" r="7" fill="#fb8500"/><circle cx="420" cy="450" r="6" fill="#8ac926"/>',
    ]
    return svg(defs, "".join(body))


def kestrel():
    defs = grad("rain", [(0, "#03071e"), (0.6, "#14213d"), (1, "#0f4c5c")]) + grad(
        "visor", [(0, "#00f5d4"), (1, "#00bbf9")], 0, 0, 1, 0)
    import random
    rnd = random.Random(4)
    drops = "".join(
        f'<line x1="{x:.0f}" y1="{y:.0f}" x2="{x - 8:.0f}" y2="{y + 26:.0f}" stroke="#9bf6ff" stroke-width="1.5" opacity="0.35"/>'
        for x, y in ((rnd.uniform(0, W), rnd.uniform(0, H)) for _ in range(80)))
    towers = "".join(
        f'<rect x="{x}" y="{y}" width="{w}" height="{H}" fill="#1b263b"/>'
        + "".join(f'<rect x="{x + 8 + (i % 3) * 16}" y="{y + 14 + (i // 3) * 22}" width="8" height="10" '
                  f'fill="{rnd.choice(["#f72585", "#4cc9f0", "#ffd60a", "#1b263b"])}" opacity="0.8"/>'
                  for i in range(18))
        for x, y, w in ((10, 150, 60), (90, 90, 56), (330, 120, 64), (410, 70, 60)))
    body = [
        f'<rect width="{W}" height="{H}" fill="url(#rain)"/>',
        towers,
        '<rect x="330" y="80" width="100" height="28" rx="6" fill="#f72585" opacity="0.85"/>',
        '<text x="380" y="100" font-family="DejaVu Sans, sans-serif" font-size="18" font-weight="bold" fill="#fff" text-anchor="middle">24h</text>',
        # a hood
        '<path d="M140,330 Q140,190 240,186 Q340,190 340,330 L360,470 L120,470 Z" fill="#22223b"/>',
        bust("#c9d6df", "#2b2d42", collar="#4a4e69", head_r=(76, 90)),
        # seams of the synthetic face
        '<path d="M172,350 Q240,380 308,350" stroke="#9aa9b5" stroke-width="2" fill="none"/>',
        '<path d="M240,244 L240,268" stroke="#9aa9b5" stroke-width="2"/>',
        # the visor across the eyes
        '<rect x="164" y="312" width="152" height="36" rx="18" fill="url(#visor)"/>',
        '<rect x="164" y="312" width="152" height="36" rx="18" fill="none" stroke="#caf0f8" stroke-width="2"/>',
        '<rect x="186" y="322" width="40" height="6" rx="3" fill="#fff" opacity="0.7"/>',
        '<path d="M222,392 L258,392" stroke="#5c677d" stroke-width="5" stroke-linecap="round"/>',
        '<path d="M150,300 Q150,220 240,216 Q330,220 330,300 Q300,250 240,250 Q180,250 150,300 Z" fill="#22223b"/>',
        # a courier's satchel strap and parcel
        '<path d="M170,470 L330,640" stroke="#9a8c98" stroke-width="22"/>',
        '<rect x="300" y="540" width="120" height="100" rx="8" fill="#c9ada7"/>',
        '<path d="M300,580 L420,580 M360,540 L360,640" stroke="#9a8c98" stroke-width="6"/>',
        drops,
    ]
    return svg(defs, "".join(body))


def elsbeth():
    defs = grad("fog", [(0, "#2f3e46"), (0.6, "#52796f"), (1, "#cad2c5")]) + radial(
        "lamp", [(0, "#ffe8a3", 1), (1, "#ffe8a3", 0)])
    body = [
        f'<rect width="{W}" height="{H}" fill="url(#fog)"/>',
        # a harbour crane and a ship's masts in the fog
        '<path d="M30,400 L60,150 L70,150 L60,400 Z" fill="#354f52" opacity="0.7"/>',
        '<path d="M60,160 L180,150" stroke="#354f52" stroke-width="8" opacity="0.7"/>',
        '<path d="M170,150 L170,230" stroke="#354f52" stroke-width="2" opacity="0.7"/>',
        '<path d="M400,400 L400,120 M440,400 L440,160 M380,180 L460,180" stroke="#354f52" stroke-width="5" opacity="0.6"/>',
        # a gas street lamp
        '<rect x="420" y="220" width="8" height="420" fill="#1b1b1b"/>',
        '<circle cx="424" cy="214" r="60" fill="url(#lamp)"/>',
        '<path d="M408,200 L440,200 L434,226 L414,226 Z" fill="#ffd166"/>',
        '<rect y="520" width="480" height="120" fill="#2f3e46" opacity="0.6"/>',
        # a sleek bob
        '<path d="M150,340 Q146,232 240,226 Q334,232 330,340 L330,400 Q300,380 300,330 L180,330 Q180,380 150,400 Z" fill="#14110f"/>',
        bust("#f3d5c0", "#3c3c3c", collar="#e6e6e6"),
        # a trench coat with wide lapels
        '<path d="M150,640 L150,500 Q170,472 200,468 L240,600 L280,468 Q310,472 330,500 L330,640 Z" fill="#b08968"/>',
        '<path d="M200,468 L226,540 L240,600 L214,520 Z" fill="#9c7a5b"/>',
        '<path d="M280,468 L254,540 L240,600 L266,520 Z" fill="#9c7a5b"/>',
        face(eye="#14110f", brow="#14110f", mouth="#9d0208", smile=False),
        # a cloche hat pulled low
        '<path d="M150,292 Q156,202 240,198 Q324,202 330,292 Z" fill="#6b705c"/>',
        '<path d="M140,292 Q240,272 340,292 Q340,304 330,306 Q240,290 150,306 Q140,304 140,292 Z" fill="#585d4a"/>',
        '<rect x="166" y="270" width="148" height="10" fill="#9d0208"/>',
        # a magnifying glass
        '<circle cx="110" cy="520" r="40" stroke="#c9a227" stroke-width="8" fill="#caf0f8" fill-opacity="0.25"/>',
        '<path d="M82,548 L40,600" stroke="#5c3d2e" stroke-width="14" stroke-linecap="round"/>',
    ]
    return svg(defs, "".join(body))


def arlo():
    defs = grad("cafe", [(0, "#fefae0"), (1, "#dda15e")]) + grad("window", [(0, "#a8dadc"), (1, "#e9f5db")])
    body = [
        f'<rect width="{W}" height="{H}" fill="url(#cafe)"/>',
        # a café window with a plant and a chalkboard of words
        '<rect x="30" y="40" width="180" height="230" rx="10" fill="url(#window)" stroke="#bc6c25" stroke-width="8"/>',
        '<path d="M120,40 L120,270 M30,155 L210,155" stroke="#bc6c25" stroke-width="6"/>',
        '<rect x="290" y="60" width="170" height="130" rx="8" fill="#283618"/>',
        '<text x="375" y="105" font-family="DejaVu Sans, sans-serif" font-size="26" fill="#fefae0" text-anchor="middle">Hello</text>',
        '<text x="375" y="150" font-family="Noto Sans CJK SC, WenQuanYi Micro Hei, sans-serif" font-size="30" fill="#fefae0" text-anchor="middle">你好</text>',
        '<path d="M60,300 Q40,230 80,200 Q90,250 70,300 Z M90,300 Q110,220 150,210 Q120,260 110,300 Z" fill="#606c38"/>',
        '<rect x="54" y="296" width="70" height="50" rx="6" fill="#bc6c25"/>',
        # messy sandy hair
        '<path d="M150,300 Q140,212 240,206 Q340,212 330,300 Q320,250 296,244 Q300,266 270,262 Q250,236 220,258 Q196,240 178,262 Q160,260 150,300 Z" fill="#c68b59"/>',
        bust("#f0c8a0", "#588157", collar="#a3b18a"),
        # a cardigan over a shirt
        '<path d="M150,640 L150,520 Q170,478 200,470 L226,640 Z M330,640 L330,520 Q310,478 280,470 L254,640 Z" fill="#3a5a40"/>',
        '<circle cx="240" cy="560" r="5" fill="#dad7cd"/><circle cx="240" cy="600" r="5" fill="#dad7cd"/>',
        '<path d="M162,292 Q176,230 240,228 Q306,232 318,292 Q302,250 272,262 Q254,240 226,258 Q198,246 162,292 Z" fill="#d4a373"/>',
        face(eye="#3a2a1e", brow="#8d5b2f", mouth="#9b2226"),
        # a mug of tea with steam
        '<rect x="350" y="500" width="80" height="90" rx="12" fill="#f8f9fa"/>',
        '<path d="M430,520 Q462,530 430,570" stroke="#f8f9fa" stroke-width="12" fill="none"/>',
        '<path d="M372,480 Q362,452 380,430 M404,480 Q394,452 412,430" stroke="#fff" stroke-width="6" fill="none" opacity="0.6" stroke-linecap="round"/>',
    ]
    return svg(defs, "".join(body))


def sable():
    defs = grad("mist", [(0, "#22333b"), (0.5, "#5e503f"), (1, "#c6ac8f")]) + radial(
        "moon2", [(0, "#fff8e7", 1), (0.8, "#fff8e7", 0.95), (1, "#fff8e7", 0)])
    body = [
        f'<rect width="{W}" height="{H}" fill="url(#mist)"/>',
        '<circle cx="380" cy="120" r="70" fill="url(#moon2)"/>',
        # mountains and a pine
        '<path d="M0,360 L90,220 L170,330 L260,200 L370,340 L480,240 L480,640 L0,640 Z" fill="#283618" opacity="0.55"/>',
        '<path d="M0,420 L120,300 L220,400 L330,310 L480,420 L480,640 L0,640 Z" fill="#1b2021" opacity="0.8"/>',
        '<path d="M60,420 L60,300 M30,350 L60,310 L90,350 M36,390 L60,350 L84,390" stroke="#0b0f10" stroke-width="6" fill="none"/>',
        # the fox tail curling up behind
        '<path d="M300,640 Q460,580 420,430 Q400,360 440,320 Q360,360 380,460 Q390,560 290,600 Z" fill="#e76f51"/>',
        '<path d="M440,320 Q410,340 408,370 Q430,350 452,350 Z" fill="#fefae0"/>',
        # long dark hair
        '<path d="M146,320 Q140,212 240,206 Q340,212 334,320 L350,560 L130,560 Z" fill="#1c1c1c"/>',
        # fox ears
        '<path d="M168,236 L150,150 L216,214 Z" fill="#e76f51"/><path d="M174,228 L164,176 L204,216 Z" fill="#fefae0"/>',
        '<path d="M312,236 L330,150 L264,214 Z" fill="#e76f51"/><path d="M306,228 L316,176 L276,216 Z" fill="#fefae0"/>',
        bust("#f6dcc7", "#6a994e", collar="#f2e8cf"),
        # a robe crossed at the chest
        '<path d="M150,640 L150,520 Q190,470 240,560 Q290,470 330,520 L330,640 Z" fill="#386641"/>',
        '<path d="M190,490 L240,600 L290,490" stroke="#f2e8cf" stroke-width="10" fill="none"/>',
        '<path d="M164,300 Q176,226 240,222 Q304,226 316,300 Q290,250 240,252 Q190,250 164,300 Z" fill="#1c1c1c"/>',
        face(eye="#9c6644", brow="#1c1c1c", mouth="#9d0208", closed=True),
        # a red mark on the brow and a cup of tea
        '<path d="M240,276 L246,288 L240,300 L234,288 Z" fill="#d00000"/>',
        '<path d="M120,560 L200,560 Q196,610 160,612 Q124,610 120,560 Z" fill="#fefae0"/>',
        '<path d="M136,548 Q128,526 142,510 M164,548 Q156,526 170,510" stroke="#fff" stroke-width="5" fill="none" opacity="0.6"/>',
    ]
    return svg(defs, "".join(body))


def oduya():
    defs = grad("sky2", [(0, "#48cae4"), (0.6, "#90e0ef"), (1, "#ffffff")]) + grad(
        "balloon", [(0, "#e63946"), (1, "#9d0208")], 0, 0, 1, 0)
    clouds = "".join(
        f'<ellipse cx="{x}" cy="{y}" rx="{rx}" ry="{ry}" fill="#ffffff" opacity="0.9"/>'
        for x, y, rx, ry in ((60, 420, 90, 30), (120, 400, 60, 30), (420, 460, 100, 34), (360, 440, 60, 26),
                             (240, 520, 200, 40)))
    body = [
        f'<rect width="{W}" height="{H}" fill="url(#sky2)"/>',
        # an airship with a patched envelope
        '<ellipse cx="330" cy="110" rx="130" ry="54" fill="url(#balloon)"/>',
        '<path d="M210,110 L450,110" stroke="#ffb703" stroke-width="4"/>',
        '<path d="M260,70 Q330,60 400,70 M260,150 Q330,160 400,150" stroke="#ffb703" stroke-width="3" fill="none"/>',
        '<path d="M460,110 L480,86 L480,134 Z" fill="#9d0208"/>',
        '<path d="M290,160 L300,196 M370,160 L360,196" stroke="#6c584c" stroke-width="3"/>',
        '<path d="M280,196 L380,196 L366,226 L294,226 Z" fill="#7f5539"/>',
        # a floating island
        '<path d="M20,250 L150,250 L120,300 L90,340 L60,300 Z" fill="#7f5539"/>',
        '<path d="M20,250 Q85,220 150,250 Z" fill="#52b788"/>',
        clouds,
        # close-cropped hair
        '<path d="M158,300 Q154,222 240,216 Q326,222 322,300 Q300,250 240,248 Q180,250 158,300 Z" fill="#0b090a"/>',
        bust("#6f4518", "#003049", collar="#fdf0d5", width=320),
        # a captain's coat with brass buttons and an epaulette
        '<path d="M140,640 L140,520 Q160,470 196,466 L232,640 Z M340,640 L340,520 Q320,470 284,466 L248,640 Z" fill="#023047"/>',
        '<circle cx="214" cy="560" r="6" fill="#ffb703"/><circle cx="266" cy="560" r="6" fill="#ffb703"/>',
        '<circle cx="214" cy="600" r="6" fill="#ffb703"/><circle cx="266" cy="600" r="6" fill="#ffb703"/>',
        '<rect x="110" y="480" width="70" height="18" rx="6" fill="#ffb703"/>',
        face(eye="#0b090a", brow="#0b090a", mouth="#3d0c02", cheek="#9d0208"),
        # goggles pushed up on the forehead
        '<rect x="170" y="262" width="140" height="14" fill="#6c584c"/>',
        '<circle cx="206" cy="268" r="20" fill="#90e0ef" stroke="#b08968" stroke-width="6"/>',
        '<circle cx="274" cy="268" r="20" fill="#90e0ef" stroke="#b08968" stroke-width="6"/>',
        # a short beard
        '<path d="M186,376 Q240,440 294,376 Q290,404 240,410 Q190,404 186,376 Z" fill="#0b090a"/>',
    ]
    return svg(defs, "".join(body))


def pip():
    defs = grad("desk", [(0, "#ffe5ec"), (1, "#ffc2d1")]) + grad("shell", [(0, "#ffffff"), (1, "#d9e2ec")]) + radial(
        "glow", [(0, "#bde0fe", 1), (1, "#bde0fe", 0)])
    body = [
        f'<rect width="{W}" height="{H}" fill="url(#desk)"/>',
        # a shelf of books and a tomato timer
        '<rect x="0" y="200" width="480" height="14" fill="#cdb4db"/>',
        ''.join(f'<rect x="{x}" y="{200 - h}" width="26" height="{h}" rx="3" fill="{c}"/>'
                for x, h, c in ((30, 90, "#a2d2ff"), (60, 110, "#ffafcc"), (90, 80, "#b9fbc0"), (120, 100, "#ffd6a5"),
                                (360, 96, "#cdb4db"), (390, 120, "#bde0fe"), (420, 86, "#ffc8dd"))),
        '<circle cx="250" cy="160" r="34" fill="#ef476f"/><path d="M240,124 L250,134 L262,122" stroke="#06d6a0" stroke-width="8" fill="none"/>',
        '<path d="M250,140 L250,160 L266,168" stroke="#fff" stroke-width="5" stroke-linecap="round" fill="none"/>',
        '<rect y="540" width="480" height="100" fill="#e5989b"/>',
        # the little robot: a round head on a rounded body, an antenna with a bulb
        '<circle cx="240" cy="330" r="150" fill="url(#glow)"/>',
        '<rect x="170" y="420" width="140" height="130" rx="40" fill="url(#shell)" stroke="#9fb3c8" stroke-width="4"/>',
        '<rect x="200" y="456" width="80" height="40" rx="10" fill="#334e68"/>',
        '<path d="M212,476 L228,476 M236,476 L268,476" stroke="#7bf1a8" stroke-width="6" stroke-linecap="round"/>',
        '<path d="M170,470 Q130,480 120,520 M310,470 Q350,470 372,430" stroke="#9fb3c8" stroke-width="14" fill="none" stroke-linecap="round"/>',
        '<circle cx="372" cy="424" r="14" fill="#ffffff" stroke="#9fb3c8" stroke-width="4"/>',
        '<rect x="150" y="250" width="180" height="160" rx="70" fill="url(#shell)" stroke="#9fb3c8" stroke-width="4"/>',
        '<rect x="174" y="286" width="132" height="86" rx="40" fill="#102a43"/>',
        '<ellipse cx="212" cy="326" rx="14" ry="18" fill="#7bf1a8"/><ellipse cx="268" cy="326" rx="14" ry="18" fill="#7bf1a8"/>',
        '<path d="M224,352 Q240,364 256,352" stroke="#7bf1a8" stroke-width="5" fill="none" stroke-linecap="round"/>',
        '<path d="M240,250 L240,200" stroke="#9fb3c8" stroke-width="6"/>',
        '<circle cx="240" cy="192" r="14" fill="#ffd166"/>',
        '<circle cx="160" cy="330" r="14" fill="#ffafcc"/><circle cx="320" cy="330" r="14" fill="#ffafcc"/>',
        # a pencil it carries like a lance
        '<path d="M96,560 L150,470" stroke="#ffd166" stroke-width="14" stroke-linecap="round"/>',
        '<path d="M150,470 L160,452 L146,462 Z" fill="#333"/>',
    ]
    return svg(defs, "".join(body))


PORTRAITS = {
    "mira": mira,
    "tobias": tobias,
    "juno": juno,
    "kestrel": kestrel,
    "elsbeth": elsbeth,
    "arlo": arlo,
    "sable": sable,
    "oduya": oduya,
    "pip": pip,
}
