// Building the records bitmap of one filter: key ranges of the indexes for the nodes they can
// answer, record by record for the rest.
#include "engine/core/cursor_filter.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <string>

#include "engine/core/cursor_descs.h"
#include "engine/core/cursor_positioning.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/field_keys.h"

namespace kavori {

namespace {

bool IsConstant(const TExpToken* token) { return token != nullptr && token->TokenClass == tcConstant; }

// The key field of index 32: the field number and the word (kTextIndexKeyLength less the null
// byte and the record id).
constexpr uint16_t kTextKeyFieldSize = kTextIndexKeyLength - 5;

bool IsOrdering(uint8_t code) { return code >= opGreater && code <= opLessEqual; }

// The column compared by the operand: the column itself or the column under UPPER.
const TExpToken* ComparedColumn(const TExpToken* operand, bool& upper) {
    upper = false;
    if (operand == nullptr) return nullptr;
    if (operand->TokenClass == tcColumn) return operand->FieldNumber != 0 ? operand : nullptr;
    if (IsUpperColumnToken(operand)) {
        const TExpToken* column = operand->GetArgument(0);
        if (column->FieldNumber == 0 || column->DataType != ftString) return nullptr;
        upper = true;
        return column;
    }
    return nullptr;
}

// A constant whose key the index can hold: the column's own type (preparation converts what it
// can, a value the column cannot hold keeps its type and is compared by value), not NULL.
bool KeyableConstant(const TExpToken* column, const TExpToken* constant) {
    return IsConstant(constant) && constant->IsNull == 0 && constant->DataType == column->DataType;
}

// A text constant the column's key holds whole: no longer than the column (a column's DataSize
// is its length + 1). A longer one would be cut in its key, where the records compare it whole.
bool TextFitsColumn(const TExpToken* column, const TExpToken* constant) {
    const auto bound = static_cast<size_t>(std::max(std::min(constant->DataSize, constant->BufferSize), 0));
    const char* text = reinterpret_cast<const char*>(constant->Data);
    const size_t length = text == nullptr ? 0 : strnlen(text, bound);
    return length < static_cast<size_t>(std::max(column->DataSize, 0));
}

// Candidates fewer than one in this many records are read one by one through the cache; more are
// read in physical order, block by block.
constexpr int64_t kSparseScan = 16;

// The field value callback that reads every column as NULL.
bool NullColumnValue(void*, const uint8_t*, TExpToken& column) {
    column.IsNull = 1;
    return true;
}

}  // namespace

bool AnalyseIndexedNode(const TExpToken* node, uint16_t languageId, TIndexedNode& shape) {
    shape = TIndexedNode{};
    if (node == nullptr) return false;
    shape.Code = node->Code;
    bool upper = false;
    const TExpToken* column = nullptr;
    switch (node->TokenClass) {
    case tcBinary:
        if (node->Code < opEqual || node->Code > opLessEqual) return false;
        column = ComparedColumn(node->Left, upper);
        if (column == nullptr || !IsConstant(node->Right)) return false;
        if (node->Right->IsNull != 0) {
            // IS [NOT] NULL; NULL under an ordering operator is left to the records.
            if (IsOrdering(node->Code) || upper) return false;
        } else if (!KeyableConstant(upper ? node->Left : column, node->Right)) {
            return false;
        }
        shape.Kind = TIndexedNode::ikCompare;
        shape.Values.push_back(node->Right);
        shape.WantedCase = node->Right->IsNull != 0 ? 2 : (upper ? 1 : 0);
        break;
    case tcPartialCompare:
        if (node->Code != opEqual && node->Code != opNotEqual) return false;
        column = ComparedColumn(node->Left, upper);
        if (column == nullptr || column->DataType != ftString || !KeyableConstant(node->Left, node->Right)) return false;
        shape.Kind = TIndexedNode::ikPartial;
        shape.Values.push_back(node->Right);
        shape.PartialLength = node->PartialLength;
        shape.NoCaseValue = node->NoCase != 0;
        shape.WantedCase = upper || node->NoCase != 0 ? 1 : 0;
        break;
    case tcExtPredicate: {
        const bool in = node->Code == prIn || node->Code == prNotIn;
        const bool between = node->Code == prBetween || node->Code == prNotBetween;
        if (!in && !between) return false;
        column = ComparedColumn(node->GetArgument(0), upper);
        if (column == nullptr) return false;
        const size_t count = node->Arguments.size();
        if (count < 2 || (between && count != 3)) return false;
        for (size_t i = 1; i < count; ++i) {
            if (!KeyableConstant(node->GetArgument(0), node->Arguments[i])) return false;
            shape.Values.push_back(node->Arguments[i]);
        }
        shape.Kind = in ? TIndexedNode::ikIn : TIndexedNode::ikBetween;
        shape.WantedCase = upper ? 1 : 0;
        break;
    }
    default:
        return false;
    }
    if (column->DataType == ftString)
        for (const TExpToken* value : shape.Values)
            if (value->IsNull == 0 && !TextFitsColumn(column, value)) return false;
    // Under a language the collation orders texts on several levels, which key prefixes padded with
    // its lowest and highest characters do not bound: only whole texts are looked up.
    if (languageId != 0 && column->DataType == ftString) {
        const bool whole = shape.Kind == TIndexedNode::ikIn ||
                           (shape.Kind == TIndexedNode::ikCompare && (node->Code == opEqual || node->Code == opNotEqual));
        if (!whole) return false;
    }
    shape.FieldNo = column->FieldNumber;
    shape.Upper = upper;
    if (column->DataType != ftString) shape.WantedCase = 2;
    return true;
}

bool AnalyseTextSearchNode(const TExpToken* node, std::string_view& searchText, uint16_t& fieldNo) {
    if (node == nullptr || node->TokenClass != tcBinary || (node->Code != opEqual && node->Code != opNotEqual))
        return false;
    if (!IsTextSearchToken(node->Left) || !IsConstant(node->Right)) return false;
    const TExpToken* constant = node->Right;
    if (constant->IsNull != 0 || constant->DataType != ftBoolean || constant->Data == nullptr) return false;
    uint16_t flag = 0;
    std::memcpy(&flag, constant->Data, sizeof flag);
    if ((NormalizeBool(flag) != 0) != (node->Code == opEqual)) return false;
    const TExpToken* search = node->Left->GetArgument(0);
    const TExpToken* column = node->Left->GetArgument(1);
    if (!IsConstant(search) || column == nullptr || column->TokenClass != tcColumn || column->FieldNumber == 0)
        return false;
    const auto bound = static_cast<size_t>(std::max(std::min(search->DataSize, search->BufferSize), 0));
    const char* text = reinterpret_cast<const char*>(search->Data);
    searchText = text == nullptr ? std::string_view() : std::string_view(text, strnlen(text, bound));
    fieldNo = column->FieldNumber;
    return true;
}

bool BuildComparisonRange(const TDataCursor& cursor, int op, uint8_t fieldType, uint16_t keySize,
                          int32_t partialLength, bool descending, uint8_t* start, uint8_t* end) {
    const bool nullTest = op == kNullTestIsNull || op == kNullTestNotNull;
    const int prefix = fieldType == ftString ? keySize : keySize + 1;
    int kept = keySize + 1;
    if (nullTest)
        kept = 1;
    else if (partialLength > 0)
        kept = std::min<int>(partialLength + 1, keySize + 1);
    if (op != kBetweenRange) {
        if (op == opGreater || op == opLess) {
            uint8_t before[kKeyBufferSize];
            std::memcpy(before, start, static_cast<size_t>(prefix));
            if (op == opGreater)
                cursor.IncrementKey(start, prefix);
            else
                cursor.DecrementKey(start, prefix);
            // The highest (lowest) value has no successor (predecessor): the step either leaves the
            // prefix alone or carries into the null byte.
            if (std::memcmp(before, start, static_cast<size_t>(prefix)) == 0 || start[0] != before[0]) return false;
        }
        if (op == opLess || op == opLessEqual) {
            std::memcpy(end, start, kKeyBufferSize);
            cursor.SetLowestKey(start);
        } else {
            cursor.SetHighestKey(end);
        }
    }
    if (op != kNullTestIsNull) {
        start[0] = 1;
        end[0] = 1;
    }
    if (nullTest || op == opEqual || op == opNotEqual)
        std::memcpy(end, start, kKeyBufferSize);
    else if (descending)
        std::swap_ranges(start, start + kKeyBufferSize, end);
    if (!descending) {
        cursor.PadKeyLow(start, kept);
        cursor.PadKeyHigh(end, kept);
    } else {
        cursor.PadKeyHigh(start, kept);
        cursor.PadKeyLow(end, kept);
    }
    return true;
}

// ---- The filter ------------------------------------------------------------------------------------------

TFilter::TFilter(TDataCursor& cursor) : Cursor(&cursor) {
    if (!cursor.IsRemote()) Bitmap = NewRecordsBitmap();
}

TFilter::~TFilter() {
    if (OwnsExpression) FreeExpTokenTree(Expression);
    ReleaseRecordsBitmap(Bitmap);
}

void TFilter::SetExpression(TExpToken* tree) {
    if (OwnsExpression) FreeExpTokenTree(Expression);
    Expression = tree;
    OwnsExpression = true;
}

void TFilter::BuildBitmap() {
    if (IsCallbackFilter || Expression == nullptr) {
        OptimizeLevel = 0;
        ScanRecordsToBitmap(*Bitmap, nullptr, opAnd);
        return;
    }
    BuildNodeBitmap(*Bitmap, Expression, opAnd);
}

void TFilter::AddRecord(int32_t recordNo, const uint8_t* record) {
    Bitmap->SetRecordCount(Cursor->GetPhysicalRecordTotal());
    Bitmap->SetBit(recordNo);
    if (!TestRecord(Expression, record, recordNo)) Bitmap->ClearBit(recordNo);
}

bool TFilter::TestRecord(const TExpToken* node, const uint8_t* record, int32_t recordNo) {
    if (IsCallbackFilter) return Callback(UserData, Cursor, record, recordNo);
    const TFieldValueCallback values{Cursor, &TDataCursor::ReadFilterColumnValue};
    const TExpTokenPtr result = EvaluateExpToken(node, record, values, Cursor->LanguageId, Cursor->SortId);
    if (result->IsNull != 0 || result->DataType != ftBoolean) return false;
    uint16_t flag = 0;
    std::memcpy(&flag, result->Data, sizeof flag);
    return NormalizeBool(flag) != 0;
}

bool TFilter::UseIndexForNode(const TExpToken* node, const TRecordsBitmap& bitmap) const {
    if (node->OptimizeLevel == 0) return false;
    if (node->EstimatedCost < 0) return true;
    const int64_t recordBytes = int64_t{Cursor->GetRecordSize()} * bitmap.Count();
    return node->EstimatedCost <= recordBytes;
}

void TFilter::BuildNodeBitmap(TRecordsBitmap& bitmap, TExpToken* node, uint8_t parentOp) {
    if (bitmap.RecordCount() == 0) return;
    if (!UseIndexForNode(node, bitmap)) {
        ScanRecordsToBitmap(bitmap, node, parentOp);
        return;
    }
    TRecordsBitmap* work = NewRecordsBitmap();
    struct TRelease {
        TRecordsBitmap*& Bitmap;
        ~TRelease() { ReleaseRecordsBitmap(Bitmap); }
    } release{work};
    if (node->TokenClass == tcUnary) {
        // NOT, unary minus and plus: the child's records, inverted for NOT.
        work->Assign(bitmap);
        BuildNodeBitmap(*work, node->Left, node->Code);
        bitmap.Assign(*work);
        if (node->Code == opNot) bitmap.Invert();
        return;
    }
    if (node->TokenClass == tcBinary && node->Code == opAnd) {
        if (node->Right->OptimizeLevel > node->Left->OptimizeLevel) std::swap(node->Left, node->Right);
        work->Assign(bitmap);
        BuildNodeBitmap(*work, node->Left, opAnd);
        bitmap.AndWith(*work);
        work->Assign(bitmap);
        BuildNodeBitmap(*work, node->Right, opAnd);
        bitmap.AndWith(*work);
        return;
    }
    if (node->TokenClass == tcBinary && node->Code == opOr) {
        work->Assign(bitmap);
        BuildNodeBitmap(*work, node->Left, opOr);
        bitmap.SetAll();
        BuildNodeBitmap(bitmap, node->Right, opOr);
        bitmap.OrWith(*work);
        return;
    }
    std::string_view searchText;
    uint16_t textField = 0;
    if (AnalyseTextSearchNode(node, searchText, textField)) {
        TIndexStep restore(*Cursor);
        Cursor->SelectIndex(kFullTextIndex);
        BuildTextSearchBitmap(bitmap, searchText, textField);
        return;
    }
    TIndexedNode shape;
    const bool indexed = AnalyseIndexedNode(node, Cursor->LanguageId, shape);
    assert(indexed);
    (void)indexed;
    TIndexStep restore(*Cursor);
    const int indexNo = Cursor->SelectIndexForColumn(shape.FieldNo, shape.WantedCase);
    assert(indexNo >= 0);
    Cursor->SelectIndex(static_cast<uint8_t>(indexNo));
    BuildIndexedNodeBitmap(bitmap, shape);
    // The index leaves NULL keys out of ordering ranges and in the inverse of "=", while the
    // evaluator may read a NULL text as the empty text: the node itself says whether a record
    // whose column is NULL passes.
    const bool nullTest = shape.Kind == TIndexedNode::ikCompare && shape.Values[0]->IsNull != 0;
    if (!nullTest) {
        const TFieldValueCallback nulls{nullptr, &NullColumnValue};
        const TExpTokenPtr result = EvaluateExpToken(node, nullptr, nulls, Cursor->LanguageId, Cursor->SortId);
        uint16_t flag = 0;
        if (result->IsNull == 0 && result->DataType == ftBoolean) std::memcpy(&flag, result->Data, sizeof flag);
        work->SetRecordCount(bitmap.RecordCount());
        BuildComparisonBitmap(*work, kNullTestIsNull, nullptr, nullptr, shape);
        if (NormalizeBool(flag) != 0) {
            bitmap.OrWith(*work);
        } else {
            work->Invert();
            bitmap.AndWith(*work);
        }
    }
}

void TFilter::BuildIndexedNodeBitmap(TRecordsBitmap& bitmap, const TIndexedNode& shape) {
    const uint8_t code = shape.Code;
    switch (shape.Kind) {
    case TIndexedNode::ikCompare: {
        const TExpToken* value = shape.Values[0];
        if (value->IsNull != 0) {
            BuildComparisonBitmap(bitmap, code == opEqual ? kNullTestIsNull : kNullTestNotNull, nullptr, nullptr,
                                  shape);
            // Only "=" and "<>" reach here with NULL (IS NULL and IS NOT NULL).
            return;
        }
        BuildComparisonBitmap(bitmap, code == opNotEqual ? int{opEqual} : int{code}, value, nullptr, shape);
        if (code == opNotEqual) bitmap.Invert();
        return;
    }
    case TIndexedNode::ikPartial:
        BuildComparisonBitmap(bitmap, opEqual, shape.Values[0], nullptr, shape);
        if (code == opNotEqual) bitmap.Invert();
        return;
    case TIndexedNode::ikIn: {
        TRecordsBitmap* item = NewRecordsBitmap();
        struct TRelease {
            TRecordsBitmap*& Bitmap;
            ~TRelease() { ReleaseRecordsBitmap(Bitmap); }
        } release{item};
        item->SetRecordCount(bitmap.RecordCount());
        bitmap.ClearAll();
        for (const TExpToken* value : shape.Values) {
            BuildComparisonBitmap(*item, opEqual, value, nullptr, shape);
            bitmap.OrWith(*item);
        }
        if (code == prNotIn) bitmap.Invert();
        return;
    }
    case TIndexedNode::ikBetween:
        BuildComparisonBitmap(bitmap, kBetweenRange, shape.Values[0], shape.Values[1], shape);
        if (code == prNotBetween) bitmap.Invert();
        return;
    case TIndexedNode::ikNone:
        break;
    }
    assert(false);
}

void TFilter::BuildTextSearchBitmap(TRecordsBitmap& bitmap, std::string_view searchText, uint16_t fieldNo) {
    TDataCursor& cursor = *Cursor;
    TDataCursor::TTextWordList words;
    cursor.SplitTextWords(searchText, words, true);
    TRecordsBitmap* work = NewRecordsBitmap();
    struct TRelease {
        TRecordsBitmap*& Bitmap;
        ~TRelease() { ReleaseRecordsBitmap(Bitmap); }
    } release{work};
    work->SetRecordCount(bitmap.RecordCount());
    // A text of stop words alone leaves every record in, as the evaluator has it.
    for (const std::string& word : words.Words.Items()) {
        if (cursor.StopWords.IndexOf(word) >= 0) continue;
        const bool prefix = !word.empty() && word.back() == '*';
        const std::string_view text = prefix ? std::string_view(word).substr(0, word.size() - 1) : word;
        uint8_t start[kKeyBufferSize];
        uint8_t end[kKeyBufferSize];
        cursor.BuildTextIndexKey(fieldNo, text, 0, start);
        // Padding a key of index 32 keeps the field number and the characters of a prefix.
        const auto partial = static_cast<int32_t>(prefix ? text.size() : 0);
        if (!BuildComparisonRange(cursor, opEqual, ftString, kTextKeyFieldSize, partial,
                                  cursor.ActiveIndexDesc.Descending, start, end)) {
            bitmap.ClearAll();
            return;
        }
        cursor.AddKeyRangeToBitmap(start, end, *work);
        bitmap.AndWith(*work);
    }
}

bool TFilter::MakeRange(TDataCursor& cursor, int op, const TExpToken* value, const TExpToken* high,
                        const TIndexedNode& shape, uint8_t* start, uint8_t* end) {
    const uint8_t* desc = cursor.KeyFields[0].data();
    std::memset(start, 0, kKeyBufferSize);
    std::memset(end, 0, kKeyBufferSize);
    auto encode = [&](const TExpToken* constant, uint8_t* key) {
        uint8_t scratch[kKeyScratchSize] = {};
        const auto size = static_cast<size_t>(std::clamp<int32_t>(constant->DataSize, 0, kKeyScratchSize - 1));
        std::memcpy(scratch, constant->Data, std::min(size, static_cast<size_t>(std::max(constant->BufferSize, 0))));
        key[0] = 1;
        EncodeKeyField(desc, scratch, key, shape.NoCaseValue, false, cursor.LanguageId, cursor.SortId);
    };
    if (value != nullptr) encode(value, start);
    if (high != nullptr) encode(high, end);
    const int32_t partial = shape.Kind == TIndexedNode::ikPartial ? shape.PartialLength : 0;
    return BuildComparisonRange(cursor, op, desc[kFieldDescTypeOfs], cursor.KeyShape.Fields[0].KeySize, partial,
                                cursor.ActiveIndexDesc.Descending, start, end);
}

void TFilter::BuildComparisonBitmap(TRecordsBitmap& bitmap, int op, const TExpToken* value, const TExpToken* high,
                                    const TIndexedNode& shape) {
    TDataCursor& cursor = *Cursor;
    uint8_t start[kKeyBufferSize];
    uint8_t end[kKeyBufferSize];
    if (!MakeRange(cursor, op, value, high, shape, start, end)) {
        bitmap.ClearAll();
        return;
    }
    if (CostRule && cursor.LanguageId == 0 && !cursor.ActiveIndexDesc.NoCount) {
        const int32_t count = cursor.CountKeysInRange(start, end);
        if (cursor.GetTableRecordCount() - count < count) {
            const int32_t partial = shape.Kind == TIndexedNode::ikPartial ? shape.PartialLength : 0;
            BuildComplementBitmap(bitmap, op, cursor.KeyFields[0][kFieldDescTypeOfs], cursor.KeyShape.Fields[0].KeySize,
                                  partial, cursor.ActiveIndexDesc.Descending, start, end);
            return;
        }
    }
    cursor.AddKeyRangeToBitmap(start, end, bitmap);
}

void TFilter::BuildComplementBitmap(TRecordsBitmap& bitmap, int op, uint8_t fieldType, uint16_t keySize,
                                    int32_t partialLength, bool descending, const uint8_t* start,
                                    const uint8_t* end) {
    TDataCursor& cursor = *Cursor;
    TRecordsBitmap* other = NewRecordsBitmap();
    struct TRelease {
        TRecordsBitmap*& Bitmap;
        ~TRelease() { ReleaseRecordsBitmap(Bitmap); }
    } release{other};
    other->SetRecordCount(bitmap.RecordCount());
    uint8_t low[kKeyBufferSize];
    uint8_t highKey[kKeyBufferSize];
    if (op == kNullTestIsNull || op == kNullTestNotNull) {
        // The other null state's keys.
        std::memset(low, 0, kKeyBufferSize);
        low[0] = op == kNullTestIsNull ? 1 : 0;
        std::memcpy(highKey, low, kKeyBufferSize);
        cursor.PadKeyLow(descending ? highKey : low, 1);
        cursor.PadKeyHigh(descending ? low : highKey, 1);
        cursor.AddKeyRangeToBitmap(low, highKey, bitmap);
        bitmap.Invert();
        return;
    }
    const int prefix = fieldType == ftString ? keySize : keySize + 1;
    const int kept = partialLength > 0 ? std::min<int>(partialLength + 1, keySize + 1) : keySize + 1;
    // Ascending: from the first key to the one before the start, and from the one after the end
    // to the last key. Descending order runs from the highest values down.
    bitmap.ClearAll();
    // The keys beyond `bound` away from the range (`below`: before it), padded after the kept
    // length, into `into`; nothing when the bound is already the first (last) key there is.
    auto addOutside = [&](const uint8_t* bound, bool below, TRecordsBitmap& into) {
        uint8_t near[kKeyBufferSize];
        uint8_t far[kKeyBufferSize];
        std::memcpy(near, bound, kKeyBufferSize);
        // Stepping down in key order: a descending index's bytes step up.
        if (below == descending)
            cursor.IncrementKey(near, prefix);
        else
            cursor.DecrementKey(near, prefix);
        if (std::memcmp(bound, near, static_cast<size_t>(prefix)) == 0) return;
        std::memset(far, below == descending ? 255 : 0, kKeyBufferSize);
        uint8_t* lower = below ? far : near;
        uint8_t* upper = below ? near : far;
        if (descending) {
            cursor.PadKeyHigh(lower, kept);
            cursor.PadKeyLow(upper, kept);
        } else {
            cursor.PadKeyLow(lower, kept);
            cursor.PadKeyHigh(upper, kept);
        }
        cursor.AddKeyRangeToBitmap(lower, upper, into);
    };
    addOutside(start, true, bitmap);
    addOutside(end, false, *other);
    bitmap.OrWith(*other);
    bitmap.Invert();
}

bool TFilter::RecordFieldOf(void* owner, const TExpToken& column, TRecordField& field) {
    const TDataCursor& cursor = *static_cast<const TDataCursor*>(owner);
    // A restructure's work cursor finds its fields by their stored numbers: left to the reads of
    // the field-value callback.
    if (cursor.RestructureWorkCursor) return false;
    const uint8_t* desc = cursor.SharedTable->DataFile().FieldDesc(column.FieldNumber);
    if (desc == nullptr) return false;
    field.Offset = cursordesc::FieldOffset(desc);
    field.Size = desc[kFieldDescPhysSizeOfs];
    field.Type = desc[kFieldDescTypeOfs];
    field.AutoInc = cursordesc::IsAutoIncField(desc);
    return true;
}

void TFilter::ScanRecordsToBitmap(TRecordsBitmap& bitmap, const TExpToken* node, uint8_t parentOp) {
    TDataCursor& cursor = *Cursor;
    TDataTable& table = *cursor.SharedTable;
    // The node is compiled once for the whole scan.
    std::optional<TCompiledCondition> compiled;
    if (!IsCallbackFilter && node != nullptr)
        compiled.emplace(node, TRecordFieldResolver{&cursor, &TFilter::RecordFieldOf}, cursor.LanguageId, cursor.SortId);
    const TFieldValueCallback values{Cursor, &TDataCursor::ReadFilterColumnValue};
    // A deleted slot keeps its bit; the live records bitmap takes it out of the view.
    auto test = [&](const uint8_t* image, int32_t recordNo) {
        if (image[0] != 0) return true;
        const bool passes = compiled ? compiled->Test(image, values) : TestRecord(node, image, recordNo);
        if (!passes) bitmap.ClearBit(recordNo);
        return passes;
    };
    const bool within = parentOp == opAnd;
    if (!within) bitmap.SetAll();
    const int32_t total = bitmap.RecordCount();
    const int32_t candidates = within ? bitmap.Count() : total;
    if (candidates == 0) return;
    auto nextCandidate = [&](int32_t& position, int32_t& counter) {
        if (within) return bitmap.FindNext(position, 1, counter);
        return ++position <= total;
    };
    int32_t position = 0;
    int32_t counter = 0;
    if (int64_t{candidates} * kSparseScan < total) {
        // A few records here and there: each through the cache, with its read-ahead.
        while (nextCandidate(position, counter)) {
            TRecord* record = nullptr;
            ++cursor.FilterFetches;
            if (!table.GetRecord(&cursor, position, true, false, true, record)) cursor.RaiseRestart();
            struct TRelease {
                TDataTable& Table;
                TRecord* Record;
                ~TRelease() { Table.ReleaseRecord(Record); }
            } release{table, record};
            test(record->GetBuffer(), position);
        }
        return;
    }
    // One pass in physical order over blocks of records read past the cache (runs the cache holds
    // come from it, without the read check, as record by record), each record tested where it lies
    // in the block; the records that pass stay in the cache (while it has room for them) for the
    // reads of the view that follow.
    TDataFile& file = table.DataFile();
    const int32_t size = file.GetRecordSize();
    const int32_t perBlock = std::max<int32_t>(kScanBlockBytes / std::max<int32_t>(size, 1), 1);
    const auto keepLimit = static_cast<int64_t>(file.CacheCapacity() / 2);
    int64_t kept = 0;
    std::vector<uint8_t> block;
    int32_t blockFirst = 0;
    int32_t blockCount = 0;
    // The records of a block that passed are kept together once the block is tested, their
    // places in the cache looked up at once rather than one miss after another.
    std::vector<int32_t> passed;
    const auto keepPassed = [&] {
        file.PrefetchCachedRecords(passed.data(), passed.size());
        for (const int32_t n : passed) file.KeepScannedRecord(n, block.data() + int64_t{n - blockFirst} * size);
        passed.clear();
    };
    while (nextCandidate(position, counter)) {
        ++cursor.FilterFetches;
        if (position >= blockFirst + blockCount) {
            keepPassed();
            blockFirst = position;
            if (!file.ReadScanBlock(&cursor, blockFirst, std::min(perBlock, total - position + 1), block))
                cursor.RaiseRestart();
            blockCount = static_cast<int32_t>(block.size() / static_cast<size_t>(size));
        }
        const uint8_t* image = block.data() + int64_t{position - blockFirst} * size;
        if (test(image, position) && image[0] == 0 && kept < keepLimit) {
            passed.push_back(position);
            ++kept;
        }
    }
    keepPassed();
}

}  // namespace kavori
