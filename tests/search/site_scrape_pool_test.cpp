#include "search/site_scrape_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "search/places_client.h"
#include "tests/support/fake_places.h"
#include "tests/support/site_hosts.h"

namespace korvante {
namespace {

using testing::fake_places_config;
using testing::FakeBusiness;
using testing::FakePlaces;
using testing::SiteHosts;

TEST(SiteScrapeLimits, NeverMoreSitesAtOnceThanTheSettingNorTwoOnOneHost) {
    struct Case {
        int setting;
        int peak;
        int peak_on_one_host;
    } cases[] = {{8, 8, 2}, {3, 3, 2}, {1, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("setting " + std::to_string(c.setting));
        FakePlaces places;
        std::atomic<bool> released{false};
        SiteHosts hosts(6);
        // Four sites per host in result order: a client that let a host have more than two
        // would send four at once to the first one.
        std::vector<FakeBusiness> list;
        std::vector<Contact> expected;
        for (int i = 0; i < 24; ++i) {
            const std::string path = "/negocio" + std::to_string(i);
            const std::string email = "ventas@negocio" + std::to_string(i) + ".com.ar";
            hosts.add_page(path, "<a href='mailto:" + email + "'>");
            list.push_back(testing::numbered_business(i));
            list.back().website = hosts.url(i / 4, path);
            expected.push_back(testing::numbered_contact(i));
            expected.back().website = list.back().website;
            expected.back().email = email;
        }
        places.set_businesses("Inmobiliaria en Rosario, Argentina", list);
        // Every site is held until as many are in flight as the setting allows, and a moment
        // longer, so that one more sent by a client over its limit would be counted too; from
        // then on the sites answer at once.
        hosts.on_request([&](int, const std::string&) {
            if (released)
                return;
            const int wanted = c.setting;
            hosts.hold_until([&](int in_flight) { return released || in_flight >= wanted; }, 10);
            hosts.hold(0.2);
            released = true;
        });
        PlacesConfig cfg = fake_places_config(places);
        cfg.scrape_concurrency = c.setting;
        cfg.scrape_timeout_s = 30;

        EXPECT_EQ(fetch_places("Inmobiliaria", "Rosario", 30, {}, cfg), expected);
        EXPECT_EQ(hosts.peak_in_flight(), c.peak);
        EXPECT_EQ(hosts.peak_on_one_host(), c.peak_on_one_host);
        // Each home page and, as it links to no contact page, its /contacto.
        EXPECT_EQ(hosts.requests().size(), 48u);
    }
}

}  // namespace
}  // namespace korvante
