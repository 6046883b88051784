#include "artwork.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace drovek::icongen {
namespace {

// Geometry is drawn in unit coordinates: the canvas is [0, 1] x [0, 1], y down.
struct Point {
  double x;
  double y;
};

constexpr std::uint8_t kTeal[3] = {14, 116, 144};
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
  // `extent` is the distance from the centre to the outer edge of the stroke.
  explicit Spiral(double extent) {
    pitch_ = extent / (kInnerRadius + kTurns + kStrokeWidth / 2);
    half_width_ = kStrokeWidth * pitch_ / 2;
    trace();
    index();
  }

  bool contains(Point p) const {
    const auto& cell = cells_[cell_of(p.x) * kGrid + cell_of(p.y)];
    return std::any_of(cell.begin(), cell.end(),
                       [&](int i) { return distance_to_segment(p, i) <= half_width_; });
  }

 private:
  // In units of the pitch (the distance between successive turns).
  static constexpr double kTurns = 2;
  static constexpr double kInnerRadius = 0.35;
  static constexpr double kStrokeWidth = 0.6;
  // The outer end points up and to the right.
  static constexpr double kEndAngle = -std::numbers::pi / 4;
  // The traced polyline stays within a negligible distance of the curve.
  static constexpr double kSegmentLength = 0.002;
  static constexpr int kGrid = 64;

  void trace() {
    const double tau = 2 * std::numbers::pi;
    const double outer_radius = (kInnerRadius + kTurns) * pitch_;
    const int steps = static_cast<int>(std::ceil(tau * kTurns * outer_radius / kSegmentLength));
    for (int i = 0; i <= steps; ++i) {
      const double turn = kTurns * i / steps;
      const double radius = (kInnerRadius + turn) * pitch_;
      const double angle = kEndAngle - tau * (kTurns - turn);
      points_.push_back({0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle)});
    }
  }

  // Files every segment under each grid cell that a point within the stroke
  // around it can fall into, so a lookup checks only nearby segments.
  void index() {
    cells_.resize(kGrid * kGrid);
    for (int i = 0; i + 1 < static_cast<int>(points_.size()); ++i) {
      const Point a = points_[i];
      const Point b = points_[i + 1];
      const int x0 = cell_of(std::min(a.x, b.x) - half_width_);
      const int x1 = cell_of(std::max(a.x, b.x) + half_width_);
      const int y0 = cell_of(std::min(a.y, b.y) - half_width_);
      const int y1 = cell_of(std::max(a.y, b.y) + half_width_);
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

bool in_rounded_square(Point p) {
  constexpr double kCornerRadius = 0.22;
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

}  // namespace

Image render_app_icon(unsigned size) {
  const Spiral spiral(0.37);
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
  const Spiral spiral(0.48);
  return render(
      size, [&](Point p) { return spiral.contains(p) ? 1 : 0; },
      [](std::uint8_t* pixel, int covered, int samples) {
        pixel[0] = pixel[1] = pixel[2] = 0;
        pixel[3] = level(static_cast<double>(covered) / samples);
      });
}

}  // namespace drovek::icongen
