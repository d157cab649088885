// The in-memory table: a dataset whose rows live in a vector, in the order they were appended
// (an insert places its row before the current one). Its structure is its persistent fields,
// defined in code (AddField) or copied from another dataset; closing empties it.
//
// Each row carries a record id, counting from 1 in the order rows were stored; the id is the
// bookmark. An auto-increment field keeps the value a row is given and otherwise takes one more
// than the highest value the field has held since the table opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/dataset.h"

namespace db {

class TdxMemData : public TDataSet {
public:
    explicit TdxMemData(TComponent* owner);
    ~TdxMemData() override;

    // Closes the table and replaces its fields by copies (name, type, size) of the data fields of
    // `source`, or of its field definitions when it has no fields.
    void CreateFieldsFromDataSet(TDataSet* source);
    // Empties the table (opening it when closed) and appends every row of the open `source`, from
    // its first to its last, each field taking the value of the source's field of the same name;
    // the source keeps its current record. The table is left on its first row.
    void LoadFromDataSet(TDataSet* source);
    // CreateFieldsFromDataSet, then LoadFromDataSet.
    void CopyFromDataSet(TDataSet* source);

    // ---- Dataset protocol ----------------------------------------------------------------
    int GetRecordCount() override;
    // Position (from 1) of the active record among the rows the filter keeps; -1 for none.
    int GetRecNo() override;
    // Moves to that row; a number beyond either end moves to that end.
    void SetRecNo(int value) override;
    bool BookmarkValid(const TBookmark& bookmark) override;
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
    bool GetFieldData(const TField* field, void* buffer) override;
    void SetFieldData(TField* field, const void* buffer) override;
    bool GetBlobData(const TField* field, std::string& data) override;
    void SetBlobData(TField* field, const std::string& data) override;
    // A linear search in row order. Texts compare whole (loPartialKey: the value, without a
    // trailing '*', as a prefix), case ignored with loCaseInsensitive; a Null value matches a
    // Null field (for texts also an empty one).
    bool Locate(const std::string& keyFields, const std::vector<Variant>& values, uint8_t options) override;
    // Filtering runs OnFilterRecord on each row while Filtered is set.
    void SetFiltered(bool value) override;
    void SetOnFilterRecord(const TFilterRecordEvent& value) override;

protected:
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& buffer) override;
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
    int GetRecordSize() override { return RecordSize; }
    void InternalInitRecord(TRecordBuffer buffer) override;
    void ClearCalcFields(TRecordBuffer buffer) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() override { return Opened; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalSetToRecord(TRecordBuffer buffer) override;
    void InternalGotoBookmark(const TBookmark& bookmark) override;
    void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) override;
    void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
    bool IsSequenced() override;
    void InternalAddRecord(const void* buffer, bool append) override;
    void InternalDelete() override;
    void InternalPost() override;

private:
    // One stored row: its record id, the data fields (a presence byte and the native value at
    // each field's offset) and the BLOB fields' contents (empty is Null).
    struct TRow {
        int32_t RecId = 0;
        std::vector<uint8_t> Data;
        std::vector<std::string> Blobs;
    };
    // A record buffer: the row, the calculated fields, the bookmark flag and the row's last known
    // place in Rows.
    struct TBuffer {
        TRow Row;
        std::vector<uint8_t> Calc;
        TBookmarkFlag Flag = bfCurrent;
        int Index = -1;
    };
    static TBuffer* Of(TRecordBuffer buffer) { return reinterpret_cast<TBuffer*>(buffer); }

    // Where a data field (by its definition's index) sits in TRow: an offset into Data, or for
    // a BLOB an index into Blobs.
    struct TSlot {
        TFieldType Type = ftUnknown;
        int32_t Offset = 0;
        int32_t DataSize = 0;
        int32_t Blob = -1;
    };
    const TSlot& SlotOf(const TField* field) const;
    // The row and calculated fields the state reads and writes; nullptr when none.
    TRow* StateRow() const;
    uint8_t* StateCalc() const;
    // Place of the row with `recId` in Rows (trying `hint` first); Rows.size() when none.
    int IndexOf(int32_t recId, int hint) const;
    // Runs `test` with the fields reading row `index`.
    template <typename F>
    bool WithRow(int index, F&& test);
    bool Accepts(int index);
    bool Filtering() const { return Filtered && OnFilterRecord; }
    // The next number (or the given value's bump) of each auto-increment field of a row to store.
    void NumberAutoIncFields(TRow& row);

    std::vector<TRow> Rows;
    std::vector<TSlot> Slots;
    // Highest value of each auto-increment field (by definition index) since the table opened.
    std::vector<int64_t> AutoIncHigh;
    int32_t RecordSize = 0;
    int32_t BlobCount = 0;
    int32_t LastRecId = 0;
    // -1 before the first row, Rows.size() after the last.
    int Cursor = -1;
    bool Opened = false;
    // The row fields read in the filter state.
    TRow* FilterRow = nullptr;
};

}  // namespace db
