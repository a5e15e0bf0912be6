/*
 * Checks that form_encode keeps letters, digits and -._~, turns a space into +, and writes every
 * other byte, UTF-8 and NUL included, as uppercase %XX.
 */
#include "base/form_encoding.h"

#include <gtest/gtest.h>

using namespace korvante;

TEST(FormEncode, KeepsUnreservedAndEscapesTheRestAsUtf8Bytes) {
    EXPECT_EQ(form_encode("Inmobiliaria en Córdoba, Argentina"), "Inmobiliaria+en+C%C3%B3rdoba%2C+Argentina");
    EXPECT_EQ(form_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(form_encode("a+b&c=d/e?f#g%"), "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25");
    EXPECT_EQ(form_encode(std::string("\0\xff", 2)), "%00%FF");
    EXPECT_EQ(form_encode(""), "");
}
