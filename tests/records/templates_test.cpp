/*
 * Checks how message templates are kept in a JSON file: the defaults and their order, the exact
 * bytes templates_json produces and save_templates stores, reading any valid JSON layout, and what
 * happens with unusable, missing or unwritable files. TemplateMap keeps insertion order rather
 * than name order, and several expectations depend on that. A TemplateFile remembers whether its
 * load met an unusable file; its first save then sets that file's content aside under a
 * ".unreadable-" name, and later saves replace the file in place. A failed save returns false,
 * optionally with a reason, and the earlier file keeps its bytes.
 */
#include "records/templates.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/full_disk.h"
#include "support/temp_dir.h"

using namespace korvante;
using korvante::testing::read_file;
using korvante::testing::TempDir;
using korvante::testing::write_file;

namespace {

#ifdef _WIN32
// The line break templates_json puts between members on this platform; WrittenBytes builds its
// expected text from it, so the same test holds on both platforms.
const std::string NL = "\r\n";
#else
const std::string NL = "\n";
#endif

// Collects the files that sit beside MESSAGE_FILE with the ".unreadable-" prefix, which is where a
// first save puts an unusable file's content; it only sees files named after MESSAGE_FILE.
std::vector<std::filesystem::path> set_aside_files(const TempDir& dir) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with(std::string(MESSAGE_FILE) + ".unreadable-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

}  // namespace

// The order checked here is insertion order: by name, "Promoción" would come before "Seguimiento".
TEST(Templates, DefaultsInOrder) {
    const TemplateMap defaults = default_templates();
    ASSERT_EQ(defaults.size(), 3u);
    auto it = defaults.begin();
    EXPECT_EQ(it->first, "Primer Contacto");
    EXPECT_EQ(it->second,
              "Hola, ¿cómo estás? Vi tu negocio en Google y me gustaría presentarte nuestros servicios...");
    ++it;
    EXPECT_EQ(it->first, "Seguimiento");
    EXPECT_EQ(it->second, "Hola, ¿pudiste ver la propuesta que te envié? Cualquier duda me avisas.");
    ++it;
    EXPECT_EQ(it->first, "Promoción");
    EXPECT_EQ(it->second, "¡Oferta especial! Solo por esta semana tenemos 20% de descuento en carteles UV.");
}

TEST(Templates, WrittenBytes) {
    TemplateMap map;
    map.emplace("Zeta", "Hola {nombre}\nDice \"sí\" \\ ok\tfin 🚀");
    map.emplace("Alfa", "bell\x07 unit\x1f del\x7f");
    map.emplace("", "");
    EXPECT_EQ(templates_json(map), "{" + NL +
                                       R"(    "Zeta": "Hola {nombre}\nDice \"sí\" \\ ok\tfin 🚀",)" + NL +
                                       R"(    "Alfa": "bell\u0007 unit\u001f del)" + "\x7f" + R"(",)" + NL +
                                       R"(    "": "")" + NL + "}");
    // An empty map is just the two braces, with no line break between them.
    EXPECT_EQ(templates_json({}), "{}");

    TempDir dir;
    ASSERT_TRUE(save_templates(map, dir / MESSAGE_FILE));
    // save_templates stores exactly the bytes templates_json returns.
    EXPECT_EQ(read_file(dir / MESSAGE_FILE), templates_json(map));
}

// Keys that are empty or only spaces, CR LF inside a text, and leading line breaks or trailing
// spaces in a value all come back unchanged.
TEST(Templates, RoundTripKeepsTextsAndOrder) {
    TemplateMap map;
    map.emplace("Seguimiento", "\n\nLíneas\r\ncon \"comillas\", \\barras\\ y ñandú 😀  ");
    map.emplace("", "sin nombre");
    map.emplace("   ", "");
    map.emplace("Ábaco", "{nombre} {telefono}");
    TempDir dir;
    ASSERT_TRUE(save_templates(map, dir / MESSAGE_FILE));
    // Starts as true so the check below proves that load cleared it.
    bool unreadable = true;
    EXPECT_EQ(load_templates(dir / MESSAGE_FILE, &unreadable), map);
    EXPECT_FALSE(unreadable);
}

TEST(Templates, ReadsAnyJsonLayoutInFileOrder) {
    TempDir dir;
    write_file(dir / MESSAGE_FILE, "\xEF\xBB\xBF{\"b\":\"1\",\r\n\t\"a\" : \"\\u00e1\\ud83d\\ude00\",\"b\":\"2\"}\n");
    TemplateMap expected;
    expected.emplace("b", "2");
    expected.emplace("a", "á😀");
    EXPECT_EQ(load_templates(dir / MESSAGE_FILE), expected);
}

TEST(Templates, UnusableFileGivesDefaultsAndIsLeftAlone) {
    const struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"invalid UTF-8", "{\"a\": \"caf\xE9\"}"},
        {"not JSON", "Primer Contacto = Hola"},
        {"truncated", "{\"a\": \"b\""},
        {"array", "[\"a\", \"b\"]"},
        {"string", "\"a\""},
        {"number value", "{\"a\": \"b\", \"c\": 1}"},
        {"nested value", "{\"a\": {\"b\": \"c\"}}"},
        {"null value", "{\"a\": null}"},
    };
    // Each unusable content yields the defaults, sets the flag and leaves the file byte for byte
    // as written; setting it aside is left to the first save.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / MESSAGE_FILE, c.content);
        bool unreadable = false;
        EXPECT_EQ(load_templates(dir / MESSAGE_FILE, &unreadable), default_templates());
        EXPECT_TRUE(unreadable);
        EXPECT_EQ(read_file(dir / MESSAGE_FILE), c.content);
    }

    TempDir dir;
    // Set to true beforehand so a missing file is shown to clear it rather than leave it
    // untouched.
    bool unreadable = true;
    EXPECT_EQ(load_templates(dir / MESSAGE_FILE, &unreadable), default_templates());
    EXPECT_FALSE(unreadable) << "a missing file has nothing to keep";
    EXPECT_FALSE(std::filesystem::exists(dir / MESSAGE_FILE));
}

TEST(Templates, FirstSaveSetsAnUnusableFileAside) {
    TempDir dir;
    const std::string broken = "{\"Mi plantilla\": \"texto sin cerrar";
    write_file(dir / MESSAGE_FILE, broken);
    TemplateFile file(dir / MESSAGE_FILE);
    // Loading alone sets nothing aside; it only lets the next save know the file was unusable.
    EXPECT_EQ(file.load(), default_templates());
    EXPECT_TRUE(set_aside_files(dir).empty());

    TemplateMap first;
    first.emplace("a", "1");
    ASSERT_TRUE(file.save(first));
    auto aside = set_aside_files(dir);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), broken);
    EXPECT_EQ(load_templates(dir / MESSAGE_FILE), first);

    TemplateMap second;
    second.emplace("b", "2");
    // The file written by the first save is usable, so this save replaces it and the single
    // set-aside file stays the only one.
    ASSERT_TRUE(file.save(second));
    EXPECT_EQ(set_aside_files(dir).size(), 1u);
    EXPECT_EQ(load_templates(dir / MESSAGE_FILE), second);
}

TEST(Templates, UsableFileIsReplacedInPlace) {
    TempDir dir;
    write_file(dir / MESSAGE_FILE, "{\"a\": \"1\"}");
    TemplateFile file(dir / MESSAGE_FILE);
    TemplateMap map = file.load();
    map["a"] = "2";
    // The loaded file was usable, so the save neither sets anything aside nor creates an extra
    // file.
    ASSERT_TRUE(file.save(map));
    EXPECT_TRUE(set_aside_files(dir).empty());
    EXPECT_EQ(load_templates(dir / MESSAGE_FILE), map);
}

TEST(Templates, FailedWriteKeepsTheOldFile) {
    TempDir dir;
    // The longest name a directory entry may have: the file itself can exist, but the
    // temporary file beside it (same name plus a suffix) cannot be created, even by root.
    const auto file = dir / (std::string(250, 'x') + ".json");
    const std::string old = "{\"a\": \"1\"}";
    write_file(file, old);
    ASSERT_EQ(read_file(file), old);
    TemplateFile templates(file);
    TemplateMap map = templates.load();
    map["a"] = "2";
    // The save writes a temporary file beside the target first; when that fails it returns false
    // before the target is touched.
    EXPECT_FALSE(templates.save(map));
    EXPECT_EQ(read_file(file), old);
}

TEST(Templates, OnAFullDiskTheFileKeepsTheTemplatesItHadAndTheReasonIsGiven) {
    korvante::testing::FullDisk disk;
    // A non-empty skip reason means a full disk could not be set up here, so the test is skipped
    // rather than failed.
    if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
    const std::string old = "{\"Primer Contacto\": \"Hola {nombre}\"}";
    write_file(disk / MESSAGE_FILE, old);
    // The file is loaded before the disk fills, so the later failure can only come from the save.
    TemplateFile file(disk / MESSAGE_FILE);
    TemplateMap map = file.load();
    ASSERT_TRUE(disk.fill());

    map["Seguimiento"] = "¿Pudiste verlo?";
    std::string error;
    EXPECT_FALSE(file.save(map, &error));
    EXPECT_EQ(error, "no queda espacio en el disco");
    EXPECT_EQ(read_file(disk / MESSAGE_FILE), old);
    // A fresh TemplateFile still finds the one template the old file had.
    EXPECT_EQ(TemplateFile(disk / MESSAGE_FILE).load().size(), 1u);
}
