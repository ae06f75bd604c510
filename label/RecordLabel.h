// A unit's label as a picture, from its record: the bar-code text and layout the record
// kept. Header only, so that the label library itself knows nothing of the records; a
// program that includes it links tc_label and tc_records.
//
//     if (const auto picture = label::recordLabel(unit))
//         page += label::labelSvg(*picture);  // may throw LabelPictureError
#pragma once

#include <optional>

#include "label/LabelPicture.h"
#include "records/UnitRecord.h"

namespace tc::label {

// Whether the record kept how its label was laid out (units stored before the records
// kept it have the text alone).
inline bool labelLayoutRecorded(const records::UnitRecord& r) {
    return !r.labelLayout.type.empty();
}

// The label printed for the unit; nothing when none was (no bar-code text on record). A
// unit whose record has no layout is drawn as the printer's commands lay a label out by
// default (LabelPicture's own values: DATAMATRIX at 100,100, modules of 5 dots): say so
// beside it (labelLayoutRecorded).
inline std::optional<LabelPicture> recordLabel(const records::UnitRecord& r) {
    if (r.labelText.empty()) return std::nullopt;
    LabelPicture p;
    p.text = r.labelText;
    if (labelLayoutRecorded(r)) {
        p.type = r.labelLayout.type;
        p.x = r.labelLayout.x;
        p.y = r.labelLayout.y;
        p.module = r.labelLayout.module;
    }
    return p;
}

}  // namespace tc::label
