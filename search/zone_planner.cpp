#include "search/zone_planner.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvante {

namespace {

constexpr double METRES_PER_DEGREE = 111'320.0;
// Test points per side when looking for what finished circles left uncovered.
constexpr int COVER_PROBES = 9;

double metres_per_degree_lng(double lat) {
    return METRES_PER_DEGREE * std::cos(lat * std::numbers::pi / 180.0);
}

// Where to cut [lo, hi] (degrees, `scale` metres per degree) at the median of `values`;
// none when the side is too short for two parts of the smallest size.
std::optional<double> cut_at_median(double lo, double hi, double scale, std::vector<double> values) {
    const double min_side = ZONE_MIN_SIDE_M / scale;
    if (hi - lo < 2 * min_side)
        return std::nullopt;
    double cut = (lo + hi) / 2;
    if (!values.empty()) {
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        cut = *middle;
    }
    return std::clamp(cut, lo + min_side, hi - min_side);
}

// The cells [edges[i], edges[i+1]] of one side.
std::vector<double> edges_with(double lo, double hi, std::optional<double> cut) {
    if (cut)
        return {lo, *cut, hi};
    return {lo, hi};
}

}  // namespace

bool GeoBounds::contains(const GeoPoint& point) const {
    return point.lat >= low.lat && point.lat <= high.lat && point.lng >= low.lng && point.lng <= high.lng;
}

double GeoBounds::height_m() const {
    return (high.lat - low.lat) * METRES_PER_DEGREE;
}

double GeoBounds::width_m() const {
    return (high.lng - low.lng) * metres_per_degree_lng(centre().lat);
}

GeoPoint GeoBounds::centre() const {
    return {(low.lat + high.lat) / 2, (low.lng + high.lng) / 2};
}

double distance_m(const GeoPoint& a, const GeoPoint& b) {
    const double north = (a.lat - b.lat) * METRES_PER_DEGREE;
    const double east = (a.lng - b.lng) * metres_per_degree_lng((a.lat + b.lat) / 2);
    return std::hypot(north, east);
}

GeoCircle circle_around(const GeoBounds& zone) {
    // The farthest corner by the same measure `contains` uses: east-west metres differ a
    // little between the southern and the northern edge.
    const GeoPoint centre = zone.centre();
    double radius = 0;
    for (const GeoPoint corner :
         {zone.low, zone.high, GeoPoint{zone.low.lat, zone.high.lng}, GeoPoint{zone.high.lat, zone.low.lng}})
        radius = std::max(radius, distance_m(centre, corner));
    return {centre, radius};
}

std::vector<GeoBounds> first_grid(const GeoBounds& city, ZoneShape shape) {
    const double cell = shape == ZoneShape::Circle ? FIRST_CELL_SIDE_CIRCLE_M : FIRST_CELL_SIDE_M;
    auto cells_along = [cell](double side_m) {
        return std::clamp(static_cast<int>(std::lround(side_m / cell)), 1, FIRST_GRID_MAX_SIDE);
    };
    const int rows = cells_along(city.height_m());
    const int columns = cells_along(city.width_m());
    const double dlat = (city.high.lat - city.low.lat) / rows;
    const double dlng = (city.high.lng - city.low.lng) / columns;
    std::vector<GeoBounds> grid;
    grid.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // The outer edges are the city's own, not a sum of steps that may fall short of them.
            const double south = city.low.lat + dlat * r;
            const double north = r + 1 == rows ? city.high.lat : city.low.lat + dlat * (r + 1);
            const double west = city.low.lng + dlng * c;
            const double east = c + 1 == columns ? city.high.lng : city.low.lng + dlng * (c + 1);
            grid.push_back({{south, west}, {north, east}});
        }
    }
    return grid;
}

std::vector<GeoBounds> split_zone(const GeoBounds& zone, const std::vector<GeoPoint>& positions) {
    std::vector<double> lats;
    std::vector<double> lngs;
    for (const GeoPoint& p : positions) {
        if (!zone.contains(p))
            continue;
        lats.push_back(p.lat);
        lngs.push_back(p.lng);
    }
    const auto lat_cut = cut_at_median(zone.low.lat, zone.high.lat, METRES_PER_DEGREE, std::move(lats));
    const auto lng_cut =
        cut_at_median(zone.low.lng, zone.high.lng, metres_per_degree_lng(zone.centre().lat), std::move(lngs));
    if (!lat_cut && !lng_cut)
        return {};
    const std::vector<double> lat_edges = edges_with(zone.low.lat, zone.high.lat, lat_cut);
    const std::vector<double> lng_edges = edges_with(zone.low.lng, zone.high.lng, lng_cut);
    std::vector<GeoBounds> parts;
    for (std::size_t r = 0; r + 1 < lat_edges.size(); ++r) {
        for (std::size_t c = 0; c + 1 < lng_edges.size(); ++c)
            parts.push_back({{lat_edges[r], lng_edges[c]}, {lat_edges[r + 1], lng_edges[c + 1]}});
    }
    return parts;
}

ZonePlan::ZonePlan(const GeoBounds& city, ZoneShape shape) : shape_(shape) {
    for (const GeoBounds& cell : first_grid(city, shape)) waiting_.push_back(cell);
}

std::optional<GeoBounds> ZonePlan::next() {
    current_.reset();
    while (!waiting_.empty()) {
        const GeoBounds zone = waiting_.front();
        waiting_.pop_front();
        if (std::optional<GeoBounds> rest = uncovered_part(zone, covered_)) {
            current_ = *rest;
            ++searched_;
            return current_;
        }
    }
    return std::nullopt;
}

void ZonePlan::finish(const std::vector<GeoPoint>& positions, bool full) {
    if (!current_)
        return;
    const GeoBounds zone = *current_;
    current_.reset();
    if (!full) {
        // Everything the circle holds is known now, whichever zone it belongs to.
        if (shape_ == ZoneShape::Circle)
            covered_.push_back(circle_around(zone));
        return;
    }
    // A zone too small to cut keeps its first 60: what is left there cannot be reached.
    for (const GeoBounds& part : split_zone(zone, positions)) waiting_.push_back(part);
}

std::optional<GeoBounds> uncovered_part(const GeoBounds& zone, const std::vector<GeoCircle>& covered) {
    if (covered.empty())
        return zone;
    constexpr int last = COVER_PROBES - 1;
    auto lat_at = [&zone](int i) { return zone.low.lat + (zone.high.lat - zone.low.lat) * i / last; };
    auto lng_at = [&zone](int j) { return zone.low.lng + (zone.high.lng - zone.low.lng) * j / last; };
    int row_lo = COVER_PROBES;
    int row_hi = -1;
    int col_lo = COVER_PROBES;
    int col_hi = -1;
    for (int i = 0; i < COVER_PROBES; ++i) {
        for (int j = 0; j < COVER_PROBES; ++j) {
            const GeoPoint probe{lat_at(i), lng_at(j)};
            if (std::any_of(covered.begin(), covered.end(), [&probe](const GeoCircle& c) { return c.contains(probe); }))
                continue;
            row_lo = std::min(row_lo, i);
            row_hi = std::max(row_hi, i);
            col_lo = std::min(col_lo, j);
            col_hi = std::max(col_hi, j);
        }
    }
    if (row_hi < 0)
        return std::nullopt;
    // One probe step beyond the last uncovered probe: the edge of the covered part lies
    // somewhere in between.
    return GeoBounds{{lat_at(std::max(row_lo - 1, 0)), lng_at(std::max(col_lo - 1, 0))},
                     {lat_at(std::min(row_hi + 1, last)), lng_at(std::min(col_hi + 1, last))}};
}

}  // namespace korvante
