// Rows read back from a records.db or a central store that someone changed by hand: a row
// that does not read as a record is refused with a reason, and every record that does
// becomes valid JSON text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "records/RecordJson.h"
#include "records/RecordRows.h"

using tc::records::rows::TextRow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Fields split at 0x1F, rows at 0x1E, and 0x1D moves on to the next table (the unit's
    // row, then lines, corners and commands); a field that is a lone 0x00 is NULL.
    std::vector<std::vector<TextRow>> tables(4);
    TextRow row;
    std::string field;
    std::size_t table = 0;
    const auto endField = [&] {
        row.push_back(field == std::string(1, '\0') ? std::nullopt
                                                    : std::optional<std::string>(field));
        field.clear();
    };
    const auto endRow = [&] {
        endField();
        tables[table].push_back(std::move(row));
        row.clear();
    };
    for (std::size_t i = 0; i < size; ++i) {
        const char c = char(data[i]);
        if (c == '\x1f') {
            endField();
        } else if (c == '\x1e') {
            endRow();
        } else if (c == '\x1d') {
            if (table < 3) ++table;
        } else {
            field += c;
        }
    }
    endRow();
    if (tables[0].empty()) return 0;
    try {
        const auto r =
            tc::records::rows::unitFromRows(tables[0].front(), tables[1], tables[2], tables[3]);
        (void)tc::records::toJson(r);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
