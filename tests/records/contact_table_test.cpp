#include "records/contact_table.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace korvante;

namespace {
Contact lead(const std::string& name, const std::string& phone) { return Contact{name, phone, "", "", "", ""}; }
}  // namespace

TEST(ContactTable, FirstRecordForAPhoneWinsAndOrderIsKept) {
    ContactTable table;
    std::vector<std::string> logged;
    auto log = [&](const Contact& c) { logged.push_back(c.nombre); };
    auto r1 = table.merge({lead("B", "+1"), lead("A", "+2"), lead("B again", "+1")}, log);
    EXPECT_EQ(r1.added, 2);
    EXPECT_EQ(r1.total, 2u);
    auto r2 = table.merge({lead("C", "+3"), lead("A again", "+2")}, log);
    EXPECT_EQ(r2.added, 1);
    EXPECT_EQ(r2.total, 3u);
    EXPECT_EQ(logged, (std::vector<std::string>{"B", "A", "C"}));
    const auto rows = table.snapshot();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].nombre, "B");
    EXPECT_EQ(rows[1].nombre, "A");
    EXPECT_EQ(rows[2].nombre, "C");
}

TEST(ContactTable, FailingCallbackKeepsWhatWasInsertedUpToIt) {
    ContactTable table;
    int calls = 0;
    EXPECT_THROW(table.merge({lead("A", "+1"), lead("B", "+2"), lead("C", "+3")},
                             [&](const Contact&) {
                                 if (++calls == 2) throw std::runtime_error("disk full");
                             }),
                 std::runtime_error);
    EXPECT_EQ(table.size(), 2u);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    // A cleared phone comes back as new.
    EXPECT_EQ(table.merge({lead("A", "+1")}, {}).added, 1);
}
