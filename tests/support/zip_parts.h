#pragma once

// Small XLSX files built part by part, as another program (or a hostile one) would write them.

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvante::testing {

struct ZipPart {
    std::string name;
    std::string content;
    // When set, the part is stored as this many bytes unpacked whatever it holds: what a zip
    // bomb's directory claims.
    std::uint64_t declared_size = 0;
};

inline void write_zip(const std::filesystem::path& file, const std::vector<ZipPart>& parts) {
    zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr)
        throw std::runtime_error("zipOpen64");
    for (const ZipPart& part : parts) {
        const auto* bytes = reinterpret_cast<const Bytef*>(part.content.data());
        const auto length = static_cast<unsigned>(part.content.size());
        if (part.declared_size == 0) {
            zipOpenNewFileInZip64(zip, part.name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 1);
            zipWriteInFileInZip(zip, part.content.data(), length);
            zipCloseFileInZip(zip);
            continue;
        }
        // Raw: the bytes go in as stored data and the sizes are whatever we say.
        zipOpenNewFileInZip2_64(zip, part.name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1, 1);
        zipWriteInFileInZip(zip, part.content.data(), length);
        zipCloseFileInZipRaw64(zip, part.declared_size, crc32(0, bytes, length));
    }
    zipClose(zip, nullptr);
}

inline const char* const XLSX_CONTENT_TYPES =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>)";
inline const char* const XLSX_ROOT_RELS =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
inline const char* const XLSX_WORKBOOK =
    R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Datos" sheetId="1" r:id="rId7"/><sheet name="Otra" sheetId="2" r:id="rId8"/></sheets></workbook>)";
// The first sheet is not sheet1.xml: the reader must follow the relationship.
inline const char* const XLSX_WORKBOOK_RELS =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";

// A workbook whose first sheet holds `sheet_data` (the rows inside <sheetData>), with the
// given shared strings (<si> elements) and style 1 a date, style 2 a phone-like custom format.
inline std::vector<ZipPart> xlsx_parts(const std::string& sheet_data, const std::string& shared_strings = {}) {
    const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    return {
        {"[Content_Types].xml", XLSX_CONTENT_TYPES},
        {"_rels/.rels", XLSX_ROOT_RELS},
        {"xl/workbook.xml", XLSX_WORKBOOK},
        {"xl/_rels/workbook.xml.rels", XLSX_WORKBOOK_RELS},
        {"xl/styles.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet )" + ns +
             R"(><numFmts count="1"><numFmt numFmtId="164" formatCode="&quot;+&quot;0 000 000-0000"/></numFmts><cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs><cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs></styleSheet>)"},
        {"xl/sharedStrings.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><sst )" + ns + ">" + shared_strings + "</sst>"},
        {"xl/worksheets/sheet1.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><worksheet )" + ns +
             R"(><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>hoja equivocada</t></is></c></row></sheetData></worksheet>)"},
        {"xl/worksheets/sheet2.xml", R"(<?xml version="1.0" encoding="UTF-8"?><worksheet )" + ns + "><sheetData>" +
                                         sheet_data + "</sheetData></worksheet>"},
    };
}

}  // namespace korvante::testing
