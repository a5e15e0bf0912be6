// The zones of a city: the first grid, the cut of a full zone, and the order they come in.

#include "search/zone_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace korvante {
namespace {

// Degrees for a distance in metres near Córdoba (31.4° S).
constexpr double LAT_PER_M = 1.0 / 111'320.0;
constexpr double LNG_PER_M = 1.0 / 95'030.0;

GeoBounds square_at(double south, double west, double side_m) {
    return {{south, west}, {south + side_m * LAT_PER_M, west + side_m * LNG_PER_M}};
}

double area(const GeoBounds& b) {
    return (b.high.lat - b.low.lat) * (b.high.lng - b.low.lng);
}

TEST(ZonePlanner, FirstGridIsSizedFromTheBoundsAndTilesThemExactly) {
    struct Case {
        double height_m;
        double width_m;
        ZoneShape shape;
        std::size_t cells;
    } cases[] = {
        {20'000, 19'000, ZoneShape::Rectangle, 9},      // 3 x 3 cells of about 6 km
        {20'000, 19'000, ZoneShape::Circle, 25},        // 5 x 5 of about 4 km
        {20'000, 5'000, ZoneShape::Rectangle, 3},       // a long city: 3 rows, 1 column
        {800, 600, ZoneShape::Circle, 1},               // a village: the whole of it
        {300'000, 300'000, ZoneShape::Rectangle, 144},  // a province: never more than 12 a side
    };
    for (const auto& c : cases) {
        const GeoBounds city{{-31.5, -64.3}, {-31.5 + c.height_m * LAT_PER_M, -64.3 + c.width_m * LNG_PER_M}};
        const auto grid = first_grid(city, c.shape);
        ASSERT_EQ(grid.size(), c.cells) << c.height_m << " x " << c.width_m;
        double total = 0;
        for (const GeoBounds& cell : grid) {
            EXPECT_TRUE(city.contains(cell.low) && city.contains(cell.high));
            total += area(cell);
        }
        EXPECT_NEAR(total, area(city), area(city) * 1e-9);
        // The last cell ends exactly on the city's north-east corner, not a rounding short of it.
        EXPECT_EQ(grid.back().high, city.high);
        EXPECT_EQ(grid.front().low, city.low);
    }
}

TEST(ZonePlanner, AFullZoneIsCutWhereItsPlacesAre) {
    const GeoBounds zone = square_at(-31.5, -64.3, 4000);
    auto at = [&](double north_m, double east_m) {
        return GeoPoint{zone.low.lat + north_m * LAT_PER_M, zone.low.lng + east_m * LNG_PER_M};
    };
    struct Case {
        const char* what;
        std::vector<GeoPoint> positions;
        double cut_north_m;  // where the parts meet, from the south-west corner
        double cut_east_m;
    } cases[] = {
        {"at the median of the places",
         {at(500, 900), at(1000, 1000), at(1200, 3000), at(3900, 100), at(600, 800)},
         1000,
         900},
        {"no places: at the centre", {}, 2000, 2000},
        {"places outside the zone do not count", {at(1000, 1000), at(-500, -500), at(9000, 9000)}, 1000, 1000},
        {"never closer than 250 m to an edge", {at(10, 3990), at(20, 3995), at(30, 3999)}, 250, 3750},
    };
    for (const auto& c : cases) {
        const auto parts = split_zone(zone, c.positions);
        ASSERT_EQ(parts.size(), 4u) << c.what;
        const GeoPoint cut = at(c.cut_north_m, c.cut_east_m);
        // Within half a metre: the planner measures east-west at the zone's own latitude.
        EXPECT_NEAR(parts[0].high.lat, cut.lat, 5e-6) << c.what;
        EXPECT_NEAR(parts[0].high.lng, cut.lng, 5e-6) << c.what;
        double total = 0;
        for (const GeoBounds& part : parts) total += area(part);
        EXPECT_NEAR(total, area(zone), area(zone) * 1e-9) << c.what;
    }
}

TEST(ZonePlanner, ZonesNearTheSmallestSizeAreCutAlongTheirLongSideOnlyOrNotAtAll) {
    struct Case {
        double height_m;
        double width_m;
        std::size_t parts;
    } cases[] = {{4000, 400, 2}, {400, 4000, 2}, {490, 490, 0}, {510, 510, 4}};
    for (const auto& c : cases) {
        const GeoBounds zone{{-31.5, -64.3}, {-31.5 + c.height_m * LAT_PER_M, -64.3 + c.width_m * LNG_PER_M}};
        const auto parts = split_zone(zone, {zone.centre()});
        EXPECT_EQ(parts.size(), c.parts) << c.height_m << " x " << c.width_m;
        for (const GeoBounds& part : parts) {
            EXPECT_GE(part.height_m(), ZONE_MIN_SIDE_M - 1e-6);
            EXPECT_GE(part.width_m(), ZONE_MIN_SIDE_M - 1e-6);
        }
    }
}

TEST(ZonePlanner, TheCircleAroundAZoneReachesItsCorners) {
    const GeoBounds zone = square_at(-31.5, -64.3, 3000);
    const GeoCircle circle = circle_around(zone);
    for (const GeoPoint corner : {zone.low, zone.high, GeoPoint{zone.low.lat, zone.high.lng}}) {
        EXPECT_TRUE(circle.contains(corner));
        EXPECT_NEAR(distance_m(circle.centre, corner), circle.radius_m, 1.0);
    }
}

TEST(ZonePlanner, PartsOfAFullZoneFollowTheGridAndTheCountGrows) {
    const GeoBounds city = square_at(-31.5, -64.3, 10'000);  // 2 x 2 cells
    ZonePlan plan(city, ZoneShape::Rectangle);
    EXPECT_EQ(plan.known(), 4u);
    const auto first = plan.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(plan.searched(), 1u);
    plan.finish({first->centre()}, /*full=*/true);
    EXPECT_EQ(plan.known(), 8u);  // one searched, three cells left, four parts added
    std::vector<GeoBounds> order;
    while (const auto zone = plan.next()) {
        order.push_back(*zone);
        plan.finish({}, false);
    }
    ASSERT_EQ(order.size(), 7u);
    EXPECT_EQ(plan.searched(), 8u);
    // The first cell's parts come after the rest of the grid, in the first cell.
    for (std::size_t i = 3; i < order.size(); ++i) {
        EXPECT_TRUE(first->contains(order[i].low) && first->contains(order[i].high)) << i;
    }
}

TEST(ZonePlanner, OnlyWhatFinishedCirclesLeftUncoveredIsSearched) {
    const GeoBounds zone = square_at(-31.5, -64.3, 1000);
    auto at = [&](double north_m, double east_m) {
        return GeoPoint{zone.low.lat + north_m * LAT_PER_M, zone.low.lng + east_m * LNG_PER_M};
    };
    struct Case {
        const char* what;
        std::vector<GeoCircle> covered;
        std::optional<double> height_m;  // of what is left, from the zone's southern edge; none: nothing left
    } cases[] = {
        {"nothing covered", {}, 1000},
        {"covered whole", {{at(500, 500), 800}}, std::nullopt},
        {"covered whole by two", {{at(250, 500), 600}, {at(750, 500), 600}}, std::nullopt},
        // Rows from 375 m north are covered: the probe below them is kept as the margin.
        {"its north covered", {{at(5250, 500), 5000}}, 375},
        {"a hole in the middle leaves the whole", {{at(500, 500), 300}}, 1000},
    };
    for (const auto& c : cases) {
        const auto left = uncovered_part(zone, c.covered);
        ASSERT_EQ(left.has_value(), c.height_m.has_value()) << c.what;
        if (!left)
            continue;
        EXPECT_EQ(left->low, zone.low) << c.what;
        EXPECT_DOUBLE_EQ(left->high.lng, zone.high.lng) << c.what;
        EXPECT_NEAR(left->height_m(), *c.height_m, 1e-6) << c.what;
    }
}

}  // namespace
}  // namespace korvante
