// Draws the share preview's pictures: fourteen seamless background textures
// (bg.texture1.jpg … bg.texture14.jpg, 256 × 256) and the white logo (logo.white.png, 360 × 360,
// transparent), all made from code here, so they carry no one else's licence. The output is
// deterministic (fixed seeds); scripts/make-share-assets.sh builds and runs this and writes the
// files the application ships as resources.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

// The steps of the drawn patterns, such as 4 and 32, divide this size exactly; a size they do not
// divide would break the pattern at the seam.
constexpr int kTile = 256;

// Value noise that repeats every `period` lattice cells, so a tile of it has no seam.
class TileNoise {
public:
    // The lattice holds period × period values, so the period must be above zero; lookups also
    // take their remainder by it.
    TileNoise(int period, unsigned seed) : m_period(period), m_values(size_t(period * period)) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> d(0.0, 1.0);
        for (double& v : m_values) v = d(rng);
    }
    // x, y in 0 … 1 over the tile.
    double at(double x, double y) const {
        // With period 4, x = 0.9 gives fx = 3.6: cell 3, and a weight of smooth(0.6) = 0.648
        // towards column 4, which v() wraps to column 0. The right edge thus blends into the
        // values the left edge starts from.
        const double fx = x * m_period, fy = y * m_period;
        const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
        const double tx = smooth(fx - x0), ty = smooth(fy - y0);
        const double a = v(x0, y0), b = v(x0 + 1, y0), c = v(x0, y0 + 1), e = v(x0 + 1, y0 + 1);
        return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + e * tx) * ty;
    }
    // Several octaves of the same noise, 0 … 1.
    double fractal(double x, double y, int octaves) const {
        double sum = 0, amplitude = 1, norm = 0, scale = 1;
        for (int i = 0; i < octaves; ++i) {
            // Scales are whole powers of two and fmod folds the coordinate back into the tile, so
            // each octave repeats a whole number of times and stays seamless. At scale 2, x = 0.75
            // reads the noise at 0.5.
            sum += amplitude * at(std::fmod(x * scale, 1.0), std::fmod(y * scale, 1.0));
            norm += amplitude;
            amplitude *= 0.5;
            scale *= 2;
        }
        // Dividing by the summed weights keeps the result in 0 … 1; for four octaves they are 1 +
        // 0.5 + 0.25 + 0.125 = 1.875.
        return sum / norm;
    }

private:
    // The slope is zero at 0 and 1, so neighbouring cells meet without a visible crease.
    static double smooth(double t) { return t * t * (3 - 2 * t); }
    double v(int x, int y) const {
        // The remainder of a negative number is negative in C++, hence the second step: with
        // period 8, -1 becomes -1, then 7.
        x = ((x % m_period) + m_period) % m_period;
        y = ((y % m_period) + m_period) % m_period;
        return m_values[size_t(y * m_period + x)];
    }
    int m_period;
    std::vector<double> m_values;
};

// Clamping lets callers pass weights outside 0 … 1, as grain and the marble do. Alpha is not
// carried over: the result is opaque.
QColor mix(const QColor& a, const QColor& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// A tile whose every pixel is `shade(x, y)` with x, y in 0 … 1.
QImage shaded(const std::function<QColor(double, double)>& shade) {
    QImage img(kTile, kTile, QImage::Format_RGB32);
    // Sampling at pixel centres keeps both coordinates below 1, so the last pixel is not a repeat
    // of the first one of the next tile.
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) img.setPixelColor(x, y, shade((x + 0.5) / kTile, (y + 0.5) / kTile));
    return img;
}

// Draws `draw` nine times shifted by a tile in each direction, so shapes on an edge wrap around.
void wrapped(QImage& img, const std::function<void(QPainter&)>& draw) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            // Undoes the shift and whatever `draw` changes, such as the scale set for the
            // hexagons, before the next copy.
            p.save();
            p.translate(dx * kTile, dy * kTile);
            // `draw` runs nine times and has to paint the same shapes each time, so random
            // positions are picked before the call; picked inside it, a shape cut at one edge
            // would not continue at the other.
            draw(p);
            p.restore();
        }
}

QImage grain(const QColor& dark, const QColor& light, unsigned seed, int period, double contrast) {
    const TileNoise noise(period, seed);
    // Contrast stretches the noise around its middle: 0.7 at contrast 1.6 becomes 0.5 + 0.2 × 1.6
    // = 0.82. Values pushed past the ends are clamped by mix.
    return shaded([&](double x, double y) { return mix(dark, light, 0.5 + (noise.fractal(x, y, 4) - 0.5) * contrast); });
}

std::vector<QImage> textures() {
    std::vector<QImage> out;
    // One generator serves the stars, the lights and the confetti in turn, so one more draw in an
    // earlier texture changes the later ones.
    std::mt19937 rng(20240501);
    auto uniform = [&rng](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };

    // 1 Linen: fine crossing threads over a navy grain.
    {
        QImage img = grain(QColor(18, 28, 52), QColor(34, 48, 84), 1, 16, 1.2);
        wrapped(img, [](QPainter& p) {
            for (int i = 0; i < kTile; i += 4) {
                p.setPen(QPen(QColor(255, 255, 255, 14), 1));
                // The half-pixel offset puts a line of width 1 on one column of pixels; on a whole
                // coordinate antialiasing would spread it over two.
                p.drawLine(QPointF(i + 0.5, 0), QPointF(i + 0.5, kTile));
                p.setPen(QPen(QColor(0, 0, 0, 22), 1));
                p.drawLine(QPointF(0, i + 2.5), QPointF(kTile, i + 2.5));
            }
        });
        out.push_back(img);
    }
    // 2 Polka dots on plum.
    {
        QImage img = grain(QColor(58, 24, 64), QColor(74, 34, 82), 2, 8, 0.8);
        wrapped(img, [](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 214, 240, 40));
            // Odd rows start half a step in, and the eight rows, an even count, keep that
            // alternation across the seam. The loops stop before 256, where the shifted copy
            // already puts the dot of column or row 0; drawing it twice would double its opacity.
            for (int y = 0; y < kTile; y += 32)
                for (int x = (y / 32) % 2 ? 16 : 0; x < kTile; x += 32) p.drawEllipse(QPointF(x, y), 6, 6);
        });
        out.push_back(img);
    }
    // 3 Diagonal stripes, teal.
    out.push_back(shaded([](double x, double y) {
        // One tile along x or y adds eight whole periods, so the stripes meet at the edges.
        // Squaring in the next line narrows the light part: 0.5 becomes 0.25.
        const double stripe = 0.5 + 0.5 * std::sin((x + y) * 2 * M_PI * 8);
        return mix(QColor(14, 62, 66), QColor(22, 84, 88), stripe * stripe);
    }));
    // 4 Hexagons on charcoal.
    {
        QImage img = grain(QColor(30, 32, 36), QColor(42, 44, 50), 4, 16, 1.0);
        wrapped(img, [](QPainter& p) {
            p.setPen(QPen(QColor(160, 200, 255, 36), 1.5));
            p.setBrush(Qt::NoBrush);
            // Eight hexagons across and ten rows down fill the tile exactly once the rows are pressed a
            // little closer together, so the grid repeats without a seam.
            const double w = kTile / 8.0, r = w / std::sqrt(3.0);
            // Here w is 32 and r about 18.48, so ten rows of 1.5 r take about 277.1; the scale of
            // about 0.924 presses them into 256. The even row count keeps the half-step offset
            // matching at the seam.
            p.scale(1.0, kTile / (10 * 1.5 * r));
            for (int row = -1; row <= 10; ++row)
                for (int col = -1; col <= 8; ++col) {
                    // Row -1 has remainder -1, which is not zero, so it is shifted like the other
                    // odd rows.
                    const QPointF c(col * w + (row % 2 ? w / 2 : 0), row * 1.5 * r);
                    QPolygonF hex;
                    for (int k = 0; k < 6; ++k)
                        hex << c + QPointF(r * std::cos(M_PI / 6 + k * M_PI / 3), r * std::sin(M_PI / 6 + k * M_PI / 3));
                    p.drawPolygon(hex);
                }
        });
        out.push_back(img);
    }
    // 5 Soft waves, indigo.
    out.push_back(shaded([](double x, double y) {
        // Whole cycles in both directions, six along y and two along x, make the edges meet; the
        // inner sine moves a wave by at most 0.06 of the tile, about 15 pixels.
        const double wave = std::sin((y + 0.06 * std::sin(x * 2 * M_PI * 2)) * 2 * M_PI * 6);
        return mix(QColor(34, 30, 86), QColor(56, 50, 126), 0.5 + 0.5 * wave);
    }));
    // 6 Starfield.
    {
        QImage img = grain(QColor(6, 8, 22), QColor(16, 20, 44), 6, 4, 1.0);
        std::vector<std::tuple<double, double, double, int>> stars;
        // The list is filled once and painted by each of the nine copies, so a star cut at an edge
        // is completed on the opposite side.
        for (int i = 0; i < 90; ++i) stars.emplace_back(uniform(0, kTile), uniform(0, kTile), uniform(0.4, 1.6), int(uniform(60, 230)));
        wrapped(img, [&stars](QPainter& p) {
            p.setPen(Qt::NoPen);
            for (const auto& [x, y, r, a] : stars) {
                p.setBrush(QColor(255, 250, 230, a));
                p.drawEllipse(QPointF(x, y), r, r);
            }
        });
        out.push_back(img);
    }
    // 7 Quiet checks, olive.
    out.push_back(shaded([noise = TileNoise(16, 7)](double x, double y) {
        // Eight checks a side, an even count, so the colours still alternate where tiles meet.
        const bool dark = (int(x * 8) + int(y * 8)) % 2;
        return mix(dark ? QColor(52, 58, 30) : QColor(62, 68, 36), QColor(80, 86, 48), noise.at(x, y) * 0.35);
    }));
    // 8 Bokeh on burgundy.
    {
        QImage img = grain(QColor(62, 14, 28), QColor(86, 22, 40), 8, 4, 1.0);
        std::vector<std::tuple<double, double, double, int>> lights;
        // Radii stay far below the tile size, so one ring of shifted copies is enough to complete
        // a light at an edge.
        for (int i = 0; i < 22; ++i) lights.emplace_back(uniform(0, kTile), uniform(0, kTile), uniform(8, 30), int(uniform(14, 40)));
        wrapped(img, [&lights](QPainter& p) {
            p.setPen(Qt::NoPen);
            for (const auto& [x, y, r, a] : lights) {
                p.setBrush(QColor(255, 190, 150, a));
                p.drawEllipse(QPointF(x, y), r, r);
            }
        });
        out.push_back(img);
    }
    // 9 Sandstone grain.
    out.push_back(grain(QColor(92, 70, 48), QColor(128, 100, 70), 9, 32, 1.6));
    // 10 Chevrons, slate.
    out.push_back(shaded([](double x, double y) {
        // The absolute value rises and falls once in each of eight columns, which bends the bands
        // into a zigzag. At y = 0, the edge of a column gives 0.5, the lighter colour, and its
        // middle gives 0, the darker one.
        const double v = std::fmod(y * 8 + std::abs(std::fmod(x * 8, 1.0) - 0.5), 1.0);
        return v < 0.5 ? QColor(44, 54, 68) : QColor(52, 64, 80);
    }));
    // 11 Marble.
    {
        const TileNoise noise(8, 11);
        out.push_back(shaded([&noise](double x, double y) {
            // The noise bends the diagonal lines where the sine crosses zero, and those lines
            // become the veins. The sixth power keeps them thin: 0.1 from the line still gives
            // about 0.53, while 0.5 gives about 0.016.
            const double vein = std::abs(std::sin((x + y + noise.fractal(x, y, 5) * 1.5) * 2 * M_PI * 2));
            return mix(QColor(48, 48, 54), QColor(96, 96, 104), std::pow(1 - vein, 6) + noise.at(x, y) * 0.2);
        }));
    }
    // 12 Confetti on forest green.
    {
        QImage img = grain(QColor(14, 44, 30), QColor(22, 60, 42), 12, 8, 0.8);
        const QColor colors[] = {QColor(255, 200, 80, 70), QColor(120, 220, 255, 70), QColor(255, 120, 160, 70),
                                 QColor(200, 255, 140, 70)};
        std::vector<std::tuple<double, double, double, int>> bits;
        // Half a turn covers all directions, as a bar looks the same upside down. The last number
        // is truncated to 0 … 3, an index into `colors`, so its limit has to follow the size of
        // that array.
        for (int i = 0; i < 70; ++i) bits.emplace_back(uniform(0, kTile), uniform(0, kTile), uniform(0, 180), int(uniform(0, 4)));
        wrapped(img, [&](QPainter& p) {
            p.setPen(Qt::NoPen);
            for (const auto& [x, y, angle, c] : bits) {
                p.save();
                p.translate(x, y);
                p.rotate(angle);
                p.setBrush(colors[c]);
                // The bar is centred on the origin, so the rotation above turns it in place.
                p.drawRoundedRect(QRectF(-4, -1.5, 8, 3), 1, 1);
                p.restore();
            }
        });
        out.push_back(img);
    }
    // 13 Tartan, muted red and green.
    out.push_back(shaded([](double x, double y) {
        auto band = [](double t) {
            // Four repeats of 64 pixels each: a broad band over the first 18 percent, about 11.5
            // pixels, and a fainter line of about 4 pixels just past the middle.
            const double f = std::fmod(t * 4, 1.0);
            return f < 0.18 ? 1.0 : (f > 0.5 && f < 0.56 ? 0.6 : 0.0);
        };
        const double h = band(x), v = band(y);
        // A broad band alone gives half the green; where two cross, the weight reaches 1.
        QColor c = mix(QColor(60, 22, 24), QColor(26, 54, 40), 0.5 * (h + v));
        // Darkens two of every four diagonal pixel lines by 8 percent, like a woven twill; 256
        // divides by 4, so the diagonals meet at the seam.
        return mix(c, QColor(0, 0, 0), (int(x * kTile) + int(y * kTile)) % 4 < 2 ? 0.08 : 0.0);
    }));
    // 14 Dusk gradient waves, warm to cool and back (seamless in both directions).
    out.push_back(shaded([noise = TileNoise(4, 14)](double x, double y) {
        // The cosine runs through one whole period from top to bottom, so both edges have the same
        // shade; the noise, seamless itself, shifts it by up to 0.15 of the tile.
        const double t = 0.5 + 0.5 * std::cos(2 * M_PI * (y + 0.15 * noise.at(x, y)));
        return mix(QColor(44, 26, 70), QColor(120, 58, 78), t);
    }));
    return out;
}

// A speech bubble with a bold "V" stroke and a small spark, in white on transparency.
QImage logo() {
    constexpr int kSize = 360;
    QImage img(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(36, 46, 288, 224), 72, 72);
    QPainterPath tail;
    tail.moveTo(108, 250);
    tail.lineTo(84, 322);
    tail.lineTo(170, 262);
    tail.closeSubpath();
    // Merging the shapes leaves one outline; drawn apart, the stroke would cross the bubble where
    // the tail joins it.
    bubble = bubble.united(tail);
    p.setPen(QPen(Qt::white, 18, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(255, 255, 255, 36));
    p.drawPath(bubble);
    QPainterPath v;
    v.moveTo(116, 108);
    v.lineTo(180, 214);
    v.lineTo(244, 108);
    p.setPen(QPen(Qt::white, 30, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(v);
    QPainterPath spark;
    const QPointF c(278, 86);
    for (int k = 0; k < 8; ++k) {
        // Radii of 26 and 8 take turns at steps of 45 degrees, which makes a star with four
        // points. The start at -90 degrees is straight up, as y grows downwards: the first point
        // is (278, 60).
        const double r = k % 2 ? 8 : 26;
        const QPointF pt = c + QPointF(r * std::cos(k * M_PI / 4 - M_PI / 2), r * std::sin(k * M_PI / 4 - M_PI / 2));
        if (k == 0)
            spark.moveTo(pt);
        else
            spark.lineTo(pt);
    }
    spark.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(spark);
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to precede the QGuiApplication, which chooses its platform when constructed; no display
    // is needed this way.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_share_assets <output folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(dir.path())) return 1;
    const std::vector<QImage> tiles = textures();
    for (size_t i = 0; i < tiles.size(); ++i) {
        // A texture's place in the vector gives its number, starting from 1, so inserting one in
        // the middle renames those after it.
        const QString name = dir.filePath(QStringLiteral("bg.texture%1.jpg").arg(i + 1));
        if (!tiles[i].save(name, "JPG", 90)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            return 1;
        }
    }
    // PNG keeps the logo's transparency, which JPEG cannot store.
    if (!logo().save(dir.filePath(QStringLiteral("logo.white.png")), "PNG")) return 1;
    std::printf("%zu textures and the logo written to %s\n", tiles.size(), qPrintable(dir.path()));
    return 0;
}
