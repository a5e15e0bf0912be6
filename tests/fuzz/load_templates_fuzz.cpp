// Any bytes as the templates file: loading never throws and gives either the file's object of
// texts, in the file's order, or the defaults; what it gives is saved in the file's layout and
// read back the same.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "records/templates.h"

namespace {

// The file's members when it is a JSON object of texts.
std::optional<korvante::TemplateMap> file_object(std::string_view bytes) {
    const auto json = nlohmann::ordered_json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    korvante::TemplateMap members;
    for (const auto& [name, text] : json.items()) {
        if (!text.is_string())
            return std::nullopt;
        members.emplace(name, text.get<std::string>());
    }
    return members;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = korvante::fuzz::as_text(data, size);
    const auto file = korvante::fuzz::scratch() / "mensajes_enterprise.json";
    korvante::fuzz::write_bytes(file, bytes);

    // An exception escaping here is reported by libFuzzer as a crash.
    bool unreadable = false;
    const korvante::TemplateMap loaded = korvante::load_templates(file, &unreadable);
    const std::optional<korvante::TemplateMap> members = file_object(bytes);
    FUZZ_CHECK(unreadable == !members, "only a file that is not an object of texts is unreadable");
    FUZZ_CHECK(loaded == (members ? *members : korvante::default_templates()),
               "the file's members in their order, or the defaults");

    // One member per line between the braces: line breaks inside names and texts are escaped.
    const std::string text = korvante::templates_json(loaded);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    FUZZ_CHECK(loaded.empty() ? text == "{}" : lines == loaded.size() + 1, "one line per member");

    const auto copy = korvante::fuzz::scratch() / "copy.json";
    FUZZ_CHECK(korvante::save_templates(loaded, copy), "the templates can be saved");
    bool copy_unreadable = true;
    FUZZ_CHECK(korvante::load_templates(copy, &copy_unreadable) == loaded && !copy_unreadable,
               "saving and loading again gives the same templates in the same order");
    return 0;
}
