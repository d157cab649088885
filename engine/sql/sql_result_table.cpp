// Result tables: where a materialised SELECT writes its rows, the names and types of their
// columns, the field definitions of a live result, and the index that gives a live result its
// ORDER BY.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/collation.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/index_file.h"
#include "engine/storage/utilities.h"

namespace kavori::sql {

namespace {

// Database name under which in-memory results are opened. OpenResultTable passes it with an empty
// path, whereas folders on disk are opened by name and path.
constexpr std::string_view kMemoryDatabase = "Memory";
constexpr std::string_view kTableExt = ".DAT";

// Result-column members of a field descriptor beyond the stored table layout.
constexpr size_t kFieldDescHiddenOfs = 252;  // byte: hidden from the data access components
constexpr size_t kFieldDescOriginOfs = 254;  // length byte + up to 100 characters: "table.column"

// Writes a length byte and then the characters, with no terminator, and cuts longer text silently.
// Bytes behind the text keep their old content, which is why SetResultMembers zeroes a member
// before writing it. The maximum must fit the single length byte, so at most 255.
void PutShortString(uint8_t* at, std::string_view text, size_t maximum) {
    const size_t length = std::min(text.size(), maximum);
    at[0] = static_cast<uint8_t>(length);
    std::memcpy(at + 1, text.data(), length);
}

// Name, description, character case, required flag, minimum, maximum and default cleared, the
// name set, the auto-increment subtype of a 32-bit integer dropped.
void SetResultMembers(TFieldDescImage& desc, uint16_t number, std::string_view name) {
    // The type and subtype must already be in the descriptor, because the auto-increment test at
    // the end reads them. The number is the field's position in the result, not the one it had in
    // its source table.
    StoreLE<uint16_t>(&desc[fdNumber], number);
    std::memset(&desc[fdName], 0, kMaxFieldNameLength + 1);
    PutShortString(&desc[fdName], name, kMaxFieldNameLength);
    std::memset(&desc[fdDescription], 0, kMaxFieldTextLength + 1);
    // A result column can be NULL even where its source field is required: CopyResultColumns
    // writes NULL for a table that has no current row, so a copied required flag must not survive.
    desc[fdRequired] = 0;
    desc[fdCharCase] = 0;
    for (size_t at : {size_t{fdMinValue}, size_t{fdMaxValue}, size_t{fdDefaultValue}}) {
        std::memset(&desc[at], 0, kMaxFieldTextLength + 1);
    }
    if (desc[kFieldDescTypeOfs] == ftInt32 && desc[kFieldDescSubTypeOfs] == fstAutoInc) {
        desc[kFieldDescSubTypeOfs] = fstNone;
    }
}

// A descriptor of the item's result type: strings declare their size without the terminator,
// BCD its scale.
TFieldDescImage TypedDesc(uint8_t type, uint8_t subType, int32_t size, uint8_t scale) {
    TFieldDescImage desc{};
    desc[kFieldDescTypeOfs] = type;
    desc[kFieldDescSubTypeOfs] = subType;
    if (type == ftString) {
        // The string size arrives with its terminator counted and is stored without it: 21 becomes
        // 20, and 0 or a negative size becomes 0.
        desc[kFieldDescSizeOfs] = static_cast<uint8_t>(std::max(size - 1, 0));
    } else if (type == ftBytes || type == ftVarBytes) {
        desc[kFieldDescSizeOfs] = static_cast<uint8_t>(size);
    } else if (type == ftBCD) {
        desc[kFieldDescDecimalsOfs] = scale;
    }
    // Both calls get nothing but the descriptor, so type, subtype, size and scale have to be in
    // place before them.
    SetFieldDataSize(desc.data());
    SetFieldDataScale(desc.data());
    return desc;
}

// Gives "table.column", cut to kMaxSourceTextLength so that it fits the origin member behind its
// length byte.
std::string SourceText(const TResultField& item) {
    return LimitSqlText(item.TableName + "." + item.ColumnName).substr(0, kMaxSourceTextLength);
}

// A remote directory is identified by its name and a local one by its path.
std::string DatabaseText(const TDataDirectory& directory) {
    return (directory.IsRemote() ? directory.Name : directory.Path).substr(0, kMaxSourceTextLength);
}

// A plain column (also inside an aggregate) starts from its source field's descriptor.
bool TakesSourceField(const TResultField& item) { return !item.IsExpression && item.Aggregate == akNone; }

}  // namespace

// The suffix is kept whole and the base gives way. With a limit of 30, a base of 30 characters and
// the number "2", the suffix "_2" takes two places and RightStr is asked for 28 characters of the
// base. The subtraction is unsigned, so the suffix must not be longer than the limit.
std::string MakeSuffixedName(std::string_view base, std::string_view number) {
    const std::string suffix = "_" + std::string(number);
    if (base.size() + suffix.size() <= kMaxFieldNameLength) return std::string(base) + suffix;
    return RightStr(base, kMaxFieldNameLength - suffix.size()) + suffix;
}

// An alias wins over the column name, and an item with neither gets "Expression" or, under an
// aggregate, a name such as "Sum Of Expr". The name is then made unique among the other select
// items; the item itself is left out so that it does not clash with its own earlier name.
std::string TDataQuery::MakeResultName(uint8_t aggregate, std::string_view columnName, std::string_view alias,
                                       const TResultField* item) const {
    // Indexed by the aggregate code, so the order of the entries must follow the ak constants. A
    // code beyond the table falls back to the empty prefix.
    static constexpr std::string_view kPrefixes[] = {"",         "Sum Of ",     "Running Sum Of ", "Min Of ",
                                                     "Max Of ", "Average Of ", "Count Of "};
    std::string base;
    if (!alias.empty()) {
        base = RightStr(alias, kMaxFieldNameLength);
    } else if (!columnName.empty()) {
        base = std::string(kPrefixes[aggregate < std::size(kPrefixes) ? aggregate : 0]) + std::string(columnName);
    } else {
        base = aggregate == akNone || aggregate >= std::size(kPrefixes) ? "Expression"
                                                                        : std::string(kPrefixes[aggregate]) + "Expr";
    }
    // Cut before the scan: two names that only differ after the 30th character are duplicates.
    base = LeftStr(base, kMaxFieldNameLength);
    std::string candidate = base;
    int n = 0;
    // Passes are repeated until one finds no clash, because a new suffix may hit an item already
    // passed. With "Total" and "Total_1" taken, a third "Total" becomes "Total_1", then "Total_2",
    // and a second pass confirms it. The counter is not reset, so no number is tried twice.
    for (bool clash = true; clash;) {
        clash = false;
        for (const auto& other : SelectList) {
            if (other.get() == item || !AnsiSameText(other->ResultName, candidate)) continue;
            candidate = MakeSuffixedName(base, std::to_string(++n));
            clash = true;
        }
    }
    return candidate;
}

void TDataQuery::OpenResultTable(bool usePrivateDirectory) {
    TDataSession& session = *Statement->GetSession();
    const std::string name = BackslashesToSlashes(TargetName);
    TDataDirectory* directory = nullptr;
    std::string tableName;
    // The target is chosen in this order: no name, a named in-memory table, a name with a drive or
    // folder, and a plain name. The in-memory test comes before the path test, so an in-memory
    // target is never looked up on disk.
    if (name.empty()) {
        directory = InMemoryTarget ? session.OpenDirectory(kMemoryDatabase, {})
                                   : session.OpenDirectory(session.GetPrivateDir(), session.GetPrivateDir());
        // A result in the private folder is named when its table is made, once no spare table of
        // its columns serves it (TDataCursor::CreateTable).
        if (InMemoryTarget) tableName = RemoveFileExt(directory->GetTempTableName(true, false), kTableExt);
    } else if (InMemoryTarget) {
        directory = session.OpenDirectory(kMemoryDatabase, {});
        tableName = StripFileExtOfName(name, kTableExt);
    } else if (PathHasDriveOrDir(name)) {
        // Everything up to the last slash or colon is the folder: "/data/out.dat" gives "/data/",
        // which loses its trailing delimiter before it is opened.
        const std::string folder = RemoveTrailingDelimiter(name.substr(0, name.find_last_of("/:") + 1));
        directory = session.OpenDirectory(folder, folder);
        tableName = StripFileExtOfName(name, kTableExt);
    } else {
        TDataDirectory& own = *Statement->Directory;
        // A plain name goes to the private folder only when the caller asks for it, otherwise to
        // the directory the statement itself works in.
        directory = usePrivateDirectory ? session.OpenDirectory(session.GetPrivateDir(), session.GetPrivateDir())
                                        : session.OpenDirectory(own.Name, own.Path);
        tableName = RemoveFileExt(name, kTableExt);
    }
    // The earlier result is closed only after the new directory has been opened, so an exception
    // raised above leaves it in place. ResultDirectory and ResultCursor are set after the close.
    CloseResult();
    ResultDirectory = directory;
    // RunSelectStatement empties the result table before it scans the sources, so a source that
    // was also the target would lose its rows before they were read. Directory, memory flag and
    // table name must all agree for a clash; the same name in another folder is allowed.
    if (Kind == skSelect && !name.empty()) {
        for (const auto& source : SourceTables) {
            if (source->Cursor != nullptr && source->Cursor->Directory() == directory &&
                source->InMemory == InMemoryTarget &&
                AnsiSameText(source->TableName, tableName)) {
                RaiseSqlError("The INTO table '" + TargetName + "' cannot be a source table of the query");
            }
        }
    }
    ResultCursor = new TDataCursor(directory);
    Borrowed = 0;
    ResultCursor->SetTableName(tableName);
}

// OpenResultTable must have run, as it supplies the cursor this fills in. Fields are laid out as
// the select items in their order, followed by one hidden counter for each average, and the
// finished table is left open.
void TDataQuery::CreateResultTable() {
    assert(ResultCursor != nullptr);
    std::vector<TFieldDescImage> fields;
    fields.reserve(SelectList.size());
    for (const auto& item : SelectList) {
        // Made where it is kept: a descriptor is 768 bytes.
        TFieldDescImage& desc = fields.emplace_back();
        if (TakesSourceField(*item)) {
            item->SourceTable->Cursor->GetTableFieldDesc(item->FieldNumber, desc.data());
        } else {
            desc = TypedDesc(item->ResultType, item->ResultSubType, item->ResultSize, item->ResultScale);
        }
        SetResultMembers(desc, item->ResultPosition, item->ResultName);
        // The descriptor may be a copy of a source field's, so the computed, hidden and origin
        // members are overwritten instead of being trusted to be clear. The origin is then set
        // again for a column under an aggregate too, but not for an expression.
        desc[fdComputed] = 0;
        desc[kFieldDescHiddenOfs] = 0;
        std::memset(&desc[kFieldDescOriginOfs], 0, kMaxSourceTextLength + 1);
        if (!item->IsExpression) PutShortString(&desc[kFieldDescOriginOfs], SourceText(*item), kMaxSourceTextLength);
    }
    HiddenCountColumns = 0;
    for (const auto& item : SelectList) {
        // Every average gets a hidden 32-bit counter column behind all select items, so the
        // visible positions do not move. With three items of which one is an average, the counter
        // is field 4, named "Sys__Avg__Count4", and that number is kept on the item.
        if (item->Aggregate != akAvg) continue;
        const auto number = static_cast<uint16_t>(fields.size() + 1);
        TFieldDescImage desc = TypedDesc(ftInt32, fstNone, 4, 0);
        SetResultMembers(desc, number, "Sys__Avg__Count" + std::to_string(number));
        desc[kFieldDescHiddenOfs] = 1;
        fields.push_back(desc);
        item->HiddenCountField = number;
        ++HiddenCountColumns;
    }
    std::vector<TIndexDescImage> indexes(1);  // an empty primary index: insertion order
    // A block followed by a UNION is sorted after the merge, never by its own grouping.
    OrderByGrouping = !HeadsUnion && OrderSatisfiedByGrouping() ? 1 : 0;

    TDataCursor& cursor = *ResultCursor;
    cursor.SetExclusive(true);
    cursor.SetInMemory(InMemoryTarget != 0);
    // A temporary in-memory table is gone with the last handle of its files, which the creation's
    // close would be: it is created as an ordinary one and becomes temporary with the open, as a
    // temporary table on disk does, so that it goes when the result cursor closes.
    const bool temporary = TargetName.empty();
    cursor.SetTemporaryTable(temporary && InMemoryTarget == 0);
    cursor.SetResultTable(true);
    cursor.CreateTable(LanguageId, SortId, UserMajorVersion, UserMinorVersion, Encrypted != 0, Password, Description,
                       BlobBlockSize, fields, 0, indexes, true, nullptr, TCharSet{}, TCharSet{}, true);
    cursor.SetTemporaryTable(temporary);

    TDataSession& session = *Statement->GetSession();
    // An encrypted result needs its password in the session while it is opened. It is lent only if
    // the session lacks it and taken back on success and on failure alike, so a password the
    // session already held is not removed.
    const bool lendPassword = Encrypted && !session.HasPassword(Password);
    if (lendPassword) session.AddPassword(Password);
    try {
        cursor.Open();
    } catch (...) {
        if (lendPassword) session.RemovePassword(Password);
        throw;
    }
    if (lendPassword) session.RemovePassword(Password);
}

// Describes a live result, which has no table of its own: plain columns point to their source
// field by number, the rest are computed from their expression. Unlike CreateResultTable it
// overwrites just the number and name of a source descriptor, so the source's required flag,
// limits and default stay in it.
void TDataQuery::SetLiveFieldDefs() {
    assert(ResultCursor != nullptr);
    std::vector<TCursorFieldDesc> fields;
    fields.reserve(SelectList.size());
    for (const auto& item : SelectList) {
        TCursorFieldDesc field;
        TFieldDescImage& desc = field.Desc;
        if (TakesSourceField(*item)) {
            item->SourceTable->Cursor->GetTableFieldDesc(item->FieldNumber, desc.data());
            field.QualifiedName = SourceText(*item);
            field.SourceFieldNo = item->FieldNumber;
            field.SourceDatabase = DatabaseText(*item->SourceTable->Cursor->Directory());
            PutShortString(&desc[kFieldDescOriginOfs], field.QualifiedName, kMaxSourceTextLength);
        } else {
            desc = TypedDesc(item->ResultType, item->ResultSubType, item->ResultSize, item->ResultScale);
            desc[fdComputed] = 1;
            // A bare pointer to a tree the select item owns, so the item must outlive the use of
            // these definitions.
            field.Expression = item->Expression.get();
        }
        StoreLE<uint16_t>(&desc[fdNumber], item->ResultPosition);
        std::memset(&desc[fdName], 0, kMaxFieldNameLength + 1);
        PutShortString(&desc[fdName], item->ResultName, kMaxFieldNameLength);
        fields.push_back(std::move(field));
    }
    ResultCursor->SetFieldDefs(fields);
}

// Returns the first match in select order and leaves position untouched when there is none. For
// SELECT Price AS Cost, an unqualified lookup finds the item under either name, but one qualified
// by table finds it only as Price. A result name matches even for an aggregate while
// includeAggregates is false.
TResultField* TDataQuery::FindResultColumn(bool includeAggregates, std::string_view columnName, uint16_t& position,
                                           std::string_view tableName) const {
    for (const auto& item : SelectList) {
        bool match;
        if (!tableName.empty()) {
            match = (includeAggregates || item->Aggregate == akNone) && AnsiSameText(item->TableName, tableName) &&
                    AnsiSameText(item->ColumnName, columnName);
        } else {
            match = ((includeAggregates || item->Aggregate == akNone) && AnsiSameText(item->ColumnName, columnName)) ||
                    AnsiSameText(item->ResultName, columnName);
        }
        if (match) {
            position = item->ResultPosition;
            return item.get();
        }
    }
    return nullptr;
}

// Compares the order wanted (probe) with an index over the probe's fields. With allowMoreFields
// the index may go on behind them: an index on A, B serves ORDER BY A, since its rows are already
// in order of A.
bool IndexMatchesOrder(const TDataCursor& cursor, const uint8_t* probe, bool allowMoreFields, const uint8_t* index) {
    const uint8_t count = probe[kIdxDescFieldCountOfs];
    if (count != index[kIdxDescFieldCountOfs] && !allowMoreFields) return false;
    if (probe[kIdxDescDescendingOfs] != index[kIdxDescDescendingOfs]) return false;
    const uint8_t fields = std::min<uint8_t>(count, kMaxIndexKeyFields);
    bool anyString = false;
    for (uint8_t i = 0; i < fields; ++i) {
        const auto number = LoadLE<uint16_t>(probe + kIdxDescFieldNumbersOfs + 2 * i);
        // FindOrderByIndex stores 0 for a column it did not find in the source table; there is no
        // descriptor to fetch for it.
        if (number == 0) continue;
        TFieldDescImage desc{};
        cursor.GetTableFieldDesc(number, desc.data());
        anyString = anyString || desc[kFieldDescTypeOfs] == ftString;
    }
    // Case sensitivity changes the order of strings only, so an index on integers alone serves the
    // order whatever its case flag says.
    if (anyString && probe[kIdxDescCaseInsensitiveOfs] != index[kIdxDescCaseInsensitiveOfs]) return false;
    // A descending index runs every field backwards, whatever its per-field flags say.
    auto backwards = [](const uint8_t* desc, uint8_t i) {
        return desc[kIdxDescDescendingOfs] != 0 || desc[kIdxDescFieldDescendingOfs + i] != 0;
    };
    for (uint8_t i = 0; i < fields; ++i) {
        if (LoadLE<uint16_t>(probe + kIdxDescFieldNumbersOfs + 2 * i) !=
                LoadLE<uint16_t>(index + kIdxDescFieldNumbersOfs + 2 * i) ||
            backwards(probe, i) != backwards(index, i)) {
            return false;
        }
    }
    return true;
}

// Builds a descriptor of the order wanted and looks for an index of the first source table that
// already delivers it. Bad column numbers and names raise here even for queries that cannot use an
// index, since the list is walked before those are turned away.
void TDataQuery::FindOrderByIndex() {
    OrderByIndexFound = 0;
    OrderByIndex = 255;
    if (!HasOrderBy || SourceTables.empty()) return;
    TDataCursor& cursor = *SourceTables.front()->Cursor;
    TIndexDescImage probe{};
    SetIndexDescName(probe.data(), "___Internal___" + std::to_string(cursor.GetIndexCount() + 1));
    probe[kIdxDescCaseInsensitiveOfs] = OrderByNoCase;
    probe[kIdxDescFieldCountOfs] = static_cast<uint8_t>(std::min<size_t>(OrderByList.size(), 255));
    bool allDescending = true;
    for (size_t i = 0; i < OrderByList.size(); ++i) {
        const TOrderByField& order = *OrderByList[i];
        const TResultField* item = nullptr;
        uint16_t position = 0;
        // Column numbers count from 1 and 0 stands for an order by name, so ORDER BY 2 takes
        // SelectList[1] and a number beyond the list raises.
        if (order.ColumnNumber != 0) {
            if (order.ColumnNumber > SelectList.size()) {
                RaiseSqlError("Invalid column number '" + std::to_string(order.ColumnNumber) +
                              "' specified in ORDER BY clause");
            }
            item = SelectList[order.ColumnNumber - 1].get();
        } else {
            item = FindResultColumn(true, order.ColumnName, position, order.TableName);
            if (item == nullptr) {
                RaiseSqlError("Invalid column name '" + order.ColumnName + "' or table correlation name '" +
                              order.TableName + "' specified in ORDER BY clause");
            }
        }
        if (item->IsExpression) {
            OrderByOnExpression = 1;
            break;
        }
        allDescending = allDescending && order.Descending;
        // The probe has room for kMaxIndexKeyFields fields only. Later ones are not written,
        // though they still count for allDescending above.
        if (i < kMaxIndexKeyFields) {
            TFieldDescImage desc{};
            const uint16_t number =
                cursor.FindFieldByName(item->ColumnName, desc.data()) ? LoadLE<uint16_t>(&desc[fdFoundPosition]) : 0;
            probe[kIdxDescFieldDescendingOfs + i] = order.Descending;
            StoreLE<uint16_t>(probe.data() + kIdxDescFieldNumbersOfs + 2 * i, number);
        }
    }
    if (OrderByOnExpression) return;
    // ORDER BY A DESC, B DESC asks for an index that is descending as a whole, while A DESC, B
    // leaves this flag off and relies on the flags of the single fields.
    probe[kIdxDescDescendingOfs] = allDescending ? 1 : 0;
    // An index can supply the order only while result rows are the rows of one table, unmerged and
    // not copied into a named target.
    if (Distinct || SourceTables.size() > 1 || HasGroupBy || HasHaving || !TargetName.empty()) return;
    // The bound is inclusive and the lowest matching number wins. The counter is wider than a byte
    // so that it can step past 255 and end the loop.
    for (uint16_t number = 0; number <= cursor.GetIndexCount(); ++number) {
        TIndexDescImage index{};
        cursor.GetIndexDesc(static_cast<uint8_t>(number), index.data());
        if (IndexMatchesOrder(cursor, probe.data(), true, index.data())) {
            OrderByIndexFound = 1;
            OrderByIndex = static_cast<uint8_t>(number);
            return;
        }
    }
}

}  // namespace kavori::sql
