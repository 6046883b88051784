#include "artwork.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace drovek::icongen {
namespace {

// Geometry is drawn in unit coordinates: the canvas is [0, 1] x [0, 1], y down.
struct Point {
  double x;
  double y;
};

constexpr std::uint8_t kTeal[3] = {14, 116, 144};
// The application icon's spiral reaches this far from the centre.
constexpr double kIconExtent = 0.37;
// The tray's spiral reaches this close to the image's edges.
constexpr double kTrayExtent = 0.48;
// The outlined tray image's outline: wide enough to stay a line when a panel
// scales the image down to 16 pixels; between the turns the outlines meet.
constexpr double kTrayOutline = 0.05;
constexpr std::uint8_t kWhite[3] = {255, 255, 255};

// Each pixel is sampled on a regular grid of this many points per axis;
// fewer at large sizes, where an edge spans only a small part of the image.
int samples_per_axis(unsigned size) {
  return size >= 512 ? 4 : 8;
}

// An Archimedean spiral drawn with a thick stroke and round caps. The stroke is
// wider than the gap between turns, so the spiral stays bold at menu-bar size
// and at 16 pixels.
class Spiral {
 public:
  // `extent` is the distance from the centre to the outer edge of the stroke;
  // `reach` the widest margin that `within` is asked about.
  explicit Spiral(double extent, double reach = 0) {
    pitch_ = extent / (kInnerRadius + kTurns + kStrokeWidth / 2);
    half_width_ = kStrokeWidth * pitch_ / 2;
    trace();
    index(half_width_ + reach);
  }

  bool contains(Point p) const { return within(p, 0); }

  // Whether `p` lies on the stroke or at most `margin` away from it.
  bool within(Point p, double margin) const {
    const auto& cell = cells_[cell_of(p.x) * kGrid + cell_of(p.y)];
    return std::any_of(cell.begin(), cell.end(),
                       [&](int i) { return distance_to_segment(p, i) <= half_width_ + margin; });
  }

  static constexpr double kTurns = 2;

  // The stroke's centre line, from its inner end (0) to its outer end (kTurns).
  Point centre(double turn) const {
    const double radius = (kInnerRadius + turn) * pitch_;
    const double angle = kEndAngle - 2 * std::numbers::pi * (kTurns - turn);
    return {0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle)};
  }

  double half_width() const { return half_width_; }

 private:
  // In units of the pitch (the distance between successive turns).
  static constexpr double kInnerRadius = 0.35;
  static constexpr double kStrokeWidth = 0.6;
  // The outer end points up and to the right.
  static constexpr double kEndAngle = -std::numbers::pi / 4;
  // The traced polyline stays within a negligible distance of the curve.
  static constexpr double kSegmentLength = 0.002;
  static constexpr int kGrid = 64;

  void trace() {
    const double outer_radius = (kInnerRadius + kTurns) * pitch_;
    const int steps =
        static_cast<int>(std::ceil(2 * std::numbers::pi * kTurns * outer_radius / kSegmentLength));
    for (int i = 0; i <= steps; ++i) points_.push_back(centre(kTurns * i / steps));
  }

  // Files every segment under each grid cell that a point within `reach` of
  // it can fall into, so a lookup checks only nearby segments.
  void index(double reach) {
    cells_.resize(kGrid * kGrid);
    for (int i = 0; i + 1 < static_cast<int>(points_.size()); ++i) {
      const Point a = points_[i];
      const Point b = points_[i + 1];
      const int x0 = cell_of(std::min(a.x, b.x) - reach);
      const int x1 = cell_of(std::max(a.x, b.x) + reach);
      const int y0 = cell_of(std::min(a.y, b.y) - reach);
      const int y1 = cell_of(std::max(a.y, b.y) + reach);
      for (int x = x0; x <= x1; ++x) {
        for (int y = y0; y <= y1; ++y) cells_[x * kGrid + y].push_back(i);
      }
    }
  }

  static int cell_of(double coordinate) {
    return std::clamp(static_cast<int>(coordinate * kGrid), 0, kGrid - 1);
  }

  double distance_to_segment(Point p, int i) const {
    const Point a = points_[i];
    const Point b = points_[i + 1];
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double t =
        std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
  }

  double pitch_ = 0;
  double half_width_ = 0;
  std::vector<Point> points_;
  std::vector<std::vector<int>> cells_;
};

constexpr double kCornerRadius = 0.22;

bool in_rounded_square(Point p) {
  const double qx = std::max(std::abs(p.x - 0.5) - (0.5 - kCornerRadius), 0.0);
  const double qy = std::max(std::abs(p.y - 0.5) - (0.5 - kCornerRadius), 0.0);
  return qx * qx + qy * qy <= kCornerRadius * kCornerRadius;
}

// Sums what `sample` says of each sample point of a pixel and stores what
// `shade(pixel, sum, samples)` makes of the sum.
template <typename Sample, typename Shade>
Image render(unsigned size, Sample sample, Shade shade) {
  const int n = samples_per_axis(size);
  Image image{size, size, std::vector<std::uint8_t>(size * size * 4)};
  for (unsigned y = 0; y < size; ++y) {
    for (unsigned x = 0; x < size; ++x) {
      auto sum = decltype(sample(Point{}))();
      for (int sy = 0; sy < n; ++sy) {
        for (int sx = 0; sx < n; ++sx) {
          sum += sample(Point{(x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size});
        }
      }
      shade(&image.rgba[(y * size + x) * 4], sum, n * n);
    }
  }
  return image;
}

std::uint8_t level(double fraction) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * 255));
}

// Sample counts on the square and on the spiral within it.
struct IconCoverage {
  int square = 0;
  int spiral = 0;
  IconCoverage& operator+=(const IconCoverage& other) {
    square += other.square;
    spiral += other.spiral;
    return *this;
  }
};

// The spiral's outline as SVG path data, one closed shape, on a `size` x
// `size` canvas.
std::string spiral_path(const Spiral& spiral, double size) {
  // One cubic Bézier per this much of a turn follows the offset curves
  // within a negligible distance.
  constexpr int kSegmentsPerTurn = 24;
  // The control-point distance of a quarter circle drawn as a cubic Bézier.
  constexpr double kQuarterCircle = 0.5522847498;
  const double w = spiral.half_width();

  // The centre line's unit tangent, towards the outer end, and its normal.
  const auto tangent = [&](double turn) {
    constexpr double kStep = 1e-6;
    const Point a = spiral.centre(turn - kStep);
    const Point b = spiral.centre(turn + kStep);
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    return Point{(b.x - a.x) / length, (b.y - a.y) / length};
  };
  // The edge of the stroke on one `side` (+1 or -1) and its direction.
  const auto edge = [&](double turn, double side) {
    const Point c = spiral.centre(turn);
    const Point t = tangent(turn);
    return Point{c.x - side * w * t.y, c.y + side * w * t.x};
  };
  const auto edge_velocity = [&](double turn, double side) {
    constexpr double kStep = 1e-6;
    const Point a = edge(turn - kStep, side);
    const Point b = edge(turn + kStep, side);
    return Point{(b.x - a.x) / (2 * kStep), (b.y - a.y) / (2 * kStep)};
  };

  std::string d;
  char buffer[128];
  const auto point = [&](Point p) {
    std::snprintf(buffer, sizeof buffer, " %.3f %.3f", p.x * size, p.y * size);
    d += buffer;
  };
  const auto curve = [&](Point c1, Point c2, Point end) {
    d += " C";
    point(c1);
    point(c2);
    point(end);
  };
  // Along one edge from turn `from` to turn `to`, as Hermite segments.
  const auto along = [&](double side, double from, double to) {
    const int segments = static_cast<int>(std::lround(std::abs(to - from) * kSegmentsPerTurn));
    for (int i = 0; i < segments; ++i) {
      const double t0 = from + (to - from) * i / segments;
      const double t1 = from + (to - from) * (i + 1) / segments;
      const double h = (t1 - t0) / 3;
      const Point p0 = edge(t0, side);
      const Point p1 = edge(t1, side);
      const Point v0 = edge_velocity(t0, side);
      const Point v1 = edge_velocity(t1, side);
      curve({p0.x + h * v0.x, p0.y + h * v0.y}, {p1.x - h * v1.x, p1.y - h * v1.y}, p1);
    }
  };
  // A round cap at `turn`, from the edge on `side` around to the other one,
  // bulging towards `ahead` (+1: the outer end, -1: the inner one).
  const auto cap = [&](double turn, double side, double ahead) {
    const Point c = spiral.centre(turn);
    const Point t = tangent(turn);
    const Point forward{ahead * t.x, ahead * t.y};
    const Point from = edge(turn, side);
    const Point to = edge(turn, -side);
    const Point tip{c.x + w * forward.x, c.y + w * forward.y};
    const double k = kQuarterCircle * w;
    const Point towards_to{(to.x - c.x) / w, (to.y - c.y) / w};
    curve({from.x + k * forward.x, from.y + k * forward.y},
          {tip.x - k * towards_to.x, tip.y - k * towards_to.y}, tip);
    curve({tip.x + k * towards_to.x, tip.y + k * towards_to.y},
          {to.x + k * forward.x, to.y + k * forward.y}, to);
  };

  d += "M";
  point(edge(0, 1));
  along(1, 0, Spiral::kTurns);
  cap(Spiral::kTurns, 1, 1);
  along(-1, Spiral::kTurns, 0);
  cap(0, -1, -1);
  d += " Z";
  return d;
}

// An SVG document of `size` x `size` units holding `content`.
std::string svg(int size, const std::string& content) {
  const std::string s = std::to_string(size);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + s + "\" height=\"" + s +
         "\" viewBox=\"0 0 " + s + " " + s + "\">\n" + content + "</svg>\n";
}

}  // namespace

Image render_app_icon(unsigned size) {
  const Spiral spiral(kIconExtent);
  return render(
      size,
      [&](Point p) {
        const bool square = in_rounded_square(p);
        return IconCoverage{square ? 1 : 0, square && spiral.contains(p) ? 1 : 0};
      },
      [](std::uint8_t* pixel, IconCoverage c, int samples) {
        for (int channel = 0; channel < 3; ++channel) {
          pixel[channel] =
              c.square == 0
                  ? 0
                  : level((kTeal[channel] * (c.square - c.spiral) + kWhite[channel] * c.spiral) /
                          (255.0 * c.square));
        }
        pixel[3] = level(static_cast<double>(c.square) / samples);
      });
}

Image render_tray_image(unsigned size) {
  const Spiral spiral(kTrayExtent);
  return render(
      size, [&](Point p) { return spiral.contains(p) ? 1 : 0; },
      [](std::uint8_t* pixel, int covered, int samples) {
        pixel[0] = pixel[1] = pixel[2] = 0;
        pixel[3] = level(static_cast<double>(covered) / samples);
      });
}

Image render_outlined_tray_image(unsigned size) {
  const Spiral spiral(kTrayExtent - kTrayOutline, kTrayOutline);
  return render(
      size,
      [&](Point p) {
        const bool outlined = spiral.within(p, kTrayOutline);
        return IconCoverage{outlined ? 1 : 0, outlined && spiral.contains(p) ? 1 : 0};
      },
      [](std::uint8_t* pixel, IconCoverage c, int samples) {
        // White over black in the share the spiral has of what the pixel shows.
        pixel[0] = pixel[1] = pixel[2] =
            c.square == 0 ? 0 : level(static_cast<double>(c.spiral) / c.square);
        pixel[3] = level(static_cast<double>(c.square) / samples);
      });
}

std::string render_app_svg() {
  constexpr int kSize = 128;
  char square[160];
  std::snprintf(square, sizeof square,
                "  <rect width=\"%d\" height=\"%d\" rx=\"%.3f\" fill=\"#%02x%02x%02x\"/>\n", kSize,
                kSize, kCornerRadius * kSize, kTeal[0], kTeal[1], kTeal[2]);
  return svg(kSize, square + ("  <path fill=\"#ffffff\" d=\"" +
                              spiral_path(Spiral(kIconExtent), kSize) + "\"/>\n"));
}

std::string render_outlined_tray_svg() {
  constexpr int kSize = 16;
  const std::string d = spiral_path(Spiral(kTrayExtent - kTrayOutline), kSize);
  char outline[160];
  // A round-joined stroke around the filled shape reaches exactly the
  // outline's width beyond it, as the outlined image's outline does.
  std::snprintf(outline, sizeof outline,
                "  <path fill=\"#000000\" stroke=\"#000000\" stroke-width=\"%.3f\" "
                "stroke-linejoin=\"round\" d=\"",
                2 * kTrayOutline * kSize);
  return svg(kSize, outline + d + "\"/>\n  <path fill=\"#ffffff\" d=\"" + d + "\"/>\n");
}

std::string render_symbolic_svg() {
  // Panels built on GTK fill every path in the colour of their text; KDE's
  // replace the style sheet named current-color-scheme.
  return svg(16,
             "  <style id=\"current-color-scheme\">.ColorScheme-Text { color: #2e3436; }</style>\n"
             "  <path class=\"ColorScheme-Text\" fill=\"currentColor\" d=\"" +
                 spiral_path(Spiral(kTrayExtent), 16) + "\"/>\n");
}

}  // namespace drovek::icongen
