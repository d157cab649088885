// The table of the stress run and the values its writers store, so that the writers and the
// checks afterwards compute them alike.
//
// [ID auto-increment, Proc int32, Seq int32, Grp int32, Notes memo]: the primary index over
// (Proc, Seq), unique; the non-unique index ByGrp over Grp; the full-text index over Notes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/key_ranges.h"

#include "tests/common/fake_table.h"

namespace kavori::stress {

constexpr uint16_t kProcField = 2;
constexpr uint16_t kSeqField = 3;
constexpr uint16_t kGrpField = 4;
constexpr uint16_t kNotesField = 5;
constexpr uint8_t kGrpIndex = 1;
constexpr uint16_t kBlobBlockSize = 512;
constexpr const char* kTableName = "T";

inline void CreateStressTable(TDataDirectory& directory, const std::string& name = kTableName) {
    using testing::IndexDesc;
    using testing::MakeField;
    std::vector<TFieldDescImage> fields = {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(kProcField, "Proc", ftInt32),
                                           MakeField(kSeqField, "Seq", ftInt32), MakeField(kGrpField, "Grp", ftInt32),
                                           MakeField(kNotesField, "Notes", ftBlob, fstMemo)};
    std::vector<TIndexDescImage> indexes(kFullTextIndex + 1);
    indexes[0] = IndexDesc("", {kProcField, kSeqField}, true);
    indexes[kGrpIndex] = IndexDesc("ByGrp", {kGrpField}, false);
    indexes[kFullTextIndex] = IndexDesc("Words", {kNotesField}, false);
    TDataCursor cursor(&directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.CreateTable(0, 0, 1, 0, false, "", "", kBlobBlockSize, fields, 1, indexes, true, nullptr, TCharSet{},
                       TCharSet{}, false);
}

// The table of round n of the first-use rounds (see append_worker.cpp).
inline std::string RoundTableName(int32_t round) { return "R" + std::to_string(round); }

// Few groups, so that the secondary index holds long runs of equal values.
inline int32_t GroupOf(int32_t proc, int32_t seq) { return (seq * 7 + proc) % 53; }

// The memo of a record: empty (NULL) for every eleventh, otherwise a word of its own, words of a
// small shared vocabulary (some repeated) and a length from a few bytes to several BLOB blocks.
inline std::string NotesOf(int32_t proc, int32_t seq) {
    if (seq % 11 == 0) return {};
    static const char* const kWords[] = {"alpha", "bravo", "cooling", "delta", "echo", "fan", "grille", "heat",
                                         "inlet", "joint", "kilowatt", "louver", "motor"};
    constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];
    std::string text = "p" + std::to_string(proc) + "s" + std::to_string(seq);
    const uint32_t count = static_cast<uint32_t>(seq * 37 + proc * 11) % 230;
    for (uint32_t i = 0; i < count; ++i) {
        text += i % 9 == 8 ? ". " : " ";
        text += kWords[(static_cast<uint32_t>(seq) + i * i) % kWordCount];
    }
    return text;
}

}  // namespace kavori::stress
