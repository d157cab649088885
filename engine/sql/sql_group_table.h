// GROUP BY folded during the scan. Each result record of a joined row that passes is folded at
// once into the record of its group, found in a hash table by the bytes of its grouping columns;
// nothing is written to the result table per row. At the end (or whenever the groups held
// outgrow TemporaryFileMemoryLimit) the group records are appended to the result table, in the
// order their groups first appeared, and the grouping sort runs over them as over the rows of the
// scan, merging the records of one group. The sort decides what is one group and in what order
// the groups come, so the result is the one the sort of every row gives: a record's byte-equal
// grouping columns are always equal for the sort, and groups the sort finds equal in spite of
// different bytes are merged there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/sql_services.h"

namespace kavori::sql {

class TDataQuery;

class TGroupTable final : public TSortCallbackOwner {
public:
    explicit TGroupTable(TDataQuery& query);

    TGroupTable(const TGroupTable&) = delete;
    TGroupTable& operator=(const TGroupTable&) = delete;

    // The block's grouping can be folded in memory: a materialised GROUP BY block without TOP,
    // grouped by select-list columns that are no aggregates, whose result has no BLOB columns and
    // no RUNSUM (whose totals run on from group to group in sort order).
    static bool Serves(const TDataQuery& query);

    // Folds a result record of the current joined row into its group.
    void Fold(uint8_t* row);
    // Appends the groups held to the result table and groups the table as the grouping sort of
    // every row would (TOP, averages and HAVING included).
    void Finish();

    // The grouping sort's calls: records of one group merged (counts and hidden AVG counts added,
    // every other aggregate folded as a value); averages and HAVING as the block does them.
    bool AccumulateAggregates(bool start, uint8_t* recordA, uint8_t* recordB) override;
    bool FinishAverages(bool flag, uint8_t* recordA, uint8_t* recordB) override;
    bool HavingFilter(bool flag, uint8_t* recordA, uint8_t* recordB) override;
    void ReadSortText(const uint8_t* fieldDesc, const uint8_t* record, uint8_t* text, size_t size) override;

private:
    // The group records held go to the result table; memory starts empty again.
    void Spill();
    void Grow();
    uint32_t Find(const uint8_t* key, uint64_t hash) const;

    // Where the grouping columns lie in a result record: offset and length, null byte included.
    struct TKeyPart {
        uint16_t Offset = 0;
        uint16_t Length = 0;
    };
    // An aggregate column folded in place on the record bytes: COUNT, and SUM, MIN and MAX of
    // 32- and 64-bit integers and floats (what the block's fold does for them, field by field).
    struct TFastAggregate {
        uint8_t Aggregate = 0;
        uint8_t Type = 0;
        uint16_t Offset = 0;  // the null byte; the value follows
        const std::string* Name = nullptr;
    };
    // Folds the row into the group's record through FastAggregates.
    void FoldFast(const uint8_t* row, uint8_t* group);
    // A new group's first row starts its aggregates.
    void StartFast(uint8_t* row);
    template <typename T>
    void FoldNumber(const TFastAggregate& column, const uint8_t* row, uint8_t* group);

    TDataQuery& Query;
    size_t RecordSize = 0;
    size_t KeyLength = 0;
    std::vector<TKeyPart> KeyParts;
    std::vector<TFastAggregate> FastAggregates;
    bool Fast = false;  // every aggregate column is one of FastAggregates
    std::vector<uint8_t> Key;          // the current row's grouping bytes
    std::vector<uint8_t> Records;      // group records, in the order the groups appeared
    std::vector<uint8_t> Keys;         // their grouping bytes, KeyLength each
    std::vector<uint64_t> Hashes;      // their hashes
    std::vector<uint32_t> Slots;       // open addressing: group number + 1, 0 for a free slot
    uint32_t GroupCount = 0;
};

}  // namespace kavori::sql
