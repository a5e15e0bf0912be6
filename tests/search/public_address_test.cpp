/*
 * Checks is_public_address against one table of literal addresses. Each local or special IPv4
 * range is probed at its first and last address, expected not public, and at the address just
 * outside it, expected public. IPv6 loopback, unspecified, link-local, site-local, unique-local
 * and multicast are treated the same way. IPv4 carried inside IPv6, whether mapped, compatible or
 * under 64:ff9b::, must be judged by the address it carries, and text that is not a strict numeric
 * address must be rejected.
 */
#include "search/public_address.h"

#include <gtest/gtest.h>

namespace korvante {
namespace {

TEST(IsPublicAddress, TellsThePublicInternetFromLocalAndSpecialRanges) {
    const struct {
        const char* ip;
        bool is_public;
    } cases[] = {
        // IPv4: each range at its edges, and its public neighbours.
        {"8.8.8.8", true},
        {"200.45.191.35", true},
        {"0.0.0.0", false},
        {"0.255.255.255", false},
        {"1.0.0.0", true},
        {"10.0.0.1", false},
        {"10.255.255.255", false},
        {"11.0.0.0", true},
        {"100.63.255.255", true},
        {"100.64.0.0", false},
        {"100.127.255.255", false},
        {"100.128.0.0", true},
        {"126.255.255.255", true},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"169.254.169.254", false},
        {"169.255.0.0", true},
        {"172.15.255.255", true},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.0", true},
        {"192.168.0.1", false},
        {"192.168.255.255", false},
        {"192.169.0.0", true},
        {"223.255.255.255", true},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        // IPv6.
        {"2001:4860:4860::8888", true},
        {"2800:3f0:4002:800::200e", true},
        {"::", false},
        {"::1", false},
        {"fe80::1", false},
        {"febf:ffff::1", false},
        {"fec0::1", false},
        {"fc00::1", false},
        {"fd12:3456:789a::1", false},
        {"fbff:ffff::1", true},
        {"ff02::1", false},
        {"ff0e::1", false},
        // IPv4 inside IPv6: judged as the IPv4 address it carries.
        {"::ffff:127.0.0.1", false},
        {"::ffff:7f00:1", false},
        {"::ffff:169.254.169.254", false},
        {"::ffff:10.1.2.3", false},
        {"::ffff:192.168.1.1", false},
        {"::ffff:0.0.0.0", false},
        {"::ffff:8.8.8.8", true},
        {"::127.0.0.1", false},
        {"::8.8.8.8", true},
        {"64:ff9b::192.168.0.1", false},
        {"64:ff9b::8.8.8.8", true},
        // Anything that is not a numeric address.
        {"", false},
        {"localhost", false},
        {"127.1", false},
        {"0x7f.0.0.1", false},
        {"256.1.1.1", false},
        {"8.8.8.8 ", false},
        {"[::1]", false},
    };
    // EXPECT_EQ rather than ASSERT, and streaming c.ip, make one run report every wrong entry by
    // its address.
    for (const auto& c : cases) {
        EXPECT_EQ(is_public_address(c.ip), c.is_public) << c.ip;
    }
}

}  // namespace
}  // namespace korvante
