#include "search/public_address.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>

namespace korvante {

namespace {

using Bytes4 = std::array<std::uint8_t, 4>;
using Bytes16 = std::array<std::uint8_t, 16>;

struct Range4 {
    Bytes4 prefix;
    int bits;
};

// Ranges no site of the public internet lives in (RFC 6890).
constexpr Range4 NOT_PUBLIC_V4[] = {
    {{0, 0, 0, 0}, 8},       // "this network", 0.0.0.0 included
    {{10, 0, 0, 0}, 8},      // private
    {{100, 64, 0, 0}, 10},   // shared address space of carrier-grade NAT
    {{127, 0, 0, 0}, 8},     // loopback
    {{169, 254, 0, 0}, 16},  // link-local, cloud metadata services among them
    {{172, 16, 0, 0}, 12},   // private
    {{192, 0, 0, 0}, 24},    // protocol assignments
    {{192, 168, 0, 0}, 16},  // private
    {{198, 18, 0, 0}, 15},   // network benchmarking
    {{224, 0, 0, 0}, 4},     // multicast
    {{240, 0, 0, 0}, 4},     // reserved, 255.255.255.255 (broadcast) included
};

template <std::size_t N>
bool in_prefix(const std::array<std::uint8_t, N>& address, const std::array<std::uint8_t, N>& prefix, int bits) {
    for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
        const int mask = bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff;
        if ((address[i] & mask) != (prefix[i] & mask))
            return false;
    }
    return true;
}

bool is_public_v4(const Bytes4& address) {
    return std::none_of(std::begin(NOT_PUBLIC_V4), std::end(NOT_PUBLIC_V4),
                        [&](const Range4& range) { return in_prefix(address, range.prefix, range.bits); });
}

Bytes4 last_four(const Bytes16& address) {
    return {address[12], address[13], address[14], address[15]};
}

bool is_public_v6(const Bytes16& address) {
    // An IPv4 address carried in IPv6 reaches that IPv4 host: judge it as one. Mapped
    // (::ffff:a.b.c.d) is what a dual-stack socket connects to; compatible (::a.b.c.d, which
    // also holds :: and ::1) and NAT64 (64:ff9b::a.b.c.d) are translated by some hosts and
    // gateways.
    constexpr Bytes16 MAPPED{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    constexpr Bytes16 COMPATIBLE{};
    constexpr Bytes16 NAT64{0, 0x64, 0xff, 0x9b};
    if (in_prefix(address, MAPPED, 96) || in_prefix(address, COMPATIBLE, 96) || in_prefix(address, NAT64, 96))
        return is_public_v4(last_four(address));
    const std::uint8_t first = address[0];
    const std::uint8_t second = address[1];
    if ((first & 0xfe) == 0xfc)
        return false;  // unique-local fc00::/7
    if (first == 0xfe && (second & 0x80) == 0x80)
        return false;  // link-local fe80::/10 and the deprecated site-local fec0::/10
    if (first == 0xff)
        return false;  // multicast ff00::/8
    return true;
}

}  // namespace

bool is_public_address(const std::string& ip) {
    Bytes4 v4{};
    if (inet_pton(AF_INET, ip.c_str(), v4.data()) == 1)
        return is_public_v4(v4);
    Bytes16 v6{};
    if (inet_pton(AF_INET6, ip.c_str(), v6.data()) == 1)
        return is_public_v6(v6);
    return false;
}

}  // namespace korvante
