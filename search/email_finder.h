#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvante {

// The page with the escapes that hide characters from a plain search written out: HTML
// character references (decimal, hexadecimal, and the named ones for "@", ".", "&", quotes,
// "<", ">" and spaces) and the \uXXXX and "\/" escapes of inline JSON and scripts, where
// they stand for ASCII characters. Everything else is kept byte for byte. Linear.
std::string decode_page_escapes(std::string_view page);

// Whether `domain` (lower or upper case) is, or lies under, a placeholder or a service
// domain: the example.com of a template, "tudominio.com", an error tracker (sentry.io), a
// site builder's or platform's own (wixpress.com). No business is reached there.
bool is_placeholder_domain(std::string_view domain);

// Whether `address` is a well-formed address (local part, "@", dot-separated labels, a
// top-level domain of letters) that could be a business's: not an image or script file
// name ("logo@2x.png", "lib@1.2.min.js"), not at a placeholder domain, not a form's sample
// ("tuemail@gmail.com").
bool is_usable_email(std::string_view address);

// Every usable address a page gives, in page order, each once (compared without regard to
// case): plain text; mailto: links (percent escapes decoded, "?subject=..." dropped, several
// addresses); character references and JSON escapes; Cloudflare's data-cfemail attributes
// and /cdn-cgi/l/email-protection# links; and the spelled-out forms "nombre (arroba)
// dominio (punto) com", "[at]", "(at)", "[dot]", "(dot)", "[arroba]", "[punto]". Linear in
// the size of the page.
std::vector<std::string> find_emails(std::string_view page);

}  // namespace korvante
