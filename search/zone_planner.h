#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace korvante {

// The zones of a city, searched one after another so that the Places services' cap of 60
// results per search stops mattering. Pure and deterministic: bounds and positions in,
// rectangles out; the search run does the requests.

struct GeoPoint {
    double lat = 0.0;
    double lng = 0.0;

    bool operator==(const GeoPoint&) const = default;
};

// South-west (`low`) and north-east (`high`) corners, as both services give a viewport.
struct GeoBounds {
    GeoPoint low;
    GeoPoint high;

    bool contains(const GeoPoint& point) const;
    double height_m() const;
    double width_m() const;
    GeoPoint centre() const;

    bool operator==(const GeoBounds&) const = default;
};

// How a service is told the zone: Places API (New) takes the rectangle itself; the classic
// Nearby Search a circle, which must cover the rectangle's corners.
enum class ZoneShape { Rectangle, Circle };

// A full zone is not cut below this side: by then the places sit on top of each other.
inline constexpr double ZONE_MIN_SIDE_M = 250.0;
// The first grid's cells: large enough that the sparse edges of a city take few requests,
// small enough that few cells come back full. The classic service searches the circle around
// a cell, about 1.6 times the cell's area and overlapping its neighbours, so its cells are
// smaller.
inline constexpr double FIRST_CELL_SIDE_M = 6000.0;
inline constexpr double FIRST_CELL_SIDE_CIRCLE_M = 4000.0;
inline constexpr int FIRST_GRID_MAX_SIDE = 12;
// A search answer this long is a full one: the services give no more, however many match.
inline constexpr std::size_t ZONE_FULL_RESULTS = 60;

// Distance in metres between two points (equirectangular: exact enough within a city).
double distance_m(const GeoPoint& a, const GeoPoint& b);

// The circle a Nearby Search needs to cover `zone`: its centre, and half its diagonal.
struct GeoCircle {
    GeoPoint centre;
    double radius_m = 0.0;

    bool contains(const GeoPoint& point) const { return distance_m(centre, point) <= radius_m; }
};
GeoCircle circle_around(const GeoBounds& zone);

// The city's bounds as a grid of cells about `FIRST_CELL_SIDE*` a side, row by row from the
// south-west; at least one cell, at most FIRST_GRID_MAX_SIDE a side.
std::vector<GeoBounds> first_grid(const GeoBounds& city, ZoneShape shape);

// A full zone in up to four, cut where its places are: at the median latitude and longitude
// of `positions` (those inside the zone), so that each part holds about a quarter of them.
// A side shorter than 2 x ZONE_MIN_SIDE_M is not cut and no part is narrower than
// ZONE_MIN_SIDE_M; empty when the zone cannot be cut at all.
std::vector<GeoBounds> split_zone(const GeoBounds& zone, const std::vector<GeoPoint>& positions);

// What is left of `zone` to search once the `covered` circles' places are known: the zone
// itself, a smaller rectangle when whole rows or columns of it are covered, or none when it is
// covered whole. Looked at on a grid of probe points, with one probe step of margin.
std::optional<GeoBounds> uncovered_part(const GeoBounds& zone, const std::vector<GeoCircle>& covered);

// The zones of one city search: the first grid, then the parts of every full zone, in the
// order they come. A circle shape also skips what the circles of finished (not full) zones
// already covered: a zone covered whole is dropped, one covered in part shrinks to the rest.
class ZonePlan {
public:
    ZonePlan(const GeoBounds& city, ZoneShape shape);

    // The next zone to search; none when the city is done.
    std::optional<GeoBounds> next();
    // What the zone `next` gave last returned: the positions of its places, and whether the
    // answer was full (then the zone is cut and its parts follow).
    void finish(const std::vector<GeoPoint>& positions, bool full);

    // Zones searched so far, the one `next` gave included.
    std::size_t searched() const { return searched_; }
    // Zones searched plus those waiting: the count grows as full zones are cut.
    std::size_t known() const { return searched_ + waiting_.size(); }

private:
    ZoneShape shape_;
    std::deque<GeoBounds> waiting_;
    std::optional<GeoBounds> current_;
    std::vector<GeoCircle> covered_;
    std::size_t searched_ = 0;
};

}  // namespace korvante
