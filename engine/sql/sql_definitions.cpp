// The definition statements: CREATE, ALTER and DROP TABLE, CREATE and DROP INDEX. Each turns the
// column and index definitions the parser kept into field and index descriptors and hands them to
// the cursor, which creates, restructures or deletes the table's files. The target cursor is the
// unopened one preparation made; every statement leaves it closed.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/core/data_directory.h"
#include "engine/core/first_failure.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_source_table.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/collation.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/utilities.h"

namespace kavori::sql {

namespace {

using cursordesc::FieldName;
using cursordesc::FieldNumber;
using cursordesc::PutSlotText;

// NewTextIndexDesc passes this in place of the definition's own name, so the text index has the
// same name in every table.
constexpr std::string_view kTextIndexName = "Sys Text";

// Type, subtype, declared size and decimals of the definition.
void PutFieldType(uint8_t* desc, const TCreateField& field) {
    desc[kFieldDescTypeOfs] = field.DataType;
    desc[kFieldDescSubTypeOfs] = field.SubType;
    // The descriptor holds the size in one byte and the cast keeps only the low eight bits, so the
    // size must lie within 0 to 255 by the time it gets here.
    desc[kFieldDescSizeOfs] = static_cast<uint8_t>(field.Size);
    desc[kFieldDescDecimalsOfs] = field.Decimals;
}

// The table a definition statement makes or changes, named in its errors.
struct TDefinedTable {
    std::string Database;
    std::string Table;

    // Copies both names, leaving them empty when the query has no result directory or cursor, so
    // an error can be raised in either case.
    explicit TDefinedTable(const TDataQuery& query)
        : Database(query.ResultDirectory != nullptr ? query.ResultDirectory->GetName() : std::string()),
          Table(query.ResultCursor != nullptr ? query.ResultCursor->TableName() : std::string()) {}

    // A column's name, or its default, minimum or maximum text, into its slot of the descriptor.
    // One longer than the slot is refused: cut, it would name another column or give another value.
    void PutWhole(uint8_t* slot, std::string_view text, size_t maxLength, uint16_t code, std::string_view field) const {
        // A text of exactly maxLength still fits. The check comes before the write, so a refused
        // text leaves the slot as it was.
        if (text.size() > maxLength) RaiseEngineError(code, {}, {}, Database, Table, field);
        PutSlotText(slot, text, maxLength);
    }
    void PutName(uint8_t* desc, std::string_view name) const {
        PutWhole(desc + fdName, name, kMaxFieldNameLength, KAVORI_INVALIDFIELDNAME, name);
    }
    // `slot` is the offset of the default, minimum or maximum within the descriptor. `field` is
    // the column's name and serves only the error, which names the column and not the refused
    // text.
    void PutValueText(uint8_t* desc, size_t slot, std::string_view text, std::string_view field) const {
        PutWhole(desc + slot, text, kMaxFieldTextLength, KAVORI_INVALIDVCHKSTRUCT, field);
    }
};

// The descriptor of a new column (CREATE TABLE, ALTER ... ADD); AssignFromFieldDesc has run.
TFieldDescImage NewFieldDesc(const TCreateField& field, const TDefinedTable& table) {
    TFieldDescImage desc{};
    StoreLE<uint16_t>(&desc[fdNumber], field.FieldNumber);
    table.PutName(desc.data(), field.Name);
    // Unlike the name and the value texts, the description skips PutWhole, so a long one raises no
    // error: losing its end changes neither which column is meant nor what it holds.
    PutSlotText(&desc[fdDescription], field.Description, kMaxFieldTextLength);
    PutFieldType(desc.data(), field);
    desc[fdRequired] = field.Required;
    desc[fdCharCase] = field.CharCase;
    table.PutValueText(desc.data(), fdDefaultValue, field.Default, field.Name);
    table.PutValueText(desc.data(), fdMinValue, field.Minimum, field.Name);
    table.PutValueText(desc.data(), fdMaxValue, field.Maximum, field.Name);
    return desc;
}

// The parts a REDEFINE wrote replace the column's; the rest stays.
void RedefineFieldDesc(uint8_t* desc, const TCreateField& field, const TDefinedTable& table) {
    // ftUnknown means the REDEFINE wrote no type. Type, subtype, size and decimals are replaced
    // together or not at all, so a new type never keeps the old one's size.
    if (field.DataType != ftUnknown) PutFieldType(desc, field);
    if (!field.NewName.empty()) table.PutName(desc, field.NewName);
    if (field.DescriptionGiven) PutSlotText(desc + fdDescription, field.Description, kMaxFieldTextLength);
    if (field.CaseGiven) desc[fdCharCase] = field.CharCase;
    if (field.RequiredGiven) desc[fdRequired] = field.Required;
    // The Given flag decides, not the text: an empty default that was written replaces the old
    // one, while one left out keeps it. Errors here and below name the column by field.Name, its
    // name before any rename.
    if (field.DefaultGiven) table.PutValueText(desc, fdDefaultValue, field.Default, field.Name);
    if (field.MinimumGiven) table.PutValueText(desc, fdMinValue, field.Minimum, field.Name);
    if (field.MaximumGiven) table.PutValueText(desc, fdMaxValue, field.Maximum, field.Name);
}

// The place in the list of the column of that name (case ignored); the list's size when none.
size_t FindColumn(const std::vector<TFieldDescImage>& fields, std::string_view name) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (AnsiSameText(FieldName(fields[i].data()), name)) return i;
    }
    // Not a valid place: callers compare the result with size() before they index the list.
    return fields.size();
}

// An index descriptor from its definition: flags, compression and the key fields, each
// looked up by `fieldNumberOf`; its 0 for a column the table does not have raises
// "Invalid field name '<column>' specified for " + `subject`.
template <typename TLookUp>
TIndexDescImage NewIndexDesc(const TDataQuery& query, TCreateIndex& index, std::string_view name,
                             std::string_view subject, const TLookUp& fieldNumberOf) {
    // Has to come before ColumnNames is read below for the count and the key fields.
    index.BuildColumnList();
    TIndexDescImage desc{};
    SetIndexDescName(desc.data(), name);
    desc[kIdxDescDescendingOfs] = index.Descending;
    desc[kIdxDescCaseInsensitiveOfs] = index.NoCase;
    desc[kIdxDescUniqueOfs] = index.Unique;
    desc[kIdxDescCompressionOfs] = index.Compression;
    // The definition has one direction for the whole index, so it is copied to every key field
    // slot, those past the last used field included.
    for (int k = 0; k < kMaxIndexKeyFields; ++k) desc[kIdxDescFieldDescendingOfs + k] = index.Descending;
    const size_t count = index.ColumnNames.size();
    // Checked before the loop below, which would otherwise write field numbers past the slots the
    // descriptor has for them. The primary index may have no name, so the error calls it
    // "Primary".
    if (count > kMaxIndexKeyFields) {
        const TDefinedTable table(query);
        RaiseEngineError(KAVORI_INDEXLIMIT, {}, {}, table.Database, table.Table, {}, name.empty() ? "Primary" : name);
    }
    for (size_t k = 0; k < count; ++k) {
        const std::string& column = index.ColumnNames[k];
        const uint16_t number = fieldNumberOf(column);
        if (number == 0)
            query.RaiseSqlError("Invalid field name '" + column + "' specified for " + std::string(subject));
        // Field numbers take two bytes each: the third key column (k = 2) lands 4 bytes after the
        // first. The order of the columns in the statement is thus the order of the key.
        SetIndexDescWord(desc.data(), kIdxDescFieldNumbersOfs + 2 * k, number);
    }
    desc[kIdxDescFieldCountOfs] = static_cast<uint8_t>(count);
    return desc;
}

// The full-text descriptor: no unique, descending or case flag, full compression.
template <typename TLookUp>
TIndexDescImage NewTextIndexDesc(const TDataQuery& query, TCreateIndex& index, const TLookUp& fieldNumberOf) {
    // These overwrite whatever the definition held, in the definition itself, before NewIndexDesc
    // copies them to the descriptor. Running it again for a second plan of ALTER TABLE gives the
    // same result.
    index.Unique = 0;
    index.Descending = 0;
    index.NoCase = 0;
    index.Compression = icFull;
    return NewIndexDesc(query, index, kTextIndexName, "text index", fieldNumberOf);
}

std::string IndexSubject(const TCreateIndex& index) {
    return "index '" + index.Name + "'";
}

// The field number of the column of that name in a new column list; 0 when none.
uint16_t NumberInList(const std::vector<TFieldDescImage>& fields, std::string_view name) {
    const size_t at = FindColumn(fields, name);
    // 0 can stand for "none" because column numbers start at 1: CREATE TABLE counts from i + 1 and
    // AlterColumns increments before it assigns.
    return at < fields.size() ? FieldNumber(fields[at].data()) : 0;
}

// The statement's stop words under the table's collation.
TLanguageStringList StopWordList(const StringList& words, uint16_t languageId, uint16_t sortId) {
    TLanguageStringList list(languageId, sortId);
    for (const std::string& word : words) list.Add(word);
    return list;
}

}  // namespace

void TDataQuery::RunDefinition() {
    switch (Kind) {
        case skCreateTable:
            RunCreateTable();
            break;
        case skAlterTable:
            RunAlterTable();
            break;
        case skDropTable:
            RunDropTable();
            break;
        case skCreateIndex:
            RunCreateIndex();
            break;
        case skDropIndex:
            RunDropIndex();
            break;
        default:
            assert(false && "not a definition statement");
    }
}

// The common first step of the five statements. It sets every mode, the false ones too, so nothing
// set earlier on this cursor carries over, and it does so before any of them opens the cursor.
TDataCursor& TDataQuery::DefinitionCursor() {
    assert(ResultCursor != nullptr && !ResultCursor->IsOpen());
    TDataCursor& cursor = *ResultCursor;
    cursor.SetExclusive(true);
    cursor.SetInMemory(InMemoryTarget != 0);
    cursor.SetTemporaryTable(false);
    cursor.SetResultTable(false);
    return cursor;
}

void TDataQuery::RunCreateTable() {
    TDataCursor& cursor = DefinitionCursor();
    // Tested before any descriptor is built, so with IF NOT EXISTS an existing table ends the
    // statement without its column and index definitions being checked.
    if (IfNotExists && ResultDirectory->TableExists(cursor.TableName(), InMemoryTarget != 0)) return;

    std::vector<TFieldDescImage> fields;
    fields.reserve(ColumnDefinitions.size());
    const TDefinedTable table(*this);
    for (size_t i = 0; i < ColumnDefinitions.size(); ++i) {
        TCreateField& field = *ColumnDefinitions[i];
        // Numbers follow the order of the definitions, starting at 1, so the third column gets 3.
        // NewFieldDesc reads the number from the definition, hence this call first.
        field.AssignFromFieldDesc(static_cast<uint16_t>(i + 1));
        fields.push_back(NewFieldDesc(field, table));
    }
    const auto numberOf = [&](std::string_view column) { return NumberInList(fields, column); };

    // One descriptor for each slot the table can have; slots without a definition stay all zero.
    // Slot 0 is the primary index, the secondary ones follow it, and the text index has a slot of
    // its own.
    std::vector<TIndexDescImage> indexes(kIndexSlotCount);
    const size_t slots = std::min<size_t>(IndexDefinitions.size(), kMaxSecondaryIndexes + 1);
    for (size_t slot = 0; slot < slots; ++slot) {
        TCreateIndex& index = *IndexDefinitions[slot];
        indexes[slot] = NewIndexDesc(*this, index, index.Name, IndexSubject(index), numberOf);
    }
    // The first definition is the primary index and is not counted: three definitions give 2. The
    // test for empty keeps 0 - 1 from wrapping round. Definitions beyond the slots filled above
    // are still counted.
    const auto secondaryCount = static_cast<uint8_t>(IndexDefinitions.empty() ? 0 : IndexDefinitions.size() - 1);
    if (TextIndex != nullptr) indexes[kSysTextSlot] = NewTextIndexDesc(*this, *TextIndex, numberOf);

    const TLanguageStringList stopWords = StopWordList(StopWords, LanguageId, SortId);
    cursor.CreateTable(LanguageId, SortId, UserMajorVersion, UserMinorVersion, Encrypted != 0, Password, Description,
                       BlobBlockSize, fields, secondaryCount, indexes, true, StopWordsGiven ? &stopWords : nullptr,
                       SpaceChars, IncludeChars, false);
}

void TDataQuery::RunCreateIndex() {
    TDataCursor& cursor = DefinitionCursor();
    assert(IndexDefinitions.size() == 1);
    TCreateIndex& index = *IndexDefinitions.front();
    RunThenCleanUp(
        [&] {
            // The column lookup and the index search below need the open table. It is opened
            // inside the body so that the closing step follows, also after the early return, which
            // leaves only this lambda.
            cursor.Open();
            TIndexDescImage desc =
                NewIndexDesc(*this, index, index.Name, IndexSubject(index),
                             [&](std::string_view column) { return cursor.FindFieldNumber(column); });
            // Comes after the descriptor is built, so a column the table does not have raises an
            // error even when an index of that name already exists.
            if (IfNotExists && cursor.FindIndexByName(index.Name)) return;
            cursor.AddIndex(desc.data(), false);
        },
        [&] { cursor.Close(false); });
}

void TDataQuery::RunDropTable() {
    TDataCursor& cursor = DefinitionCursor();
    if (IfExists && !ResultDirectory->TableExists(cursor.TableName(), InMemoryTarget != 0)) return;
    cursor.DeleteTable();
}

void TDataQuery::RunDropIndex() {
    TDataCursor& cursor = DefinitionCursor();
    RunThenCleanUp(
        [&] {
            cursor.Open();
            // PRIMARY, in any case, is the statement's word for the primary index. The cursor
            // knows that index by the empty name, so its presence is tested with HasNoPrimaryIndex
            // and not by name.
            if (AnsiSameText(IndexName, "PRIMARY")) {
                if (IfExists && cursor.HasNoPrimaryIndex()) return;
                cursor.DeleteIndex("", true);
            } else {
                if (IfExists && !cursor.FindIndexByName(IndexName)) return;
                cursor.DeleteIndex(IndexName, true);
            }
        },
        [&] { cursor.Close(false); });
}

void TDataQuery::RunAlterTable() {
    TDataCursor& cursor = DefinitionCursor();
    // Lives until the function returns, so it covers the Open of each plan and the restructure
    // that follows.
    TOpenPasswordScope password(cursor, Statement);
    // The new definition is planned from the table's as read; the restructure holds the table
    // and goes on only while the table still has that definition, else it is planned again on
    // what another user's restructure made of it.
    for (int plans = 1;; ++plans) {
        TTableDefinition plannedFrom;
        std::vector<TFieldDescImage> fields;
        std::vector<TIndexDescImage> indexes;
        RunThenCleanUp(
            [&] {
                cursor.Open();
                plannedFrom = cursor.CurrentDefinition();
                // What the statement did not write is taken from the table. The Given flags
                // themselves stay unchanged, so a second plan reads these values afresh instead of
                // keeping those of the first. The password goes with the encryption: both are kept
                // or both replaced.
                if (!EncryptedGiven) {
                    Encrypted = plannedFrom.Encrypted ? 1 : 0;
                    Password = plannedFrom.Password;
                }
                if (!LanguageGiven) LanguageId = plannedFrom.LanguageId;
                if (!SortGiven) SortId = plannedFrom.SortId;
                if (!BlobBlockSizeGiven) BlobBlockSize = static_cast<uint16_t>(plannedFrom.BlobBlockSize);
                if (!DescriptionGiven) Description = plannedFrom.Description;
                if (!UserMajorVersionGiven) UserMajorVersion = plannedFrom.UserMajorVersion;
                if (!UserMinorVersionGiven) UserMinorVersion = plannedFrom.UserMinorVersion;

                fields = plannedFrom.Fields;
                uint16_t highest = 0;
                // Taken before any column is dropped, so a number freed by this statement is not
                // given out again by it: with columns 1, 2 and 5, dropping 5 and adding one gives
                // the new column 6.
                for (const TFieldDescImage& field : fields) highest = std::max(highest, FieldNumber(field.data()));
                AlterColumns(fields, highest);
                indexes = plannedFrom.Indexes;
                // Looks in the list AlterColumns has already changed, so a key may name a column
                // that this statement adds, or a renamed one by its new name.
                const auto numberOf = [&](std::string_view column) { return NumberInList(fields, column); };
                const bool hadPrimary = !cursor.HasNoPrimaryIndex();
                bool dropped = false;
                for (const auto& action : IndexDefinitions) {
                    if (action->Drop) {
                        // An empty descriptor in slot 0 means no primary index. `dropped` lets a
                        // later ADD in the same statement pass: DROP followed by ADD replaces the
                        // key, while ADD alone on a table that has one is refused below.
                        indexes[0] = TIndexDescImage{};
                        dropped = true;
                        continue;
                    }
                    if (action->Add && hadPrimary && !dropped) {
                        RaiseSqlError("Cannot REDEFINE the primary key using the ADD keyword");
                    }
                    indexes[0] = NewIndexDesc(*this, *action, action->Name, IndexSubject(*action), numberOf);
                }
                if (TextIndex != nullptr) indexes[kSysTextSlot] = NewTextIndexDesc(*this, *TextIndex, numberOf);
            },
            [&] { cursor.Close(false); });
        // Called, when set, between planning and restructuring, while the cursor is closed and the
        // table can still be changed by others.
        if (AlterTablePlanned) AlterTablePlanned();

        // Built anew for each plan, since LanguageId and SortId may just have been read from the
        // table.
        const TLanguageStringList stopWords = StopWordList(StopWords, LanguageId, SortId);
        // A request to a server carries no definition: a remote table is restructured as planned.
        const TTableDefinition* base = cursor.IsRemote() ? nullptr : &plannedFrom;
        // True means the table was restructured; false means its definition no longer matches
        // `base`, and the loop plans again. The secondary index count is passed as read, since
        // only slot 0 and the text index are changed here. Without written stop words, the
        // character sets go in empty whatever the query holds.
        if (cursor.RestructureTable(LanguageId, SortId, UserMajorVersion, UserMinorVersion, Encrypted != 0, Password,
                                    Description, BlobBlockSize, fields, plannedFrom.SecondaryIndexCount, indexes, true,
                                    LastAutoInc, StopWordsGiven ? &stopWords : nullptr,
                                    StopWordsGiven ? SpaceChars : TCharSet{},
                                    StopWordsGiven ? IncludeChars : TCharSet{}, NoBackup != 0, false, false, base)) {
            return;
        }
        // Bounds the retries: when the last permitted plan is outdated too, the statement fails
        // with a lock timeout instead of looping on.
        if (plans == kMaxAlterPlans) {
            RaiseEngineError(KAVORI_LOCKTIMEOUT, {}, {}, Statement->Directory->GetName(), cursor.TableName());
        }
    }
}

void TDataQuery::AlterColumns(std::vector<TFieldDescImage>& fields, uint16_t highestNumber) {
    const TDefinedTable table(*this);
    // Actions apply in the order written, each to the list the earlier ones left: a column added
    // first can be redefined later, and positions count the columns as they stand at that moment.
    for (const auto& action : ColumnDefinitions) {
        TCreateField& field = *action;
        if (field.Add) {
            field.AssignFromFieldDesc(++highestNumber);
            // An AT past the last column appends.
            const size_t at = field.Position == 0 ? fields.size() : std::min<size_t>(field.Position - 1, fields.size());
            // Positions count from 1, and 0 means none was written. With four columns, AT 2
            // inserts at place 1, while AT 9 is held to place 4, the end.
            fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at), NewFieldDesc(field, table));
            continue;
        }
        field.AssignFromFieldDesc(0);
        const size_t found = FindColumn(fields, field.Name);
        // Applies to DROP and REDEFINE alike. The search uses the current name; a new name is only
        // written afterwards by RedefineFieldDesc, which leaves the column's number as it was.
        if (found == fields.size()) RaiseSqlError("Column " + field.Name + " not found");
        if (field.Drop) {
            fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(found));
            continue;
        }
        RedefineFieldDesc(fields[found].data(), field, table);
        if (field.Position != 0) {
            // A copy, because the erase below shifts the later columns down over this place.
            const TFieldDescImage moved = fields[found];
            fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(found));
            // Measured after the erase, so the position is the one the column ends up with: moving
            // the first of five columns AT 5 leaves four, and min(4, 4) puts it last.
            const size_t at = std::min<size_t>(field.Position - 1, fields.size());
            fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at), moved);
        }
    }
}

}  // namespace kavori::sql
