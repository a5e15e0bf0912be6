// The site reader over a corpus of small business sites written the way the common builders
// write them (tests/search/site_corpus/): how many of the businesses' e-mails and WhatsApp
// numbers it finds, and that it never gives one that is not theirs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "search/places_client.h"
#include "tests/support/site_corpus.h"

namespace korvante {
namespace {

using testing::CorpusScore;
using testing::CorpusSites;

// The leads of one city whose listings give the corpus's sites, read as a search reads them.
std::vector<Contact> search_corpus(const CorpusSites& corpus, PlacesConfig cfg) {
    std::optional<HttpSession> own;
    cfg = places_detail::with_session(cfg, own);
    const ProgressCallback no_progress;
    places_detail::CityRecords records(corpus.sites().size(), cfg, no_progress);
    for (std::size_t i = 0; i < corpus.sites().size(); ++i) {
        records.add(i,
                    {"Negocio " + std::to_string(i), "+54 341 555-" + std::to_string(1000 + i), corpus.listing_url(i)});
    }
    return records.finish();
}

PlacesConfig corpus_config(const CorpusSites& corpus) {
    PlacesConfig cfg;
    cfg.scrape_timeout_s = 5;
    cfg.scrape_allow_local = true;
    cfg.scrape_wa_link_base = corpus.short_link_base();
    return cfg;
}

std::string misses(const testing::ChannelScore& score) {
    std::string text;
    for (const auto& miss : score.misses) text += "\n  " + miss;
    return text;
}

TEST(SiteCorpus, FindsTheBusinessesEmailsAndWhatsAppAndNothingElse) {
    const CorpusSites corpus(KORVANTE_SITE_CORPUS_DIR);
    ASSERT_GE(corpus.sites().size(), 60u);
    const std::vector<Contact> leads = search_corpus(corpus, corpus_config(corpus));
    ASSERT_EQ(leads.size(), corpus.sites().size());
    const CorpusScore score = testing::score_corpus(corpus.sites(), leads);

    EXPECT_GE(score.email.recall(), 0.95) << misses(score.email);
    EXPECT_EQ(score.email.wrong, 0) << misses(score.email);
    EXPECT_GE(score.whatsapp.recall(), 0.95) << misses(score.whatsapp);
    EXPECT_EQ(score.whatsapp.wrong, 0) << misses(score.whatsapp);
    for (std::size_t i = 0; i < leads.size(); ++i) {
        const auto& site = corpus.sites()[i];
        if (!site.instagram.empty()) {
            EXPECT_EQ(leads[i].instagram, site.instagram) << site.name;
        }
        if (!site.facebook.empty()) {
            EXPECT_EQ(leads[i].facebook, site.facebook) << site.name;
        }
        // A listing whose site is a channel is not fetched; no site gets more than its home
        // page, four more pages and one short link.
        if (!site.listing.empty()) {
            EXPECT_EQ(corpus.requests(i), 0) << site.name;
        }
        EXPECT_LE(corpus.requests(i), 5) << site.name;
    }
}

}  // namespace
}  // namespace korvante
