#pragma once
// Points and rectangles of the image code. Sizes are points with the width in
// x and the height in y.
#include <algorithm>
#include <cstdint>
#include <ostream>

#include "kiv_handler.h"

namespace qel::types {

template <class T>
struct point_t {
  T x = 0;
  T y = 0;

  point_t() = default;
  point_t(T x_, T y_) : x(x_), y(y_) {}
  explicit point_t(const kiv_point_t& p) : x(p.x), y(p.y) {}

  point_t operator+(const point_t& o) const { return {x + o.x, y + o.y}; }
  point_t operator-(const point_t& o) const { return {x - o.x, y - o.y}; }
  bool operator==(const point_t& o) const { return x == o.x && y == o.y; }
};

template <class Ch, class T>
std::basic_ostream<Ch>& operator<<(std::basic_ostream<Ch>& os, const point_t<T>& p) {
  return os << "(" << p.x << "/" << p.y << ")";
}

// A rectangle is kept normalised: a negative width or height moves the
// position by it and becomes positive.
template <class T>
class rectangle_t {
 public:
  rectangle_t() = default;
  explicit rectangle_t(const point_t<T>& size) : size_(size) { normalise(); }
  rectangle_t(T x, T y, T width, T height) : position_(x, y), size_(width, height) { normalise(); }
  // A host's rectangle may reach past the int32 range once normalised; its
  // start and end are clamped to +-2^30, far outside any image, so the part
  // that meets an image stays the same and no sum overflows.
  explicit rectangle_t(const kiv_rectangle_t& r) {
    int64_t x = r.x, y = r.y, w = r.width, h = r.height;
    if (w < 0) {
      x += w;
      w = -w;
    }
    if (h < 0) {
      y += h;
      h = -h;
    }
    static constexpr int64_t limit = int64_t{1} << 30;
    auto clamp = [](int64_t v) { return std::clamp(v, -limit, limit); };
    const int64_t x0 = clamp(x), y0 = clamp(y), x1 = clamp(x + w), y1 = clamp(y + h);
    position_ = {static_cast<T>(x0), static_cast<T>(y0)};
    size_ = {static_cast<T>(x1 - x0), static_cast<T>(y1 - y0)};
  }

  const point_t<T>& position() const { return position_; }
  const point_t<T>& size() const { return size_; }
  T width() const { return size_.x; }
  T height() const { return size_.y; }
  point_t<T> end() const { return position_ + size_; }

  void set_position(const point_t<T>& p) { position_ = p; }
  void set_width(T w) {
    size_.x = w;
    normalise();
  }
  void set_height(T h) {
    size_.y = h;
    normalise();
  }
  void set_size(const point_t<T>& s) {
    size_ = s;
    normalise();
  }
  void set_end(const point_t<T>& e) {
    size_ = e - position_;
    normalise();
  }

  bool empty() const { return size_.x < 1 || size_.y < 1; }
  bool contains(const point_t<T>& p) const {
    const point_t<T> e = end();
    return position_.x <= p.x && position_.y <= p.y && p.x < e.x && p.y < e.y;
  }
  bool overlaps(const rectangle_t& r) const {
    const point_t<T> e = end(), re = r.end();
    return r.position_.x < e.x && r.position_.y < e.y && position_.x < re.x && position_.y < re.y;
  }
  rectangle_t intersection(const rectangle_t& r) const {
    if (!overlaps(r)) return {};
    rectangle_t out;
    out.position_ = {std::max(position_.x, r.position_.x), std::max(position_.y, r.position_.y)};
    const point_t<T> e = end(), re = r.end();
    out.set_end({std::min(e.x, re.x), std::min(e.y, re.y)});
    return out;
  }
  bool operator==(const rectangle_t& o) const { return position_ == o.position_ && size_ == o.size_; }

 private:
  void normalise() {
    if (size_.x < 0) {
      position_.x += size_.x;
      size_.x = -size_.x;
    }
    if (size_.y < 0) {
      position_.y += size_.y;
      size_.y = -size_.y;
    }
  }

  point_t<T> position_;
  point_t<T> size_;
};

template <class Ch, class T>
std::basic_ostream<Ch>& operator<<(std::basic_ostream<Ch>& os, const rectangle_t<T>& r) {
  return os << "(" << r.position() << "/" << r.size() << ")";
}

}  // namespace qel::types
