#pragma once

#include <string>

namespace korvante {

// Whether `ip` (numeric, as "203.0.113.7" or "2001:db8::1") is an address of the public
// internet. Not public: loopback, private, shared (carrier-grade NAT), link-local, multicast,
// unspecified, broadcast and the reserved 240/4, IPv6 unique-local and site-local, and any of
// these in IPv4-mapped, IPv4-compatible or NAT64 form. Text that is no address is not public.
bool is_public_address(const std::string& ip);

}  // namespace korvante
