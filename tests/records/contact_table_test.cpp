/*
 * Checks that ContactTable keys contacts by phone. merge adds only phones it does not hold yet,
 * keeps the first record and the input order, and reports the added rows with the new total. find,
 * snapshot, size and clear read or reset that state.
 */
#include "records/contact_table.h"

#include <gtest/gtest.h>

using namespace korvante;

namespace {
// Builds a contact with only the name and phone set, leaving the other fields empty.
Contact lead(const std::string& name, const std::string& phone) { return Contact{name, phone, "", "", "", ""}; }

std::vector<std::string> names(const std::vector<Contact>& rows) {
    std::vector<std::string> out;
    for (const auto& c : rows) out.push_back(c.nombre);
    return out;
}
}  // namespace

TEST(ContactTable, FirstRecordForAPhoneWinsAndOrderIsKept) {
    ContactTable table;
    // The second "+1" is dropped within this same batch, not only against earlier merges.
    auto r1 = table.merge({lead("B", "+1"), lead("A", "+2"), lead("B again", "+1")});
    EXPECT_EQ(names(r1.added), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(r1.total, 2u);
    auto r2 = table.merge({lead("C", "+3"), lead("A again", "+2")});
    EXPECT_EQ(names(r2.added), (std::vector<std::string>{"C"}));
    EXPECT_EQ(r2.total, 3u);
    // snapshot keeps first-added order across merges.
    EXPECT_EQ(names(table.snapshot()), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(table.find("+2")->nombre, "A");
    EXPECT_FALSE(table.find("+9").has_value());

    table.clear();
    EXPECT_EQ(table.size(), 0u);
    // A cleared phone comes back as new.
    EXPECT_EQ(table.merge({lead("A", "+1")}).added.size(), 1u);
}
